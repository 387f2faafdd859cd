#!/usr/bin/env python3
# Writes an .ico file whose entries are the given PNG files as they are (PNG-compressed entries).
# usage: make-ico.py OUT.ico PNG...
import struct
import sys

out, pngs = sys.argv[1], sys.argv[2:]
images = []
for path in pngs:
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    width, height = struct.unpack(">II", data[16:24])
    images.append((width, height, data))
images.sort(key=lambda i: i[0])

header = struct.pack("<HHH", 0, 1, len(images))
offset = len(header) + 16 * len(images)
entries, bodies = b"", b""
for width, height, data in images:
    # 256 is written as 0; planes 1, 32 bits per pixel.
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
    bodies += data
    offset += len(data)
with open(out, "wb") as f:
    f.write(header + entries + bodies)
