#!/bin/bash
# Makes the three input sets of the pkzip benchmark under DIRECTORY, the same files every run:
#   small/  20,000 files of 1-16 KB (about 170 MB); pkzip takes the files of one directory
#   medium/ files of 1-4 MB, 1 GiB in all (about 410 files)
#   large/  3 files of 200 MiB, 600 MiB and 1.2 GiB
# Text and binary alike: prose-like text, structured records, runs of zeros and random blocks
# (the generator of make_pkzip_data.sh). About 3.2 GB of disk: make them once, somewhere kept
# (pkzip_bench takes QVB_BENCH_DATA=DIR). Usage: make_pkzip_sets.sh DIRECTORY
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
# Writes the next `bytes` of the pool (round and round) to the open file, a piece at a time.
sub put_bytes {
  my ($file, $bytes) = @_;
  while ($bytes > 0) {
    $at = 0 if $at >= length($stream);
    my $piece = substr($stream, $at, $bytes);
    $at += length($piece);
    $bytes -= length($piece);
    print $file $piece or die "write: $!";
  }
}
sub put {
  my ($path, $bytes, $i) = @_;
  open(my $file, '>:raw', $path) or die "$path: $!";
  put_bytes($file, $bytes);
  close($file) or die "$path: $!";
  utime(760000000 + $i * 86401, 760000000 + $i * 86401, $path);
}
for my $f (1 .. 20000) {
  put(sprintf('%s/small/F%05d%s', $dir, $f, $f % 2 ? '.TXT' : '.DAT'), 1024 + int(rand(15360)),
      $f);
}
my $total = 0;
for (my $f = 1; $total < 1024 * 1048576; ++$f) {
  my $bytes = 1048576 + int(rand(3145728));
  put(sprintf('%s/medium/PART%03d.DAT', $dir, $f), $bytes, $f);
  $total += $bytes;
}
my @large = (200, 600, 1200);
for my $f (1 .. @large) {
  put(sprintf('%s/large/BIG%d.DAT', $dir, $f), $large[$f - 1] * 1048576, $f);
}
PERL
rm -rf "$dir/pool"
touch "$dir/complete"
