#!/usr/bin/env python3
"""Draws korvan's logo and window icons and writes them as PNG files.

The images are committed; run this again only to change them:
    python3 app/ui/assets/make_art.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ACCENT = (95, 179, 196)
TEXT = (232, 233, 235)

def ellipse(cx, cy, rx, ry, n=32):
    return [(cx + rx * math.cos(2 * math.pi * i / n), cy + ry * math.sin(2 * math.pi * i / n)) for i in range(n + 1)]


# Stroke letters on a 4 x 6 grid, y downwards.
GLYPHS = {
    "K": [[(0, 0), (0, 6)], [(3.7, 0), (0.2, 3.4)], [(1.3, 2.4), (3.8, 6)]],
    "O": [ellipse(2, 3, 2, 3)],
    "R": [[(0, 6), (0, 0), (2.4, 0), (3.4, 0.6), (3.8, 1.6), (3.4, 2.6), (2.4, 3.2), (0, 3.2)], [(2.2, 3.2), (3.8, 6)]],
    "V": [[(0, 0), (2, 6), (4, 0)]],
    "A": [[(0, 6), (2, 0), (4, 6)], [(0.8, 4.0), (3.2, 4.0)]],
    "N": [[(0, 6), (0, 0), (4, 6), (4, 0)]],
}


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / max(dx * dx + dy * dy, 1e-9)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def glyph_hit(ch, gx, gy, unit, width=0.95):
    """Is the point (in pixels from the glyph's top left) on a stroke of ch?"""
    x, y = gx / unit, gy / unit
    if x < -1 or x > 5 or y < -1 or y > 7:
        return False
    for line in GLYPHS[ch]:
        for (ax, ay), (bx, by) in zip(line, line[1:]):
            if segment_distance(x, y, ax, ay, bx, by) < width / 2:
                return True
    return False


def write_png(path, width, height, rgba):
    rows = b"".join(b"\x00" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(width, height, coverage, ss=4):
    """coverage(x, y) -> (r, g, b) or None for a sample point in pixel units."""
    out = bytearray(width * height * 4)
    for y in range(height):
        for x in range(width):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(ss):
                for sx in range(ss):
                    c = coverage(x + (sx + 0.5) / ss, y + (sy + 0.5) / ss)
                    if c:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            i = (y * width + x) * 4
            if hits:
                out[i:i + 3] = bytes(int(a / hits) for a in acc)
                out[i + 3] = int(255 * hits / (ss * ss))
    return out


def logo():
    w, h, unit, gap = 635, 140, 15, 26
    mark_r = 46

    def cov(x, y):
        # The mark: a splat-like disc with a bright core.
        d = math.hypot(x - 60, y - 70)
        if d < mark_r:
            return ACCENT if d > 18 else TEXT
        gx = x - 138
        pitch = 4 * unit + gap
        i = int((gx + gap / 2) // pitch)
        if i < 0 or i >= 6:
            return None
        return TEXT if glyph_hit("KORVAN"[i], gx - i * pitch, y - 25, unit) else None

    write_png(os.path.join(HERE, "logo.png"), w, h, render(w, h, cov))


def icon(size):
    rad = size * 0.22

    def cov(x, y):
        u, v = x / size, y / size
        qx = min(max(x, rad), size - rad)
        qy = min(max(y, rad), size - rad)
        if math.hypot(x - qx, y - qy) > rad:
            return None
        unit = size * 0.62 / 6
        gx, gy = x - (size - 4 * unit) / 2, y - (size - 6 * unit) / 2
        if glyph_hit("K", gx, gy, unit, 1.1 if size > 24 else 1.5):
            return TEXT
        return ACCENT if u + v < 1.6 else tuple(int(c * 0.8) for c in ACCENT)

    write_png(os.path.join(HERE, "icon%d.png" % size), size, size, render(size, size, cov))


if __name__ == "__main__":
    logo()
    for s in (16, 32, 48, 256):
        icon(s)
