#!/usr/bin/env python3
"""Writes cp1257.txt, the reference table the code page tests compare with,
from Python's own cp1257 codec and Unicode case mapping."""


def convert(b, case):
    try:
        c = bytes([b]).decode('cp1257')
    except UnicodeDecodeError:
        return b
    u = case(c)
    if len(u) != 1:
        return b
    try:
        return u.encode('cp1257')[0]
    except UnicodeEncodeError:
        return b


with open('cp1257.txt', 'w') as f:
    f.write("# Made by make_cp1257.py from Python's cp1257 codec.\n")
    f.write("# byte, code point (- when undefined), upper-case byte, lower-case byte\n")
    for b in range(256):
        try:
            cp = '%04X' % ord(bytes([b]).decode('cp1257'))
        except UnicodeDecodeError:
            cp = '-'
        f.write('%02X %s %02X %02X\n' % (b, cp, convert(b, str.upper), convert(b, str.lower)))
