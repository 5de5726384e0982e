#!/bin/bash
# Makes a whole-run benchmark's drive: SELECTED files dated 15 June 2024 that a run selects, and
# half as many again dated 1 January 2020 that it does not, 200 to a directory, 25 directories to
# a group. The new files hold 500 to 4,000 bytes of text and keep 8.3 names unique over the drive
# (so the run finds no duplicates); one in five old files has a long lower-case host name, so DOS
# aliases are made. The same files every run. Usage: make_run_data.sh DIRECTORY SELECTED
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 DIRECTORY SELECTED" >&2
  exit 2
fi
dir=$1
selected=$2
mkdir -p "$dir"

perl - "$dir" "$selected" <<'PERL'
use strict;
use warnings;
use Time::Local qw(timelocal);

my ($dir, $selected) = @ARGV;
srand(2024);
my $old = timelocal(0, 0, 12, 1, 0, 2020);
my $new = timelocal(0, 30, 10, 15, 5, 2024);
my @words = qw(backup archive drive diskette directory file report ledger invoice customer
  order memo budget quarter figure total balance account payment schedule inventory supplier
  the of and to in is was that for on with as by at from it an be this which or had);

# One long text, of which each new file takes a piece at its own place.
my $prose = '';
while (length($prose) < 1 << 20) {
  my @line = map { $words[int(rand(@words))] } 1 .. 8 + int(rand(6));
  $prose .= join(' ', @line) . sprintf(" %d.%02d\r\n", int(rand(99999)), int(rand(100)));
}

my $files = $selected + int($selected / 2);
my $per_directory = 200;
my $made = '';
for my $i (0 .. $files - 1) {
  my $group = sprintf('GROUP%03d', int($i / ($per_directory * 25)));
  my $sub = sprintf('DIR%05d', int($i / $per_directory));
  my $path = "$dir/$group/$sub";
  if ($path ne $made) {
    mkdir "$dir/$group";
    mkdir $path;
    $made = $path;
  }
  # Two of every three files are new.
  my $is_new = $i % 3 != 2;
  my $name = !$is_new && $i % 5 == 4 ? sprintf('long name number %07d.text', $i)
                                     : sprintf('F%07d.TXT', $i);
  open(my $file, '>:raw', "$path/$name") or die "$path/$name: $!";
  if ($is_new) {
    my $bytes = 500 + int(rand(3500));
    print $file substr($prose, int(rand(length($prose) - $bytes)), $bytes);
  } else {
    print $file "old $i\r\n";
  }
  close($file) or die "$path/$name: $!";
  my $when = $is_new ? $new : $old;
  utime($when, $when, "$path/$name");
}
PERL
