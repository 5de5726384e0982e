#!/bin/bash
# Makes the pkzip benchmark's input: 300 files, about 85 MB, two thirds prose-like text and one
# third binary (structured records, runs of zeros and random blocks). The same files every run.
# Usage: make_pkzip_data.sh DIRECTORY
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

my $dir = shift;
srand(1994);

my @words = qw(
  the of and to in is was that for on with as by at from his her it an be this which or had
  are not but have were they their one all been has there when who would more will if no out
  so said what up its about into than them can only other new some could time these two may
  then do first any my now such like our over man me even most made after also did many before
  must through back years where much your way well down should because each just those people
  how too little state good very make world still own see men work long get here between both
  life being under never day same another know while last might us great old year off come
  since against go came right used take three backup archive drive diskette directory file
  report ledger invoice customer order memo budget quarter figure total balance account
  payment schedule inventory supplier shipment warehouse region branch office manager
  meeting minutes agenda summary review plan draft final revised copy printed monday
  tuesday wednesday thursday friday january february march april june july august
);
my @names = map { sprintf "%-8s", $_ } qw(LEDGER INVOICE CUSTOMER ORDERS BUDGET PAYROLL STOCK
  SUPPLIER BRANCH REGION);

sub prose {
  my ($bytes) = @_;
  my @out;
  my $length = 0;
  while ($length < $bytes) {
    my $paragraph = '';
    for my $s (1 .. 3 + int(rand(6))) {
      my @sentence = map { $words[int(rand(@words))] } 1 .. 6 + int(rand(14));
      $sentence[0] = ucfirst $sentence[0];
      $sentence[int(rand(@sentence))] .= ',' if @sentence > 9;
      $paragraph .= join(' ', @sentence) . (rand() < 0.1 ? '? ' : '. ');
      if (rand() < 0.15) {
        $paragraph .= sprintf('Total %d.%02d for %02d-%02d-%02d. ', int(rand(99999)),
          int(rand(100)), 1 + int(rand(12)), 1 + int(rand(28)), int(rand(100)));
      }
    }
    $paragraph =~ s/(.{1,72})(?: |$)/$1\r\n/g;
    push @out, $paragraph, "\r\n";
    $length += length($paragraph) + 2;
  }
  return substr(join('', @out), 0, $bytes);
}

sub records {
  my ($bytes, $counter) = @_;
  my $out = '';
  while (length($out) < $bytes) {
    $out .= pack('VvvVVa8', $$counter++, int(rand(4)), 0x8000 | int(rand(3)),
      760000000 + $$counter * 60, int(rand(5000)) * 25, $names[int(rand(@names))]);
  }
  return $out;
}

sub random_block {
  my ($bytes) = @_;
  return substr(pack('V*', map { int(rand(4294967296)) } 1 .. ($bytes + 3) / 4), 0, $bytes);
}

sub binary {
  my ($bytes) = @_;
  my $counter = 0;
  my $out = '';
  while (length($out) < $bytes) {
    my $kind = rand();
    my $block = 4096 * (1 + int(rand(8)));
    if ($kind < 0.6) {
      $out .= records($block, \$counter);
    } elsif ($kind < 0.85) {
      $out .= random_block($block);
    } else {
      $out .= "\0" x $block;
    }
  }
  return substr($out, 0, $bytes);
}

for my $i (1 .. 300) {
  my ($name, $data);
  if ($i % 3) {
    $name = sprintf($i % 2 ? 'Chapter%03d.txt' : 'NOTES%03d.TXT', $i);
    $data = prose(50000 + int(rand(300000)));
  } else {
    $name = sprintf($i % 2 ? 'DATA%04d.BIN' : 'Record%03d.dat', $i);
    $data = binary(100000 + int(rand(700000)));
  }
  open(my $file, '>:raw', "$dir/$name") or die "$dir/$name: $!";
  print $file $data;
  close($file) or die "$dir/$name: $!";
  utime(760000000 + $i * 86401, 760000000 + $i * 86401, "$dir/$name");
}
PERL
