#!/usr/bin/env python3
"""Draws the launcher's icon and writes it as a Windows icon file: one group of seven 32-bit
RGBA images stored as PNG, 16, 24, 32, 48, 64, 128 and 256 pixels square.

The artwork: a rounded square in a blue gradient, holding a white arrow that rises out of a tray
(a model being deployed). Every size is drawn from the same shapes, anti-aliased by the distance
of each pixel's centre to the shape's edge, so no size is a scaled copy of another.

    make_icon.py OUT.ico
"""

import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)

# Shapes in a unit square, y growing downwards.
CORNER = 0.22
TOP_COLOUR = (0x3B, 0x7B, 0xF6)
BOTTOM_COLOUR = (0x17, 0x3E, 0xB0)
ARROW = [(0.50, 0.17), (0.75, 0.44), (0.59, 0.44), (0.59, 0.64), (0.41, 0.64), (0.41, 0.44),
         (0.25, 0.44)]
TRAY = [(0.20, 0.60), (0.30, 0.60), (0.30, 0.72), (0.70, 0.72), (0.70, 0.60), (0.80, 0.60),
        (0.80, 0.82), (0.20, 0.82)]


def rounded_square_distance(x, y, radius):
    """Signed distance from (x, y) to the unit square with corners of `radius` (inside < 0)."""
    qx = abs(x - 0.5) - (0.5 - radius)
    qy = abs(y - 0.5) - (0.5 - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def polygon_distance(x, y, points):
    """Signed distance from (x, y) to a simple polygon (inside < 0)."""
    best = float("inf")
    inside = False
    n = len(points)
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey)))
        best = min(best, math.hypot(x - ax - t * ex, y - ay - t * ey))
        if (ay > y) != (by > y) and x < ax + (y - ay) * ex / (ey or 1e-12):
            inside = not inside
    return -best if inside else best


def coverage(distance, size):
    """How much of a pixel a shape covers, from the distance of its centre in unit lengths."""
    return max(0.0, min(1.0, 0.5 - distance * size))


def draw(size):
    """The image as rows of RGBA bytes."""
    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) / size
        for i in range(size):
            x = (i + 0.5) / size
            base = coverage(rounded_square_distance(x, y, CORNER), size)
            mark = max(coverage(polygon_distance(x, y, ARROW), size),
                       coverage(polygon_distance(x, y, TRAY), size))
            colour = [round(t + (b - t) * y) for t, b in zip(TOP_COLOUR, BOTTOM_COLOUR)]
            colour = [round(c + (255 - c) * mark) for c in colour]
            row += bytes(colour) + bytes([round(255 * base)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size == 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return head + entries + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUT.ico")
    images = [(s, png(s, draw(s))) for s in SIZES]
    with open(sys.argv[1], "wb") as out:
        out.write(icon(images))


if __name__ == "__main__":
    main()
