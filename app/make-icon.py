#!/usr/bin/env python3
"""Draws the 32 x 32 application icon, trelk-check.png, the same picture as
trelk-check.svg, and its pixels as a C++ table for the window
(window/IconPixels.h: the window shows its icon without decoding a PNG,
which paged in 120 kB of the PNG library at every start). Run it after
changing the picture; all three files are kept in the repository, so
building needs no Python.

The picture: a unit's face with a yellow line-state bar, a row of four input
lamps (circles) and a row of four output lamps (rounded squares)."""

import pathlib
import struct
import zlib

SIZE = 32
SAMPLES = 8  # per pixel and axis, for smooth edges

BODY = (60, 74, 92)
BAR = (255, 255, 0)
OUTLINE = (0, 0, 0)
LIME, GREEN = (0, 255, 0), (0, 128, 0)
FUCHSIA, SKY = (255, 0, 255), (166, 202, 240)


def rounded_rect(x, y, w, h, r):
    def inside(px, py):
        if not (x <= px <= x + w and y <= py <= y + h):
            return False
        cx = min(max(px, x + r), x + w - r)
        cy = min(max(py, y + r), y + h - r)
        return (px - cx) ** 2 + (py - cy) ** 2 <= r * r
    return inside, f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{r}"'


def circle(cx, cy, r):
    def inside(px, py):
        return (px - cx) ** 2 + (py - cy) ** 2 <= r * r
    return inside, f'<circle cx="{cx}" cy="{cy}" r="{r}"'


def shapes():
    """(shape, colour) from back to front; a lamp is its outline, then its fill."""
    out = [(rounded_rect(1, 1, 30, 30, 5), BODY), (rounded_rect(4, 4, 24, 6, 1.5), BAR)]
    for i, (on, off) in enumerate([(LIME, GREEN)] * 4):
        cx = 7 + 6 * i
        out.append((circle(cx, 16, 3), OUTLINE))
        out.append((circle(cx, 16, 2.2), on if i % 2 == 0 else off))
    for i in range(4):
        x = 4 + 6 * i
        out.append((rounded_rect(x, 21, 6, 6, 1.5), OUTLINE))
        out.append((rounded_rect(x + 0.8, 21.8, 4.4, 4.4, 1), FUCHSIA if i in (0, 3) else SKY))
    return out


def render(items):
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # PNG filter: none
        for x in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied r, g, b and alpha
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = x + (sx + 0.5) / SAMPLES
                    py = y + (sy + 0.5) / SAMPLES
                    colour = None
                    for (inside, _), c in items:
                        if inside(px, py):
                            colour = c
                    if colour:
                        for k in range(3):
                            acc[k] += colour[k]
                        acc[3] += 1
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3]:
                rgb = [round(acc[k] / acc[3]) for k in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def pixels_header(raw):
    stride = 1 + 4 * SIZE
    words = []
    for y in range(SIZE):
        row = raw[y * stride + 1:(y + 1) * stride]
        for x in range(SIZE):
            r, g, b, a = row[4 * x:4 * x + 4]
            words.append(f"0x{a:02x}{r:02x}{g:02x}{b:02x}")
    lines = ["#pragma once",
             "// The window icon's pixels, the picture of app/trelk-check.png; made with",
             "// it by app/make-icon.py, never by hand.",
             "",
             "#include <cstdint>",
             "",
             "namespace trelk {",
             "",
             f"inline constexpr int kIconSize = {SIZE};",
             "// Row by row from the top, each 0xAARRGGBB, not premultiplied",
             "// (QImage::Format_ARGB32).",
             "inline constexpr uint32_t kIconPixels[kIconSize * kIconSize] = {"]
    for i in range(0, len(words), 6):
        lines.append("    " + ", ".join(words[i:i + 6]) + ",")
    lines += ["};", "", "}  // namespace trelk", ""]
    return "\n".join(lines)


def svg(items):
    lines = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" '
             f'viewBox="0 0 {SIZE} {SIZE}">']
    for (_, element), c in items:
        lines.append(f'  {element} fill="#{c[0]:02x}{c[1]:02x}{c[2]:02x}"/>')
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def main():
    here = pathlib.Path(__file__).resolve().parent
    items = shapes()
    raw = render(items)
    (here / "trelk-check.png").write_bytes(png(raw))
    (here / "trelk-check.svg").write_text(svg(items))
    (here.parent / "window" / "IconPixels.h").write_text(pixels_header(raw))


if __name__ == "__main__":
    main()
