#!/usr/bin/env python3
"""Writes the reference files of the message tests with Python's struct
module, independently of the code under test."""
import struct


def field(fid, value):
    return struct.pack('<iI', fid, len(value)) + value


def message(fields):
    body = b''.join(field(i, v) for i, v in sorted(fields.items()))
    return b'VPM1' + struct.pack('<I', len(body)) + body


fields = {
    1: b'0004',
    2: struct.pack('<B', 200),                       # Byte
    3: struct.pack('<h', -2),                        # Int16
    4: struct.pack('<i', -123456789),                # Int32
    5: struct.pack('<d', 45000.25),                  # Double
    6: struct.pack('<ii', 20261217, 235959999),      # DT
    7: struct.pack('<ii', 235959999, 20261217),      # TD
    8: bytes(range(256)),                            # text with every byte
    9: b'',
    2147483647: b'last',
}
with open('sample.vpm', 'wb') as f:
    f.write(message(fields))
