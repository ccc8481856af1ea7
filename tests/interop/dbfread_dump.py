#!/usr/bin/python3
"""tests/interop/dbfread_dump.py: reads a .DBF (with its memo file) through
Python's dbfread, an independent reader, and prints the same canonical dump
as xbase_dump.pl (see there), with what this reader does differently:
- C values come without their trailing blanks (the reader strips them);
- only live records are listed, and never as deleted;
- the reader returns up to 8 bytes beyond a memo's end (it reads the stated
  length after the block's 8-byte header); the NULs that fill the rest of a
  memo's last block are cut off again here, so a memo whose text ends at
  least 8 bytes before its last block does reads back exactly.
Run it with /usr/bin/python3, whose packages hold dbfread."""
import sys

import dbfread


def escaped(text):
    out = []
    for ch in text:
        code = ord(ch)
        if 0x20 <= code <= 0x7E and ch != '\\':
            out.append(ch)
        else:
            out.append('\\x%02X' % code)
    return ''.join(out)


def shown(field, value):
    if value is None:
        return 'null'
    if field.type in ('N', 'F'):
        return '%.*f' % (field.decimal_count, value)
    if field.type == 'L':
        return 'T' if value else 'F'
    if field.type == 'D':
        return value.strftime('%Y%m%d')
    if field.type == 'M':
        return escaped(value.rstrip('\0'))
    return escaped(value)


def main():
    table = dbfread.DBF(sys.argv[1], encoding='latin-1')
    records = list(table)
    print('TABLE %d' % len(records))
    for field in table.fields:
        print('FIELD %s %s %d %d' % (field.name, field.type, field.length,
                                     field.decimal_count))
    for number, record in enumerate(records, 1):
        print('RECORD %d' % number)
        for field in table.fields:
            print('%s=%s' % (field.name, shown(field, record[field.name])))


if __name__ == '__main__':
    main()
