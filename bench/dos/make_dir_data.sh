#!/bin/bash
# Makes the dir/s benchmark's large tree: below an empty root TOPS top-level directories (50 unless
# given) of 99 subdirectories each, 20 empty files in every one (100,000 files in 5,000 directories;
# 500 make 1,000,000 in 50,000), a third of the names too long or too odd for 8.3 so that they get
# aliases, dates spread over 1990 to 2025. The same tree every run.
# Usage: make_dir_data.sh [TOPS] DIRECTORY
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || ( $# -eq 2 && ! $1 =~ ^[0-9]+$ ) ]]; then
  echo "usage: $0 [TOPS] DIRECTORY" >&2
  exit 2
fi
tops=50
if [[ $# -eq 2 ]]; then
  tops=$1
  shift
fi
mkdir -p "$1"

perl - "$1" "$tops" <<'PERL'
use strict;
use warnings;

my ($root, $tops) = @ARGV;
srand(1994);
my @stems = qw(REPORT LEDGER INVOICE NOTES BUDGET PAYROLL STOCK MEMO ORDERS AGENDA);
my @exts = qw(TXT DOC DAT INI BAK ZIP WK1 DBF);

sub make_files {
  my ($dir, $n) = @_;
  for my $f (1 .. 20) {
    my $stem = $stems[int(rand(@stems))];
    my $ext = $exts[int(rand(@exts))];
    my $kind = $f % 3;
    my $name = $kind == 0 ? sprintf('%s%02d.%s', substr($stem, 0, 6), $f, $ext)
             : $kind == 1 ? sprintf('%s %d of the year.%s', lc $stem, $f, lc $ext)
             :              sprintf('%s%02d.%s', lc substr($stem, 0, 6), $f, lc $ext);
    my $path = "$dir/$name";
    open(my $fh, '>', $path) or die "$path: $!";
    close($fh);
    my $when = 631152000 + int(rand(1104537600));    # 1990 to 2025
    utime($when, $when, $path) or die "$path: $!";
  }
}

my $made = 1;
for my $top (1 .. $tops) {
  my $t = sprintf($tops > 99 ? '%s/DEPT%03d' : '%s/DEPT%02d', $root, $top);
  mkdir $t or die "$t: $!";
  make_files($t, $made++);
  for my $sub (1 .. 99) {
    my $s = $sub % 4 ? sprintf('%s/Y%04d', $t, 1900 + $sub) : sprintf('%s/project %d', $t, $sub);
    mkdir $s or die "$s: $!";
    make_files($s, $made++);
  }
}
PERL
