#!/usr/bin/perl
# tests/e2e/mdx_tags.pl: lists the tags of a dBASE IV production index as
# DBD::XBase (XBase::Index) reads them, one line per tag in name order: the
# tag name, a blank, and 1 for a unique tag or 0. Exits non-zero when the
# file cannot be read.
use strict;
use warnings;
use XBase::Index;

@ARGV == 1 or die "usage: $0 FILE.MDX\n";
my $index = XBase::Index->new($ARGV[0])
  or die "cannot read $ARGV[0]: " . (XBase::Index->errstr // 'unknown error') . "\n";
for my $name ($index->tags) {
  print $name, ' ', ($index->{'tags'}{$name}{'unique'} ? 1 : 0), "\n";
}
