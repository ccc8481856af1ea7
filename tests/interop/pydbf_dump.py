#!/usr/bin/python3
"""tests/interop/pydbf_dump.py: reads a .DBF (with its memo file) through
Python's dbf package, an independent reader and writer, and prints the same
canonical dump as xbase_dump.pl (see there): C values with their trailing
blanks, N and F with the column's decimals, D as YYYYMMDD, L as T or F, M
the memo text, "null" for what the reader returns as nothing. Every record
is listed, deleted ones marked. Run it with /usr/bin/python3, whose
packages hold dbf."""
import sys

import dbf


def escaped(text):
    out = []
    for ch in text:
        code = ord(ch)
        if 0x20 <= code <= 0x7E and ch != '\\':
            out.append(ch)
        else:
            out.append('\\x%02X' % code)
    return ''.join(out)


def main():
    table = dbf.Table(sys.argv[1])
    table.open(dbf.READ_ONLY)
    names = dbf.field_names(table)
    print('TABLE %d' % len(table))
    infos = []
    for name in names:
        info = table.field_info(name)
        kind = chr(info.field_type) if isinstance(info.field_type, int) else str(info.field_type)
        kind = kind[-1] if kind else '?'
        infos.append((name.upper(), kind, info.length, info.decimal))
        print('FIELD %s %s %d %d' % (name.upper(), kind, info.length, info.decimal))
    for n, record in enumerate(table, 1):
        print('RECORD %d%s' % (n, ' deleted' if dbf.is_deleted(record) else ''))
        for (name, kind, length, decimal), value in zip(infos, record):
            if value is None or (kind == 'D' and not value):
                shown = 'null'
            elif kind in 'NF':
                shown = '%.*f' % (decimal, value)
            elif kind == 'L':
                shown = 'T' if value else 'F'
            elif kind == 'D':
                shown = value.strftime('%Y%m%d')
            else:
                shown = escaped(value)
            print('%s=%s' % (name, shown))
    table.close()


main()
