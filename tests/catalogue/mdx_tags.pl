#!/usr/bin/perl
# tests/catalogue/mdx_tags.pl: prints the tags of a production index as
# DBD::XBase's XBase::Index finds them, one line per tag in name order:
#   <name> unique=<0|1> key=<expression> filter=<expression>
# The reader gives each tag's name, unique flag and header page; the key and
# filter expressions are read from that page, at offsets 24 and 762.
use strict;
use warnings;
use XBase::Index;

@ARGV == 1 or die "usage: $0 FILE.MDX\n";
my ($file) = @ARGV;
my $index = XBase::Index->new($file)
  or die "cannot read $file: " . (XBase::Index->errstr // 'unknown error') . "\n";
open(my $fh, '<:raw', $file) or die "cannot open $file: $!\n";
for my $name ($index->tags) {
  my $tag = $index->{'tags'}{$name};
  my ($key, $filter);
  seek($fh, $tag->{'header_page'} * 512 + 24, 0) or die "seek: $!\n";
  read($fh, $key, 221) == 221 or die "short tag header\n";
  seek($fh, $tag->{'header_page'} * 512 + 762, 0) or die "seek: $!\n";
  read($fh, $filter, 221) == 221 or die "short tag header\n";
  $key =~ s/\0.*$//s;
  $filter =~ s/\0.*$//s;
  print "$name unique=", ($tag->{'unique'} ? 1 : 0), " key=$key filter=$filter\n";
}
