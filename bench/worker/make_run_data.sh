#!/bin/bash
# Makes the whole-run benchmark's drive: 100,000 files in 500 directories two levels deep, all
# dated 1 January 2020 but 300 spread over the tree and dated 15 June 2024, which hold 2 to 40 KB
# of text each. One in five of the old files has a long lower-case host name, so DOS aliases are
# made.
# The same files every run. Usage: make_run_data.sh DIRECTORY
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 DIRECTORY" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"

perl - "$dir" <<'PERL'
use strict;
use warnings;
use Time::Local qw(timelocal);

my $dir = shift;
srand(2024);
my $old = timelocal(0, 0, 12, 1, 0, 2020);
my $new = timelocal(0, 30, 10, 15, 5, 2024);
my @words = qw(backup archive drive diskette directory file report ledger invoice customer
  order memo budget quarter figure total balance account payment schedule inventory supplier
  the of and to in is was that for on with as by at from it an be this which or had);

sub prose {
  my ($bytes) = @_;
  my $text = '';
  while (length($text) < $bytes) {
    my @line = map { $words[int(rand(@words))] } 1 .. 8 + int(rand(6));
    $text .= join(' ', @line) . sprintf(" %d.%02d\r\n", int(rand(99999)), int(rand(100)));
  }
  return substr($text, 0, $bytes);
}

my $files = 100000;
my $per_directory = 200;
my $every_new = int($files / 300);
for my $i (0 .. $files - 1) {
  my $group = sprintf('GROUP%02d', int($i / ($per_directory * 25)));
  my $sub = sprintf('DIR%04d', int($i / $per_directory));
  my $path = "$dir/$group/$sub";
  mkdir "$dir/$group";
  mkdir $path;
  my $is_new = $i % $every_new == 7 && int($i / $every_new) < 300;
  # The new files keep 8.3 names, unique over the drive, so the run finds no duplicates.
  my $name = $i % 5 == 4 && !$is_new ? sprintf('long name number %06d.text', $i)
                                     : sprintf('F%06d.TXT', $i);
  open(my $file, '>:raw', "$path/$name") or die "$path/$name: $!";
  print $file ($is_new ? prose(2000 + int(rand(38000))) : "old $i\r\n");
  close($file) or die "$path/$name: $!";
  my $when = $is_new ? $new : $old;
  utime($when, $when, "$path/$name");
}
PERL
