#!/bin/bash
# Makes one of the dir/s benchmark's tree shapes under DIRECTORY, the same tree every run, its
# files empty, a third of the names too long for 8.3, dates spread over 1990 to 2025:
#   deep  a binary tree of 16,384 directories below the root, 6 files in each and in the root
#   flat  10 directories of 10,000 files each
# Usage: make_dir_shapes.sh deep|flat DIRECTORY
set -euo pipefail

if [[ $# -ne 2 || ( $1 != deep && $1 != flat ) ]]; then
  echo "usage: $0 deep|flat DIRECTORY" >&2
  exit 2
fi
mkdir -p "$2"

perl - "$1" "$2" <<'PERL'
use strict;
use warnings;

my ($shape, $root) = @ARGV;
srand(1994);

sub make_files {
  my ($dir, $count) = @_;
  for my $f (1 .. $count) {
    my $name = $f % 3 ? sprintf('FILE%04d.TXT', $f) : sprintf('long name %d.text', $f);
    my $path = "$dir/$name";
    open(my $fh, '>', $path) or die "$path: $!";
    close($fh);
    my $when = 631152000 + int(rand(1104537600));
    utime($when, $when, $path) or die "$path: $!";
  }
}

if ($shape eq 'deep') {
  # Breadth first, so that the tree is as shallow as a binary tree of this size can be.
  my @queue = ($root);
  my $made = 0;
  while (@queue) {
    my $dir = shift @queue;
    make_files($dir, 6);
    next if $made >= 16383;
    for my $side (0, 1) {
      my $sub = "$dir/D$side";
      mkdir $sub or die "$sub: $!";
      ++$made;
      push @queue, $sub;
    }
  }
} else {
  for my $d (1 .. 10) {
    my $dir = sprintf('%s/DIR%02d', $root, $d);
    mkdir $dir or die "$dir: $!";
    make_files($dir, 10000);
  }
}
PERL
