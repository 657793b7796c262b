#!/usr/bin/env python3
"""Draws the window's pictures and the program icon, and writes them beside this script.

    command1.gif     16 x 16 GIF89a, 128-colour table, one transparent colour: a green check mark
    cmdqconnect.gif  16 x 16 GIF89a, 128-colour table, one transparent colour: a green curved arrow
    tolvik.ico       one icon, three images: 32 x 32 in 2 colours, 32 x 32 and 16 x 16 in 16 colours:
                     a white sheet, slightly turned, black outline, cyan title strip, grey shadow
    tolvik-16.png, tolvik-32.png, tolvik.svg
                     the same icon for desktop launchers (the PNGs are the 16-colour images)

Standard library only. Run it again after changing the drawing: python3 make_art.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TRANSPARENT = (192, 192, 192)  # colour 0 of the GIF tables; never shown


def seg_distance(px, py, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy)), t


def mix(c1, c2, t):
    return tuple(round(a + (b - a) * t) for a, b in zip(c1, c2))


def check_mark():
    """A short stroke down to a low point near the lower left, a long one up to the top right."""
    low, start, end = (5.5, 12.0), (1.5, 7.5), (14.5, 1.5)
    bright, dark, edge = (0, 225, 0), (0, 129, 0), (236, 255, 236)
    img = [[None] * 16 for _ in range(16)]
    for y in range(16):
        for x in range(16):
            px, py = x + 0.5, y + 0.5
            d1, _ = seg_distance(px, py, start, low)
            d2, _ = seg_distance(px, py, low, end)
            d = min(d1, d2)
            if d <= 1.35:
                img[y][x] = mix(bright, dark, y / 15)  # bright at the top, dark at the bottom
            elif d <= 2.0:
                img[y][x] = edge
    return img


def curved_arrow():
    """Tail at the right edge, shaft along the bottom curving up into a broad head at upper left."""
    bright, dark, edge = (110, 253, 110), (9, 123, 9), (225, 255, 225)
    img = [[None] * 16 for _ in range(16)]
    # The shaft: half an ellipse from the right edge, down round the bottom and up on the left.
    cx, cy, rx, ry = 9.0, 7.0, 6.6, 5.6
    shaft = [(cx + rx * math.cos(a), cy + ry * math.sin(a))
             for a in [i * math.pi / 24 for i in range(25)]]
    for y in range(16):
        for x in range(16):
            px, py = x + 0.5, y + 0.5
            d = min(seg_distance(px, py, shaft[i], shaft[i + 1])[0] for i in range(len(shaft) - 1))
            # The head: a triangle with its tip up, at the upper left.
            tip, left, right = (2.4, 0.2), (-2.2, 6.6), (7.0, 6.6)
            in_head = py <= 6.6 and abs(px - tip[0]) <= (py - tip[1]) * (right[0] - tip[0]) / (right[1] - tip[1])
            if d <= 1.5 and py > 6.0 or in_head:
                t = min(1.0, max(0.0, (px + (15 - py)) / 26))  # bright upper left, dark lower right
                img[y][x] = mix(bright, dark, t)
            elif d <= 2.1 and py > 6.0 or (not in_head and py <= 7.2 and abs(px - tip[0]) <= (py + 0.6 - tip[1]) * 0.72):
                img[y][x] = edge
    return img


def lzw(indices, min_size):
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    out, bitbuf, nbits = bytearray(), 0, 0
    size = min_size + 1

    def emit(code):
        nonlocal bitbuf, nbits
        bitbuf |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bitbuf & 0xFF)
            bitbuf >>= 8
            nbits -= 8

    table = {(i,): i for i in range(clear)}
    nxt = eoi + 1
    emit(clear)
    seq = ()
    for idx in indices:
        cand = seq + (idx,)
        if cand in table:
            seq = cand
            continue
        emit(table[seq])
        if nxt < 4096:
            table[cand] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            nxt, size = eoi + 1, min_size + 1
        seq = (idx,)
    if seq:
        emit(table[seq])
    emit(eoi)
    if nbits:
        out.append(bitbuf & 0xFF)
    return bytes(out)


def write_gif(path, img):
    colours = [TRANSPARENT]
    for row in img:
        for c in row:
            if c is not None and c not in colours:
                colours.append(c)
    assert len(colours) <= 128, len(colours)
    table = colours + [(0, 0, 0)] * (128 - len(colours))
    indices = [0 if c is None else colours.index(c) for row in img for c in row]
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", 16, 16, 0x80 | 0x70 | 0x06, 0, 0)  # global table of 2^7
    for c in table:
        data += bytes(c)
    data += b"\x21\xF9\x04\x01\x00\x00\x00\x00"  # graphic control: colour 0 transparent
    data += b"\x2C" + struct.pack("<HHHHB", 0, 0, 16, 16, 0)
    data += bytes([7])
    packed = lzw(indices, 7)
    for i in range(0, len(packed), 255):
        chunk = packed[i:i + 255]
        data += bytes([len(chunk)]) + chunk
    data += b"\x00\x3B"
    with open(path, "wb") as f:
        f.write(data)


VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
         (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
         (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, SILVER, GREY, CYAN, WHITE = 0, 7, 8, 14, 15


def sheet(size, two_colour):
    """Palette indices (None = transparent) of the turned sheet at 32 or 16 pixels."""
    s = size / 32
    w, h, angle = 22 * s, 18 * s, math.radians(-8)
    cx, cy = size / 2 - 1 * s, size / 2 - 1 * s
    cos, sin = math.cos(angle), math.sin(angle)

    def local(px, py, ox=0.0, oy=0.0):
        dx, dy = px - cx - ox, py - cy - oy
        return dx * cos + dy * sin, -dx * sin + dy * cos

    line = 1.0 if size == 32 else 0.8
    img = [[None] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            u, v = local(px, py)
            inside = abs(u) <= w / 2 and abs(v) <= h / 2
            if inside:
                edge = min(w / 2 - abs(u), h / 2 - abs(v)) < line
                if edge:
                    img[y][x] = BLACK
                elif two_colour:
                    img[y][x] = WHITE
                elif v < -h / 2 + 4.5 * s:
                    img[y][x] = CYAN
                else:
                    img[y][x] = WHITE
            elif not two_colour:
                su, sv = local(px, py, 2.2 * s, 2.2 * s)
                if abs(su) <= w / 2 and abs(sv) <= h / 2:
                    img[y][x] = GREY
    return img


def ico_image(img, bits):
    size = len(img)
    palette = [(0, 0, 0), (255, 255, 255)] if bits == 1 else VGA16
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, len(palette), 0)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)

    def rows(value_of, bpp):
        out = bytearray()
        stride = ((size * bpp + 31) // 32) * 4
        for y in reversed(range(size)):
            acc, n, row = 0, 0, bytearray()
            for x in range(size):
                acc = (acc << bpp) | value_of(img[y][x])
                n += bpp
                if n == 8:
                    row.append(acc)
                    acc, n = 0, 0
            row += bytes(stride - len(row))
            out += row
        return out

    if bits == 1:
        xor = rows(lambda c: 1 if c == WHITE else 0, 1)
    else:
        xor = rows(lambda c: 0 if c is None else c, 4)
    mask = rows(lambda c: 1 if c is None else 0, 1)
    return header + pal + xor + mask


def write_ico(path):
    images = [(32, 1, ico_image(sheet(32, True), 1)),
              (32, 4, ico_image(sheet(32, False), 4)),
              (16, 4, ico_image(sheet(16, False), 4))]
    data = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, bits, blob in images:
        data += struct.pack("<BBBBHHII", size, size, 2 if bits == 1 else 16, 0, 1, bits,
                            len(blob), offset)
        offset += len(blob)
    for _, _, blob in images:
        data += blob
    with open(path, "wb") as f:
        f.write(data)


def write_png(path, img):
    size = len(img)
    raw = bytearray()
    for row in img:
        raw.append(0)
        for c in row:
            raw += bytes((0, 0, 0, 0)) if c is None else bytes(VGA16[c] + (255,))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_svg(path):
    """The sheet as vector shapes, turned by the same angle as the bitmaps."""
    svg = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <g transform="rotate(-8 15 15)">
    <rect x="6.2" y="8.2" width="22" height="18" fill="#808080"/>
    <rect x="4.5" y="6.5" width="21" height="17" fill="#ffffff" stroke="#000000" stroke-width="1"/>
    <rect x="5" y="7" width="20" height="3.5" fill="#00ffff"/>
    <line x1="5" y1="10.5" x2="25" y2="10.5" stroke="#000000" stroke-width="0.5"/>
  </g>
</svg>
"""
    with open(path, "w") as f:
        f.write(svg)


if __name__ == "__main__":
    write_gif(os.path.join(HERE, "command1.gif"), check_mark())
    write_gif(os.path.join(HERE, "cmdqconnect.gif"), curved_arrow())
    write_ico(os.path.join(HERE, "tolvik.ico"))
    write_png(os.path.join(HERE, "tolvik-16.png"), sheet(16, False))
    write_png(os.path.join(HERE, "tolvik-32.png"), sheet(32, False))
    write_svg(os.path.join(HERE, "tolvik.svg"))
