#!/usr/bin/python3
"""tests/interop/text_pydbf.py: the text of a table's character columns as
Python's dbf package reads it, decoding by the code page the table's
language driver names: one line per live record, every C column's value in
UTF-8 without its trailing blanks, separated by '|'. The package reads
tables without a memo file (version 0x03). Run it with /usr/bin/python3."""
import sys

import dbf


def main():
    table = dbf.Table(sys.argv[1])
    table.open(dbf.READ_ONLY)
    names = [name for name in table.field_names
             if table.field_info(name).field_type == dbf.FieldType.CHAR]
    for record in table:
        if dbf.is_deleted(record):
            continue
        print('|'.join(record[name].rstrip(' ') for name in names))
    table.close()


if __name__ == '__main__':
    main()
