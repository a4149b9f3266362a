#!/usr/bin/env python3
"""The fader cap's shadow as a 9-slice PNG for `border-image` on `.cv-fader-cap`, in place of
`box-shadow: 0 1px 3px rgba(0, 0, 0, 0.5)` on its `border-radius: 4px` box.

The shadow is the cap's rounded rect moved down OFFSET px, blurred with the Gaussian a CSS blur
of 3px stands for (sigma 1.5 px), at ALPHA, and cut out inside the cap's own rounded rect (as
box-shadow is), because a border image paints over the box's background. Each pixel is the mean
of the blurred shadow over its area (SS x SS samples; the blur is done on that fine grid).
Pure Python (no PIL/numpy).

Slices (image px = CSS px at 1x): OUT px outside the cap (OUT_BOTTOM below, where the offset
pushes the shadow). The cap is 36 px tall everywhere, so the rows are cut far enough in (IN_Y)
that the 1-px middle row is the straight-edge profile. Its width follows the window (12 px and
up), so the columns come from a cap MODEL_W wide cut IN_X in from each side, and a wider cap
stretches the model's middle column.

Usage: gen_cap_shadow.py             prints the declaration for corvalune-levels.css
       gen_cap_shadow.py --png FILE  also writes the image to FILE
       gen_cap_shadow.py --check     the largest alpha error of the 9-slice against the exact
                                     shadow for caps of several widths
"""
import base64, math, os, struct, sys, zlib

SIGMA, ALPHA, OFFSET, RADIUS = 1.5, 0.5, 1.0, 4.0
OUT, OUT_BOTTOM = 5, 6
IN_Y = 10                   # radius + 3 sigma + offset < IN_Y
MODEL_W, IN_X = 12, 6       # left/right slices OUT + IN_X: a 12-px cap is drawn unstretched
CAP_H = 36
SS = 4

def inside(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return 0.0
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return 1.0 if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else 0.0

def shadow_px(w, h):
    """Alpha per px over [-OUT, w + OUT] x [-OUT, h + OUT_BOTTOM] for a w x h cap at (0, 0)."""
    pw, ph = w + 2 * OUT, h + OUT + OUT_BOTTOM
    step = 1.0 / SS
    xs = [-OUT + (i + 0.5) * step for i in range(pw * SS)]
    ys = [-OUT + (j + 0.5) * step for j in range(ph * SS)]
    sh = [[inside(x, y, 0, OFFSET, w, h + OFFSET, RADIUS) for x in xs] for y in ys]
    cap = [[inside(x, y, 0, 0, w, h, RADIUS) for x in xs] for y in ys]
    s = SIGMA * SS
    half = int(math.ceil(4 * s))
    k = [math.exp(-0.5 * (i / s) ** 2) for i in range(-half, half + 1)]
    ks = sum(k)
    k = [v / ks for v in k]

    def rows(a):
        n = len(a[0])
        return [[sum(k[t + half] * r[i + t] for t in range(max(-half, -i), min(half, n - 1 - i) + 1))
                 for i in range(n)] for r in a]

    def tr(a):
        return [list(c) for c in zip(*a)]

    b = tr(rows(tr(rows(sh))))
    out = [[0.0] * pw for _ in range(ph)]
    for j in range(ph):
        for i in range(pw):
            acc = 0.0
            for jj in range(j * SS, (j + 1) * SS):
                bj, cj = b[jj], cap[jj]
                for ii in range(i * SS, (i + 1) * SS):
                    acc += bj[ii] * (1.0 - cj[ii])
            out[j][i] = ALPHA * acc / (SS * SS)
    return out

TOP, LEFT, BOTTOM = OUT + IN_Y, OUT + IN_X, OUT_BOTTOM + IN_Y

def nine_slice():
    px = shadow_px(MODEL_W, CAP_H)
    pw, ph = len(px[0]), len(px)
    cols = list(range(LEFT)) + [pw // 2] + list(range(pw - LEFT, pw))
    rws = list(range(TOP)) + [ph // 2] + list(range(ph - BOTTOM, ph))
    return [[px[j][i] for i in cols] for j in rws]

def quantise(img):
    return [[min(255, int(round(a * 255))) for a in r] for r in img]

def drawn(img, w, h):
    """What border-image stretch draws for a w x h cap (integer sizes, nearest middle)."""
    pw, ph = w + 2 * OUT, h + OUT + OUT_BOTTOM
    iw, ih = len(img[0]), len(img)
    def src(i, n, lo, hi, size):
        if i < lo: return i
        if i >= n - hi: return size - (n - i)
        return lo
    return [[img[src(j, ph, TOP, BOTTOM, ih)][src(i, pw, LEFT, LEFT, iw)] / 255 for i in range(pw)]
            for j in range(ph)]

def png(img):
    h, w = len(img), len(img[0])
    raw = b"".join(b"\x00" + bytes(v for a in r for v in (0, 0, 0, a)) for r in img)
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

img = quantise(nine_slice())
if "--check" in sys.argv:
    for w in (12, 13, 14, 16, 20, 26, 34, 48):
        exact = shadow_px(w, CAP_H)
        got = drawn(img, w, CAP_H)
        err = max(abs(a - b) for ra, rb in zip(exact, got) for a, b in zip(ra, rb))
        print(f"cap {w}x{CAP_H}: largest alpha error {err:.4f} ({err * 255:.1f}/255 of black)")
    sys.exit(0)
data = png(img)
if "--png" in sys.argv:
    with open(sys.argv[sys.argv.index("--png") + 1], "wb") as f:
        f.write(data)
uri = "data:image/png;base64," + base64.b64encode(data).decode()
print(f'border-image: url("{uri}") {TOP} {LEFT} {BOTTOM} / {TOP}px {LEFT}px {BOTTOM}px / '
      f'{OUT}px {OUT}px {OUT_BOTTOM}px;')
print(f"{len(img[0])}x{len(img)} px, {len(data)} bytes", file=sys.stderr)
