#!/usr/bin/perl
# tests/interop/xbase_dump.pl: reads a .DBF (with its memo file) through
# Perl's XBase module, an independent reader, and prints the canonical dump
# the engine's tests compare byte for byte:
#   TABLE <records>
#   FIELD <name> <type> <width> <decimals>      one line per column
#   RECORD <n>[ deleted]                        then one line per column:
#   <name>=<value>
# Values: C as stored, trailing blanks kept; N and F with the column's
# decimals; D as YYYYMMDD; L as T or F; M the memo text; "null" for what the
# reader returns as undefined (blank or unreadable columns). Bytes outside
# printable ASCII, and the backslash, are written \xHH.
use strict;
use warnings;
use XBase;

my $path = shift or die "usage: xbase_dump.pl FILE.DBF\n";
my $table = XBase->new(name => $path) or die XBase->errstr . "\n";
$table->{ChopBlanks} = 0;  # the reader cuts trailing blanks unless told not to

sub escaped {
  my ($s) = @_;
  $s =~ s/([^\x20-\x5B\x5D-\x7E])/sprintf("\\x%02X", ord($1))/ge;
  return $s;
}

my @names = $table->field_names;
my @types = $table->field_types;
my @lengths = $table->field_lengths;
my @decimals = $table->field_decimals;
my $count = $table->last_record + 1;
print "TABLE $count\n";
for my $i (0 .. $#names) {
  print "FIELD $names[$i] $types[$i] $lengths[$i] ", ($decimals[$i] // 0), "\n";
}
for my $recno (0 .. $table->last_record) {
  my ($deleted, @values) = $table->get_record($recno);
  die $table->errstr . "\n" unless defined $deleted;
  print "RECORD ", $recno + 1, ($deleted ? " deleted" : ""), "\n";
  for my $i (0 .. $#names) {
    my $v = $values[$i];
    my $type = $types[$i];
    my $shown;
    if (!defined $v) {
      $shown = "null";
    } elsif ($type eq 'N' || $type eq 'F') {
      $shown = sprintf("%.*f", $decimals[$i] // 0, $v);
    } elsif ($type eq 'L') {
      $shown = $v ? "T" : "F";
    } else {
      $shown = escaped($v);
    }
    print "$names[$i]=$shown\n";
  }
}
