#!/usr/bin/env python3
"""Writes corporate configuration bytes from a JSON description, with
Python's struct module: an encoder independent of the project's own.

JSON on stdin:
  {"servers": [[name, address, port]],
   "sources": [[name, serverIndex, srcId]],
   "views":   [[name, type, parent, [[name, flag, sourceIndex, left, top, width, height, playerId]]]],
   "users":   [[name, {"password": text} or {"hash": text}, rights, [view, ...]]]}
Texts are Windows-1257; a password is hashed here (SHA-1, upper-case hex).
The bytes go to the file named by the first argument.
"""
import hashlib
import json
import struct
import sys


def text(t):
    b = t.encode("cp1257")
    return struct.pack("<h", len(b)) + b


def main():
    d = json.load(sys.stdin)
    out = bytearray(struct.pack("<B", 2))
    out += struct.pack("<h", len(d["servers"]))
    for name, address, port in d["servers"]:
        out += text(name) + text(address) + struct.pack("<i", port)
    out += struct.pack("<h", len(d["sources"]))
    for name, server, srcid in d["sources"]:
        out += text(name) + struct.pack("<hh", server, srcid)
    out += struct.pack("<h", len(d["views"]))
    for name, vtype, parent, monitors in d["views"]:
        out += text(name) + struct.pack("<hhh", vtype, parent, len(monitors))
        for mname, flag, source, left, top, width, height, player in monitors:
            out += text(mname) + struct.pack("<Bhiiiih", flag, source, left, top, width, height, player)
    out += struct.pack("<h", len(d["users"]))
    for name, secret, rights, views in d["users"]:
        if "password" in secret:
            digest = hashlib.sha1(secret["password"].encode("cp1257")).hexdigest().upper()
        else:
            digest = secret["hash"]
        out += text(name) + text(digest) + struct.pack("<ih", rights, len(views))
        out += b"".join(struct.pack("<h", v) for v in views)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
