#!/usr/bin/env python3
"""Draws the installer's two 100 x 91 RGBA logos (one for dark, one for light backgrounds).

Run once by hand; the PNG files it writes are committed beside it and embedded at build time.
A ring with a spindle through it and three wound threads, anti-aliased by 4x4 supersampling.
"""
import math
import os
import struct
import zlib

W, H, SS = 100, 91, 4


def coverage(x, y):
    """Returns (ink, accent) coverage in [0, 1] of one sub-sample point, in logo units."""
    cx, cy = 50.0, 45.5
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    ink = 0.0
    accent = 0.0
    if 35.0 <= r <= 42.0:  # the ring
        ink = 1.0
    # the spindle: a slim vertical lozenge
    half = 40.0
    if abs(dy) <= half:
        width = 6.0 * (1.0 - (abs(dy) / half) ** 2)
        if abs(dx) <= width:
            ink = 1.0
    # three threads wound round the spindle: thin ellipse bands in the accent colour
    for k, off in enumerate((-12.0, 0.0, 12.0)):
        rx, ry = 21.0 - 3.0 * abs(k - 1), 5.5
        e = (dx / rx) ** 2 + ((dy - off) / ry) ** 2
        if 0.62 <= e <= 1.0 and (abs(dx) > 7.0 or dy - off > 0):
            accent = 1.0
    return ink, accent


def draw(ink_rgb, accent_rgb):
    rows = []
    for py in range(H):
        row = bytearray([0])  # filter type 0
        for px in range(W):
            ink_sum = acc_sum = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    i, a = coverage(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if a:
                        acc_sum += 1
                    elif i:
                        ink_sum += 1
            n = SS * SS
            total = (ink_sum + acc_sum) / n
            if total == 0:
                row += bytes((0, 0, 0, 0))
                continue
            w_acc = acc_sum / (ink_sum + acc_sum)
            rgb = [round(ink_rgb[c] * (1 - w_acc) + accent_rgb[c] * w_acc) for c in range(3)]
            row += bytes(rgb + [round(255 * total)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "logo_for_dark_background.png"), "wb") as f:
    f.write(draw((242, 242, 238), (110, 214, 196)))
with open(os.path.join(here, "logo_for_light_background.png"), "wb") as f:
    f.write(draw((40, 44, 52), (18, 132, 118)))
