#!/usr/bin/env python3
"""Draws the edition's splash picture (700 x 394 RGBA PNG) and application icon (16/32/48/256) without any imaging
library, so the assets can be rebuilt on a bare machine: python3 resources/make_assets.py"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

BACKGROUND_TOP = (18, 32, 64)
BACKGROUND_BOTTOM = (8, 96, 128)
ACCENT = (255, 184, 28)
WHITE = (255, 255, 255)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def coverage(distance):
    # Distance inside a shape (positive) to an anti-aliased alpha in 0..1.
    return max(0.0, min(1.0, distance + 0.5))


def play_emblem(x, y, cx, cy, r):
    """Alpha of a ring and a play triangle centred at (cx, cy) with outer radius r."""
    d = math.hypot(x - cx, y - cy)
    ring = min(coverage(r - d), coverage(d - r * 0.82))
    # Triangle pointing right: three half-planes.
    tx, ty = x - cx, y - cy
    s = r * 0.45
    edges = [(-1.0, 0.0, s * 0.55), (0.5, 0.866, s * 0.55), (0.5, -0.866, s * 0.55)]
    tri = min(coverage(c - (nx * tx + ny * ty)) for nx, ny, c in edges)
    return max(ring, tri)


def splash_pixels(w, h):
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            t = y / (h - 1)
            base = mix(BACKGROUND_TOP, BACKGROUND_BOTTOM, t)
            # Rounded corners, transparent outside, so the layered splash window shows a card.
            cr = 24
            qx = max(cr - x, x - (w - 1 - cr), 0)
            qy = max(cr - y, y - (h - 1 - cr), 0)
            alpha = coverage(cr - math.hypot(qx, qy)) if qx or qy else 1.0
            a = play_emblem(x, y, w / 2, h * 0.44, h * 0.26)
            colour = mix(base, ACCENT, a)
            bar = 1.0 if (h * 0.80 <= y <= h * 0.80 + 6 and w * 0.3 <= x <= w * 0.7) else 0.0
            colour = mix(colour, WHITE, bar * 0.85)
            row += bytes(colour) + bytes([round(255 * alpha)])
        rows.append(bytes(row))
    return rows


def icon_pixels(size):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            c = (size - 1) / 2
            d = math.hypot(x - c, y - c)
            disc = coverage(size * 0.48 - d)
            colour = mix(BACKGROUND_TOP, BACKGROUND_BOTTOM, y / max(1, size - 1))
            colour = mix(colour, ACCENT, play_emblem(x, y, c, c, size * 0.40))
            row += bytes(colour) + bytes([round(255 * disc)])
        rows.append(bytes(row))
    return rows


def png(rows, w, h):
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows, size):
    # 32-bit BGRA bottom-up DIB with an all-zero AND mask, as ICO entries below 256 px are stored.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(b for i in range(0, len(r), 4) for b in (r[i + 2], r[i + 1], r[i], r[i + 3]))
                      for r in reversed(rows))
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def ico(sizes):
    images = [(s, png(icon_pixels(s), s, s) if s >= 256 else dib(icon_pixels(s), s)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in images:
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(d for _, d in images)


def main():
    with open(os.path.join(HERE, "splash.png"), "wb") as f:
        f.write(png(splash_pixels(700, 394), 700, 394))
    with open(os.path.join(HERE, "app.ico"), "wb") as f:
        f.write(ico([16, 32, 48, 256]))


if __name__ == "__main__":
    main()
