#!/usr/bin/env python3
"""Writes app.ico: the till's window and taskbar icon (16, 32 and 48 px, 32-bit BGRA), a rounded
teal tile with a white receipt. Run it again after changing the drawing; the .ico is checked in."""
import struct
import sys

TEAL = (0x0F, 0x76, 0x6E)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(inside, x, y, samples=4):
    """Fraction of the pixel (x, y) for which inside(px, py) holds, in unit coordinates."""
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def draw(size):
    s = size / 32.0
    tile = rounded_rect(1 * s, 1 * s, 31 * s, 31 * s, 7 * s)
    paper = rounded_rect(9 * s, 6 * s, 23 * s, 26 * s, 1.5 * s)
    lines = [rounded_rect(12 * s, y * s, 20 * s, (y + 2) * s, 0.5 * s) for y in (10, 15, 20)]
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            a_tile = coverage(tile, x, y)
            a_paper = coverage(paper, x, y) * (1 - max(coverage(l, x, y) for l in lines))
            r, g, b = (TEAL[i] * (1 - a_paper) + WHITE[i] * a_paper for i in range(3))
            row.append((round(b), round(g), round(r), round(255 * a_tile)))
        pixels.append(row)
    return pixels


def dib(size):
    pixels = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = b"".join(bytes(p) for row in reversed(pixels) for p in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # alpha decides; the AND mask is all visible
    return header + body + mask


def main(path):
    sizes = (16, 32, 48)
    images = [dib(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "app.ico")
