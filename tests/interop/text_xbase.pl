#!/usr/bin/perl
# tests/interop/text_xbase.pl FILE.DBF CODEPAGE: the text of a table's
# character and memo columns as Perl's XBase module reads it (bytes as
# stored, which it leaves undecoded), decoded here from the code page named
# (437, 850, 1252, ...) into UTF-8: one line per live record, the values of
# every C and M column, trailing blanks cut, separated by '|'.
use strict;
use warnings;
use Encode qw(decode encode);
use XBase;

my ($path, $page) = @ARGV;
defined $page or die "usage: $0 FILE.DBF CODEPAGE\n";
my $table = XBase->new(name => $path) or die XBase->errstr . "\n";
my @names = $table->field_names;
my @types = $table->field_types;
my @text = grep { $types[$_] eq 'C' || $types[$_] eq 'M' } 0 .. $#names;
for my $recno (0 .. $table->last_record) {
  my ($deleted, @values) = $table->get_record($recno);
  die $table->errstr . "\n" unless defined $deleted;
  next if $deleted;
  my @shown;
  for my $i (@text) {
    my $v = $values[$i] // '';
    $v =~ s/[ \0]+$//;
    push @shown, encode('UTF-8', decode("cp$page", $v));
  }
  print join('|', @shown), "\n";
}
