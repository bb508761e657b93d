#!/usr/bin/python3
"""Draws BRELVANE's application icon: an ECG trace with its QT interval marked, on a rounded
square of electrocardiogram paper.

Writes brelvane.svg (the scalable icon) and one PNG per hicolor size (NxN/brelvane.png) into
the folder given, by default the one holding this script. Only the standard library is used,
so the icons can be drawn again on any machine: every pixel's coverage is computed from its
distance to the shapes, which gives anti-aliased edges without a rendering library. The small
sizes get thicker strokes and lose the paper's grid, so that the trace still reads at 16 px.
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

# Geometry in units of the icon's side (0..1, y downwards).
MARGIN = 1 / 16
RADIUS = 0.19
TOP_COLOUR = (0x23, 0x5F, 0xA8)
BOTTOM_COLOUR = (0x12, 0x86, 0x8A)
TRACE_COLOUR = (0xFF, 0xFF, 0xFF)
QT_COLOUR = (0xFF, 0xB8, 0x3D)
GRID_COLOUR = (0xFF, 0xFF, 0xFF)
GRID_ALPHA = 0.13
GRID_STEP = 0.0875
BASELINE = 0.54
QT_Y = 0.77
QT_TICK = 0.05


def quadratic(p0, p1, p2, steps=8):
    """Points of a quadratic curve from p0 to p2 pulled towards p1, p0 excluded."""
    out = []
    for i in range(1, steps + 1):
        t = i / steps
        a, b, c = (1 - t) ** 2, 2 * (1 - t) * t, t * t
        out.append((a * p0[0] + b * p1[0] + c * p2[0], a * p0[1] + b * p1[1] + c * p2[1]))
    return out


def trace_points():
    b = BASELINE
    pts = [(0.115, b), (0.20, b)]
    pts += quadratic((0.20, b), (0.245, b - 0.12), (0.29, b))  # P wave
    pts += [(0.335, b), (0.36, b + 0.05), (0.415, 0.20), (0.47, b + 0.17), (0.50, b)]  # QRS
    pts += [(0.555, b)]
    pts += quadratic((0.555, b), (0.625, b - 0.19), (0.695, b))  # T wave
    pts += [(0.885, b)]
    return pts


Q_X = 0.36
T_END_X = 0.695


def qt_segments():
    half = QT_TICK / 2
    return [((Q_X, QT_Y), (T_END_X, QT_Y)),
            ((Q_X, QT_Y - half), (Q_X, QT_Y + half)),
            ((T_END_X, QT_Y - half), (T_END_X, QT_Y + half))]


def strokes(size):
    """Stroke widths in pixels: never thinner than what still shows at the small sizes."""
    trace = max(0.065 * size, 1.9)
    qt = max(0.035 * size, 1.3)
    return trace, qt


def rounded_box_distance(x, y, size):
    """Signed distance in pixels from (x, y) to the edge of the rounded square."""
    half = size * (0.5 - MARGIN)
    r = size * RADIUS
    cx = cy = size / 2
    qx = abs(x - cx) - (half - r)
    qy = abs(y - cy) - (half - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def coverage(distance_inside):
    """Fraction of a pixel covered by a shape whose edge lies distance_inside pixels away."""
    return max(0.0, min(1.0, distance_inside + 0.5))


def over(dst, colour, alpha):
    """Paints colour with alpha over the premultiplied pixel dst (r, g, b, a)."""
    r, g, b, a = dst
    k = 1 - alpha
    return (colour[0] * alpha + r * k, colour[1] * alpha + g * k, colour[2] * alpha + b * k,
            alpha + a * k)


def render(size):
    trace_w, qt_w = strokes(size)
    trace = [(x * size, y * size) for x, y in trace_points()]
    trace_segs = list(zip(trace, trace[1:]))
    qt_segs = [((a[0] * size, a[1] * size), (b[0] * size, b[1] * size)) for a, b in qt_segments()]
    grid = size >= 48
    step = GRID_STEP * size
    rows = []
    for j in range(size):
        row = bytearray()
        py = j + 0.5
        for i in range(size):
            px = i + 0.5
            box = coverage(-rounded_box_distance(px, py, size))
            pixel = (0.0, 0.0, 0.0, 0.0)
            if box > 0:
                t = (py / size - MARGIN) / (1 - 2 * MARGIN)
                t = max(0.0, min(1.0, t))
                paper = tuple(TOP_COLOUR[c] + (BOTTOM_COLOUR[c] - TOP_COLOUR[c]) * t
                              for c in range(3))
                pixel = over(pixel, paper, box)
                if grid:
                    # Thin lines every step, centred on the middle of the icon.
                    gx = abs(((px - size / 2) / step) % 1 - 0.5) * step
                    gy = abs(((py - size / 2) / step) % 1 - 0.5) * step
                    edge = step / 2 - max(gx, gy)
                    line = coverage(size / 256 - edge) * GRID_ALPHA * box
                    if line > 0:
                        pixel = over(pixel, GRID_COLOUR, line)
                d = min(segment_distance(px, py, *a, *b) for a, b in qt_segs)
                qt = coverage(qt_w / 2 - d) * box
                if qt > 0:
                    pixel = over(pixel, QT_COLOUR, qt)
                d = min(segment_distance(px, py, *a, *b) for a, b in trace_segs)
                line = coverage(trace_w / 2 - d) * box
                if line > 0:
                    pixel = over(pixel, TRACE_COLOUR, line)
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
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg():
    s = 256
    inset = MARGIN * s
    side = s - 2 * inset
    r = RADIUS * s
    trace_w, qt_w = strokes(s)

    def pts(points):
        return " ".join(f"{x * s:.2f},{y * s:.2f}" for x, y in points)

    grid = []
    step = GRID_STEP * s
    k = math.floor((s / 2 - inset) / step)
    for n in range(-k, k + 1):
        c = s / 2 + n * step
        grid.append(f'M{c:.2f} {inset:.2f}V{s - inset:.2f}M{inset:.2f} {c:.2f}H{s - inset:.2f}')
    qt = "".join(f"M{a[0] * s:.2f} {a[1] * s:.2f}L{b[0] * s:.2f} {b[1] * s:.2f}"
                 for a, b in qt_segments())
    hexc = lambda c: "#%02x%02x%02x" % c
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="{s}" height="{s}" viewBox="0 0 {s} {s}">
  <title>BRELVANE</title>
  <defs>
    <linearGradient id="paper" x1="0" y1="{inset:.2f}" x2="0" y2="{s - inset:.2f}" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="{hexc(TOP_COLOUR)}"/>
      <stop offset="1" stop-color="{hexc(BOTTOM_COLOUR)}"/>
    </linearGradient>
    <clipPath id="card">
      <rect x="{inset:.2f}" y="{inset:.2f}" width="{side:.2f}" height="{side:.2f}" rx="{r:.2f}"/>
    </clipPath>
  </defs>
  <rect x="{inset:.2f}" y="{inset:.2f}" width="{side:.2f}" height="{side:.2f}" rx="{r:.2f}" fill="url(#paper)"/>
  <path clip-path="url(#card)" d="{''.join(grid)}" stroke="{hexc(GRID_COLOUR)}" stroke-opacity="{GRID_ALPHA}" stroke-width="2" fill="none"/>
  <path d="{qt}" stroke="{hexc(QT_COLOUR)}" stroke-width="{qt_w:.2f}" stroke-linecap="round" fill="none"/>
  <polyline points="{pts(trace_points())}" stroke="{hexc(TRACE_COLOUR)}" stroke-width="{trace_w:.2f}" stroke-linecap="round" stroke-linejoin="round" fill="none"/>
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
