#!/usr/bin/perl
# Appends one record to a dBASE table through DBD::XBase (XBase), which
# writes the data file alone and leaves the production index as it was:
# what a foreign writer does to a table. The values follow the table's
# columns in order; "" leaves a column empty. Used by the tests.
use strict;
use warnings;
use XBase;

@ARGV >= 1 or die "usage: $0 FILE.DBF [VALUE...]\n";
my ($file, @values) = @ARGV;
my $table = XBase->new($file) or die "cannot open $file: " . XBase->errstr . "\n";
$table->set_record($table->last_record + 1, @values)
  or die "cannot append to $file: " . $table->errstr . "\n";
$table->close or die "cannot close $file: " . $table->errstr . "\n";
