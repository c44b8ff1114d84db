#!/usr/bin/env python3
"""Draws the kuvo mark and writes it as a multi-size Windows icon (kuvo.ico beside this file),
and the installer's side picture with the mark on the brand gradient
(packaging/windows/wizard.bmp).

Only the standard library: the small sizes are 32-bit BMP frames, 256 px is a PNG frame, as
Windows expects. Run it again after changing the drawing and commit both files.
"""
import math
import pathlib
import struct
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
SUPERSAMPLE = 4
TOP_LEFT = (0x1D, 0x4E, 0xD8)
BOTTOM_RIGHT = (0x06, 0xB6, 0xD4)
CORNER = 0.22
STROKE = 0.115
# The "k": a stem and two strokes meeting it, in units of the icon's side.
SEGMENTS = (
    ((0.34, 0.22), (0.34, 0.78)),
    ((0.36, 0.55), (0.68, 0.25)),
    ((0.47, 0.46), (0.70, 0.78)),
)


def inside_rounded_square(x, y):
    cx = min(max(x, CORNER), 1 - CORNER)
    cy = min(max(y, CORNER), 1 - CORNER)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2


def distance_to_segment(x, y, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def sample(x, y):
    """Colour and coverage of one point: (r, g, b, a) with a of 0 or 1."""
    if not inside_rounded_square(x, y):
        return (0, 0, 0, 0)
    if any(distance_to_segment(x, y, a, b) <= STROKE / 2 for a, b in SEGMENTS):
        return (255, 255, 255, 1)
    t = (x + y) / 2
    return tuple(round(p + (q - p) * t) for p, q in zip(TOP_LEFT, BOTTOM_RIGHT)) + (1,)


def render(size):
    """Rows of (r, g, b, a) pixels, top row first, with premultiplied-free straight alpha."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(n):
                for sx in range(n):
                    sr, sg, sb, sa = sample((px + (sx + 0.5) / n) / size,
                                            (py + (sy + 0.5) / n) / size)
                    r, g, b, covered = r + sr * sa, g + sg * sa, b + sb * sa, covered + sa
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / covered), round(g / covered), round(b / covered),
                            round(255 * covered / (n * n))))
        rows.append(row)
    return rows


def bmp_frame(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def png_frame(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


WIZARD_SIZE = (164, 314)  # the installer's welcome and finish pages show it at this size
WIZARD_MARK = 96


def wizard_bitmap():
    """A 24-bit BMP: the mark, centred a third of the way down, on the icon's gradient."""
    width, height = WIZARD_SIZE
    mark = render(WIZARD_MARK)
    left, top = (width - WIZARD_MARK) // 2, height // 3 - WIZARD_MARK // 2
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            t = (x / width + y / height) / 2
            background = [round(p + (q - p) * t) for p, q in zip(TOP_LEFT, BOTTOM_RIGHT)]
            if left <= x < left + WIZARD_MARK and top <= y < top + WIZARD_MARK:
                r, g, b, a = mark[y - top][x - left]
                background = [round(c + (m - c) * a / 255)
                              for c, m in zip(background, (r, g, b))]
            row.append(background)
        rows.append(row)
    stride = (width * 3 + 3) // 4 * 4
    pixels = b"".join(bytes(v for r, g, b in row for v in (b, g, r)).ljust(stride, b"\0")
                      for row in reversed(rows))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def main():
    frames = []
    for size in SIZES:
        rows = render(size)
        frames.append((size, png_frame(size, rows) if size >= 256 else bmp_frame(size, rows)))
    directory = struct.pack("<HHH", 0, 1, len(frames))
    offset = len(directory) + 16 * len(frames)
    entries = b""
    for size, data in frames:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    icon = directory + entries + b"".join(data for _, data in frames)
    here = pathlib.Path(__file__).resolve().parent
    (here / "kuvo.ico").write_bytes(icon)
    (here.parent.parent / "packaging" / "windows" / "wizard.bmp").write_bytes(wizard_bitmap())


if __name__ == "__main__":
    main()
