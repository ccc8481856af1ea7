#!/usr/bin/perl
# Changes a dBASE table through DBD::XBase (XBase), which writes the data
# file alone and leaves the production index as it was: what a foreign
# writer does to a table. Used by the tests.
#   xbase_write.pl FILE.DBF set RECNO VALUE...   (values in column order; "" empty)
#   xbase_write.pl FILE.DBF delete RECNO
#   xbase_write.pl FILE.DBF recall RECNO
use strict;
use warnings;
use XBase;

@ARGV >= 3 or die "usage: $0 FILE.DBF set|delete|recall RECNO [VALUE...]\n";
my ($file, $what, $recno, @values) = @ARGV;
my $table = XBase->new($file) or die "cannot open $file: " . XBase->errstr . "\n";
# XBase numbers records from 0.
my $ok = $what eq 'set'    ? $table->set_record($recno - 1, @values)
       : $what eq 'delete' ? $table->delete_record($recno - 1)
       : $what eq 'recall' ? $table->undelete_record($recno - 1)
       : die "unknown change $what\n";
$ok or die "cannot $what record $recno of $file: " . $table->errstr . "\n";
$table->close or die "cannot close $file: " . $table->errstr . "\n";
