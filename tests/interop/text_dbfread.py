#!/usr/bin/python3
"""tests/interop/text_dbfread.py: the text of a table's character and memo
columns as Python's dbfread reads it with its default encoding (the one the
table's language driver names), one line per live record: the values of
every C and M column in UTF-8, trailing blanks and the memo's NUL padding
cut, separated by '|'. Run it with /usr/bin/python3."""
import sys

import dbfread


def main():
    table = dbfread.DBF(sys.argv[1])
    text = [f.name for f in table.fields if f.type in ('C', 'M')]
    for record in table:
        print('|'.join((record[name] or '').rstrip(' \0') for name in text))


if __name__ == '__main__':
    main()
