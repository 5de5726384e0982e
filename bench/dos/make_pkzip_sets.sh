#!/bin/bash
# Makes the three input sets of the pkzip benchmark under DIRECTORY, the same files every run:
#   small/  4,000 files of 1-16 KB (about 34 MB); pkzip takes the files of one directory
#   medium/ 32 files of 1-4 MB (about 80 MB)
#   large/  2 files of 96 MB
# Text and binary alike: prose-like text, structured records, runs of zeros and random blocks
# (the generator of make_pkzip_data.sh). Usage: make_pkzip_sets.sh DIRECTORY
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 DIRECTORY" >&2
  exit 2
fi
dir=$1
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$dir"
mkdir -p "$dir/small" "$dir/medium" "$dir/large" "$dir/pool"

# A pool of mixed files to cut the sets from.
bash "$here/make_pkzip_data.sh" "$dir/pool"

perl - "$dir" <<'PERL'
use strict;
use warnings;

my $dir = shift;
srand(1994);
opendir(my $dh, "$dir/pool") or die "$dir/pool: $!";
my @pool = sort grep { !/^\./ } readdir($dh);
closedir($dh);
my $stream = '';
for my $name (@pool) {
  open(my $in, '<:raw', "$dir/pool/$name") or die "$name: $!";
  local $/;
  $stream .= <$in>;
  close($in);
}
my $at = 0;
sub take {
  my ($bytes) = @_;
  my $out = '';
  while (length($out) < $bytes) {
    $at = 0 if $at >= length($stream);
    my $piece = substr($stream, $at, $bytes - length($out));
    $at += length($piece);
    $out .= $piece;
  }
  return $out;
}
sub put {
  my ($path, $data, $i) = @_;
  open(my $file, '>:raw', $path) or die "$path: $!";
  print $file $data;
  close($file) or die "$path: $!";
  utime(760000000 + $i * 86401, 760000000 + $i * 86401, $path);
}
for my $f (1 .. 4000) {
  put(sprintf('%s/small/F%04d%s', $dir, $f, $f % 2 ? '.TXT' : '.DAT'), take(1024 + int(rand(15360))),
      $f);
}
for my $f (1 .. 32) {
  put(sprintf('%s/medium/PART%02d.DAT', $dir, $f), take(1048576 + int(rand(3145728))), $f);
}
for my $f (1 .. 2) {
  put(sprintf('%s/large/BIG%d.DAT', $dir, $f), take(96 * 1048576), $f);
}
PERL
rm -rf "$dir/pool"
touch "$dir/complete"
