#!/usr/bin/env python3
"""Draws the home panel's twelve before-and-after icons as PNG files.

Each effect has a pair: NAME1.png (before) and NAME2.png (after), a face on a
rounded tile. Only the standard library: the shapes are sampled four times a
pixel per axis and written as 8-bit RGBA.

    draw_icons.py OUTPUT-FOLDER
"""
import math
import os
import struct
import sys
import zlib

W, H, SS = 72, 44, 4

TILE = (0x4a, 0x50, 0x5a)
EDGE = (0x9a, 0xa1, 0xac)
SKIN = (0xf1, 0xc2, 0x9b)
DARK_SKIN = (0xc0, 0x8a, 0x62)
LIGHT_SKIN = (0xfb, 0xe3, 0xd0)
INK = (0x3a, 0x2a, 0x22)
LIP = (0xc8, 0x4c, 0x4c)
SPOT = (0x9a, 0x5b, 0x3a)
SPARK = (0xff, 0xff, 0xff)
YELLOW = (0xd9, 0xc0, 0x6a)
WHITE = (0xfa, 0xfa, 0xf5)


def rounded(x, y, r):
    """Inside the tile with rounded corners of radius r."""
    cx = min(max(x, r), W - r)
    cy = min(max(y, r), H - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def ring(cx, cy, rx, ry, width):
    outer, inner = ellipse(cx, cy, rx, ry), ellipse(cx, cy, rx - width, ry - width)
    return lambda x, y: outer(x, y) and not inner(x, y)


def arc(cx, cy, r, width, start, end):
    """A circle's band between two angles (degrees, 0 to the right, clockwise: y grows down)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return start <= a <= end
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def star(cx, cy, r):
    return lambda x, y: (abs(x - cx) <= 0.6 and abs(y - cy) <= r) or (abs(y - cy) <= 0.6 and abs(x - cx) <= r)


def face(skin, width=15.0, eye=2.0, mouth="flat", teeth=None, spots=False, sparkle=False):
    """The shapes of one icon, painted in order."""
    cx, cy = W / 2, H / 2 + 1
    shapes = [(ellipse(cx, cy, width, 17), skin)]
    for ex in (cx - 6, cx + 6):
        shapes.append((ellipse(ex, cy - 4, eye, eye * 1.1), INK))
        if eye > 2.5:
            shapes.append((ellipse(ex + 0.8, cy - 4.8, eye * 0.35, eye * 0.35), SPARK))
    if mouth == "flat":
        shapes.append((rect(cx - 5, cy + 7, cx + 5, cy + 8.2), LIP))
    elif mouth == "smile":
        shapes.append((arc(cx, cy + 2, 7, 1.8, 25, 155), LIP))
    elif mouth == "open":
        shapes.append((ellipse(cx, cy + 8, 6.5, 3.6), LIP))
        shapes.append((rect(cx - 4.6, cy + 6.2, cx + 4.6, cy + 8.4), teeth))
    if spots:
        for sx, sy in ((cx - 9, cy + 2), (cx + 8, cy + 3), (cx - 3, cy - 10), (cx + 5, cy - 9), (cx - 7, cy + 9)):
            shapes.append((ellipse(sx, sy, 1.3, 1.3), SPOT))
    if sparkle:
        shapes.append((star(cx + 16, cy - 12, 4), SPARK))
        shapes.append((star(cx - 17, cy + 9, 2.5), SPARK))
    return shapes


ICONS = {
    "Microdermabrasion": (face(SKIN, spots=True), face(SKIN, sparkle=True)),
    "Whitening": (face(DARK_SKIN), face(LIGHT_SKIN, sparkle=True)),
    "Face-lift": (face(SKIN, width=18.5), face(SKIN, width=12.5)),
    "Largeeyes": (face(SKIN, eye=1.6), face(SKIN, eye=3.4)),
    "Smile": (face(SKIN, mouth="flat"), face(SKIN, mouth="smile")),
    "TeethWhitening": (face(SKIN, mouth="open", teeth=YELLOW), face(SKIN, mouth="open", teeth=WHITE, sparkle=True)),
}


def render(shapes):
    rows = []
    for py in range(H):
        row = bytearray()
        for px in range(W):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    x, y = px + (sx + 0.5) / SS, py + (sy + 0.5) / SS
                    if not rounded(x, y, 6):
                        continue
                    colour = EDGE if x < 1 or y < 1 or x > W - 1 or y > H - 1 else TILE
                    for inside, c in shapes:
                        if inside(x, y):
                            colour = c
                    acc[0] += colour[0]
                    acc[1] += colour[1]
                    acc[2] += colour[2]
                    acc[3] += 255
            n = SS * SS
            alpha = acc[3] // n
            if alpha:
                covered = acc[3] // 255
                row += bytes((acc[0] // covered, acc[1] // covered, acc[2] // covered, alpha))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    for name, pair in ICONS.items():
        for n, shapes in enumerate(pair, 1):
            write_png(os.path.join(out, "%s%d.png" % (name, n)), render(shapes))


if __name__ == "__main__":
    main()
