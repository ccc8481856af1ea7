#!/usr/bin/perl
# Prints every entry of one tag of a dBASE IV .MDX file, in the order DBD::XBase
# (XBase::Index) reads them: one line per entry, the key bytes in hex, a blank,
# and the record number. Used by the tests as an independent reader of the
# index files the engine writes. Exits non-zero when the file or tag cannot
# be read.
use strict;
use warnings;
use XBase::Index;

@ARGV == 2 or die "usage: $0 FILE.MDX TAG\n";
my ($file, $tag) = @ARGV;

my $index = XBase::Index->new($file, tag => $tag)
  or die "cannot read tag $tag of $file: " . (XBase::Index->errstr // 'unknown error') . "\n";
$index->prepare_select;
binmode STDOUT;
while (my ($key, $recno) = $index->fetch) {
  print unpack('H*', $key), ' ', $recno, "\n";
}
