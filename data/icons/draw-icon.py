#!/usr/bin/python3
"""Draws BRELVANE's application icon for the desktop: the program's window icon, a golden heart
crossed by one beat of an electrocardiogram trace, at every hicolor size.

Writes brelvane.svg (the scalable icon) and one PNG per size (NxN/brelvane.png) into the folder
given, by default the one holding this script. The drawing is the one of the window icon
(app/pictures/icon.png), in the same 64-unit square and colours, so that the menu, the task bar
and the window show one picture. Only the standard library is used: every pixel's coverage is
computed from its distance to the shapes, which gives anti-aliased edges without a rendering
library. Below 32 px the strokes are kept at least about a pixel wide, so that the trace and
the outline still show.
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
UNITS = 64.0

GOLD_TOP = (0xFF, 0xFF, 0x80)
GOLD_BOTTOM = (0x91, 0x91, 0x00)
OUTLINE = (0x3C, 0x3C, 0x00)
TRACE = (0x94, 0x27, 0x30)
OUTLINE_WIDTH = 2.0
TRACE_WIDTH = 3.0

# The heart: four cubic curves from the tip, in units.
HEART = ((32, 58), [((4, 38), (2, 18), (16, 10)), ((24, 6), (30, 12), (32, 18)),
                    ((34, 12), (40, 6), (48, 10)), ((62, 18), (60, 38), (32, 58))])


def beat(x0, width, y, height):
    """One beat, P, QRS and T, from x0 over width units around the baseline y: a list of steps,
    each ("L", point) or ("Q", control, point)."""
    u = width / 20
    return [("L", (x0 + 3 * u, y)), ("Q", (x0 + 4 * u, y - height * 0.12), (x0 + 5 * u, y)),
            ("L", (x0 + 6.5 * u, y)), ("L", (x0 + 7 * u, y + height * 0.1)),
            ("L", (x0 + 8 * u, y - height * 0.55)), ("L", (x0 + 9 * u, y + height * 0.2)),
            ("L", (x0 + 10 * u, y)), ("L", (x0 + 12 * u, y)),
            ("Q", (x0 + 14 * u, y - height * 0.22), (x0 + 16 * u, y)), ("L", (x0 + width, y))]


TRACE_START = (6, 34)
TRACE_STEPS = beat(8, 50, 34, 36)


def cubic_points(p0, c1, c2, p3, steps=16):
    out = []
    for i in range(1, steps + 1):
        t = i / steps
        a, b, c, d = (1 - t) ** 3, 3 * (1 - t) ** 2 * t, 3 * (1 - t) * t * t, t ** 3
        out.append(tuple(a * p0[k] + b * c1[k] + c * c2[k] + d * p3[k] for k in range(2)))
    return out


def quadratic_points(p0, c, p2, steps=8):
    out = []
    for i in range(1, steps + 1):
        t = i / steps
        a, b, d = (1 - t) ** 2, 2 * (1 - t) * t, t * t
        out.append(tuple(a * p0[k] + b * c[k] + d * p2[k] for k in range(2)))
    return out


def heart_polygon():
    start, curves = HEART
    pts = [start]
    for c1, c2, end in curves:
        pts += cubic_points(pts[-1], c1, c2, end)
    return pts[:-1]  # the last point is the tip again


def trace_polyline():
    pts = [TRACE_START]
    for step in TRACE_STEPS:
        if step[0] == "L":
            pts.append(step[1])
        else:
            pts += quadratic_points(pts[-1], step[1], step[2])
    return pts


def segment_distance(px, py, a, b):
    ax, ay = a
    dx, dy = b[0] - ax, b[1] - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def inside(px, py, polygon):
    result = False
    n = len(polygon)
    for i in range(n):
        (x1, y1), (x2, y2) = polygon[i], polygon[(i + 1) % n]
        if (y1 > py) != (y2 > py) and px < x1 + (py - y1) * (x2 - x1) / (y2 - y1):
            result = not result
    return result


def coverage(distance_inside):
    """Fraction of a pixel covered by a shape whose edge lies distance_inside pixels away."""
    return max(0.0, min(1.0, distance_inside + 0.5))


def over(dst, colour, alpha):
    """Paints colour with alpha over the premultiplied pixel dst (r, g, b, a)."""
    k = 1 - alpha
    return tuple(colour[c] * alpha + dst[c] * k for c in range(3)) + (alpha + dst[3] * k,)


def stroke_widths(size):
    scale = size / UNITS
    return max(OUTLINE_WIDTH * scale, 0.9), max(TRACE_WIDTH * scale, 1.4)


def render(size):
    scale = size / UNITS
    outline_w, trace_w = stroke_widths(size)
    heart = [(x * scale, y * scale) for x, y in heart_polygon()]
    heart_edges = list(zip(heart, heart[1:] + heart[:1]))
    trace = [(x * scale, y * scale) for x, y in trace_polyline()]
    trace_edges = list(zip(trace, trace[1:]))
    reach = max(outline_w, trace_w) + 1
    rows = []
    for j in range(size):
        row = bytearray()
        py = j + 0.5
        t = py / size
        gold = tuple(GOLD_TOP[c] + (GOLD_BOTTOM[c] - GOLD_TOP[c]) * t for c in range(3))
        for i in range(size):
            px = i + 0.5
            pixel = (0.0, 0.0, 0.0, 0.0)
            d = min(segment_distance(px, py, a, b) for a, b in heart_edges)
            is_in = inside(px, py, heart)
            fill = coverage(d if is_in else -d)
            if fill > 0:
                pixel = over(pixel, gold, fill)
            if d < reach:
                line = coverage(outline_w / 2 - d)
                if line > 0:
                    pixel = over(pixel, OUTLINE, line)
            d = min(segment_distance(px, py, a, b) for a, b in trace_edges)
            line = coverage(trace_w / 2 - d)
            if line > 0:
                pixel = over(pixel, TRACE, line)
            r, g, b, a = pixel
            if a > 0:
                # Stored straight (not premultiplied), as PNG wants it.
                row += bytes((round(r / a), round(g / a), round(b / a), round(a * 255)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def svg():
    def pt(p):
        return "%g,%g" % p

    start, curves = HEART
    heart = "M" + pt(start) + "".join("C%s %s %s" % tuple(pt(p) for p in c) for c in curves) + "Z"
    trace = "M" + pt(TRACE_START) + "".join(
        "L" + pt(s[1]) if s[0] == "L" else "Q%s %s" % (pt(s[1]), pt(s[2])) for s in TRACE_STEPS)
    hexc = lambda c: "#%02x%02x%02x" % c
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 64 64">
  <title>BRELVANE</title>
  <defs>
    <linearGradient id="gold" x1="0" y1="0" x2="0" y2="64" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="{hexc(GOLD_TOP)}"/>
      <stop offset="1" stop-color="{hexc(GOLD_BOTTOM)}"/>
    </linearGradient>
  </defs>
  <path d="{heart}" fill="url(#gold)" stroke="{hexc(OUTLINE)}" stroke-width="{OUTLINE_WIDTH:g}"/>
  <path d="{trace}" fill="none" stroke="{hexc(TRACE)}" stroke-width="{TRACE_WIDTH:g}" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
"""


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(out, "brelvane.svg"), "w", encoding="utf-8") as f:
        f.write(svg())
    for size in SIZES:
        folder = os.path.join(out, f"{size}x{size}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "brelvane.png"), "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
