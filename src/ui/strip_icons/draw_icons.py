#!/usr/bin/env python3
"""Draws the strip icons into src/ui/assets/strip-icons/ from shared primitives.

One line style on one grid: a 24x24 view box, 2-unit round strokes in currentColor (black in
an <img>; the dark theme inverts it), solid parts in currentColor. Each family has a base glyph
(drum shell, cymbal on a stand, mic capsule, keys, guitar body, person, speaker box, processing
frame ...); variants add one small mark of a kind shared across the set (radio arcs for
wireless, arrows for in/out and send/return, a stage line for the fills).

Run after changing a drawing:  python3 src/ui/strip_icons/draw_icons.py
With --check it writes nothing and fails when a file differs from its drawing here.
The file names come from ids.tsv beside this script; every file there must have a drawing.
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "assets", "strip-icons")


def n(v):
    """A coordinate as short text."""
    v = round(v, 2)
    return str(int(v)) if v == int(v) else ("%g" % v)


def attrs(a):
    return "".join(' %s="%s"' % (k.replace("_", "-"), v) for k, v in a.items())


# ---- primitives -------------------------------------------------------------------------------


def path(d, **a):
    return '<path d="%s"%s/>' % (d, attrs(a))


def solid(d):
    return path(d, fill="currentColor", stroke="none")


def line(*pts):
    return path("M" + " L".join("%s %s" % (n(x), n(y)) for x, y in pts))


def circle(cx, cy, r, fill=False):
    extra = ' fill="currentColor" stroke="none"' if fill else ""
    return '<circle cx="%s" cy="%s" r="%s"%s/>' % (n(cx), n(cy), n(r), extra)


def dot(cx, cy, r=1.3):
    return circle(cx, cy, r, fill=True)


def ellipse(cx, cy, rx, ry):
    return '<ellipse cx="%s" cy="%s" rx="%s" ry="%s"/>' % (n(cx), n(cy), n(rx), n(ry))


def rect(x, y, w, h, rx=0, fill=False):
    extra = ' rx="%s"' % n(rx) if rx else ""
    if fill:
        extra += ' fill="currentColor" stroke="none"'
    return '<rect x="%s" y="%s" width="%s" height="%s"%s/>' % (n(x), n(y), n(w), n(h), extra)


def group(transform, *parts):
    return '<g transform="%s">%s</g>' % (transform, "".join(parts))


def arc(cx, cy, r, a0, a1):
    """An arc of a circle from angle a0 to a1 (degrees, 0 = right, 90 = down)."""
    x0, y0 = cx + r * math.cos(math.radians(a0)), cy + r * math.sin(math.radians(a0))
    x1, y1 = cx + r * math.cos(math.radians(a1)), cy + r * math.sin(math.radians(a1))
    large = 1 if abs(a1 - a0) > 180 else 0
    sweep = 1 if a1 > a0 else 0
    return path(
        "M%s %s A%s %s 0 %d %d %s %s" % (n(x0), n(y0), n(r), n(r), large, sweep, n(x1), n(y1))
    )


def arrow(x0, y0, x1, y1, head=3.5):
    """A line ending in an open arrowhead at (x1, y1)."""
    a = math.atan2(y1 - y0, x1 - x0)
    l = (x1 - head * math.cos(a - 0.6), y1 - head * math.sin(a - 0.6))
    r = (x1 - head * math.cos(a + 0.6), y1 - head * math.sin(a + 0.6))
    return line((x0, y0), (x1, y1)) + line(l, (x1, y1), r)


def turn_arrow(cx, cy, r, a0, a1, head=3.5):
    """An arc from a0 to a1 (clockwise when a1 > a0) with an arrowhead at a1."""
    x1, y1 = cx + r * math.cos(math.radians(a1)), cy + r * math.sin(math.radians(a1))
    t = math.radians(a1 + (90 if a1 > a0 else -90))
    out = arc(cx, cy, r, a0, a1)
    for side in (-0.7, 0.7):
        x = x1 - head * math.cos(t + side)
        y = y1 - head * math.sin(t + side)
        out += line((x, y), (x1, y1))
    return out


def waves(cx, cy, side, radii=(3, 6), spread=40):
    """Radio or sound arcs around (cx, cy) facing `side` degrees."""
    return "".join(arc(cx, cy, r, side - spread, side + spread) for r in radii)


def polar(fn, cx, cy, scale, steps=72):
    """A closed polar curve r = |fn(theta)| with theta 0 pointing up."""
    pts = []
    for i in range(steps + 1):
        t = 2 * math.pi * i / steps
        r = abs(fn(t)) * scale
        pts.append((cx + r * math.sin(t), cy - r * math.cos(t)))
    return path("M" + " L".join("%s %s" % (n(x), n(y)) for x, y in pts) + "Z")


# Drums: a shell seen slightly from above (top ellipse, sides, bottom arc).
def shell(cx, top, rx, ry, depth):
    bottom = top + depth
    return ellipse(cx, top, rx, ry) + path(
        "M%s %s V%s A%s %s 0 0 0 %s %s V%s"
        % (n(cx - rx), n(top), n(bottom), n(rx), n(ry), n(cx + rx), n(bottom), n(top))
    )


def tripod(x, foot, spread=4.5, height=3.5):
    return line((x - spread, foot), (x, foot - height), (x + spread, foot))


def stand(x, top, foot):
    return line((x, top), (x, foot - 3.5)) + tripod(x, foot)


# Cymbal side view: a shallow dome with its bell.
def cymbal(cx, cy, rx, tilt=0):
    g = path(
        "M%s %s Q%s %s %s %s Q%s %s %s %s Z"
        % (
            n(cx - rx),
            n(cy + 0.8),
            n(cx),
            n(cy - 2.2),
            n(cx + rx),
            n(cy + 0.8),
            n(cx),
            n(cy + 0.9),
            n(cx - rx),
            n(cy + 0.8),
        )
    ) + path("M%s %s A1.6 1.4 0 0 1 %s %s" % (n(cx - 1.6), n(cy - 0.8), n(cx + 1.6), n(cy - 0.8)))
    return group("rotate(%s %s %s)" % (tilt, n(cx), n(cy)), g) if tilt else g


# Mics.
def capsule(cx, top, w, h):
    return rect(cx - w / 2, top, w, h, rx=w / 2)


def ball_mic(cx, cy, r=3.6, length=10):
    """A handheld mic standing up: ball head over a tapering handle."""
    hb = cy + r
    return (
        circle(cx, cy, r)
        + line((cx - r + 1.2, cy), (cx + r - 1.2, cy))
        + path(
            "M%s %s L%s %s H%s L%s %s"
            % (
                n(cx - 2.2),
                n(hb - 0.6),
                n(cx - 1.2),
                n(hb + length),
                n(cx + 1.2),
                n(cx + 2.2),
                n(hb - 0.6),
            )
        )
    )


def studio_mic(cx=12):
    return (
        capsule(cx, 2, 6, 11)
        + path("M%s 10 A6 6 0 0 0 %s 10" % (n(cx - 6), n(cx + 6)))
        + line((cx, 16), (cx, 21))
        + line((cx - 4, 21), (cx + 4, 21))
    )


# Keys: a keyboard strip with black keys.
def keys(x, y, w, h, whites, blacks):
    out = [rect(x, y, w, h, rx=1.5)]
    kw = w / whites
    for i in range(1, whites):
        out.append(line((x + i * kw, y + h * 0.55), (x + i * kw, y + h)))
    for b in blacks:
        bx = x + b * kw
        out.append(rect(bx - kw * 0.32, y, kw * 0.64, h * 0.58, fill=True))
    return "".join(out)


# Guitars: drawn upright about (12, 12) and turned.
def guitar_body(cx=12, cy_low=17, r_low=5.5, cy_up=10.5, r_up=4):
    d = cy_low - cy_up
    a = (r_low**2 - r_up**2 + d**2) / (2 * d)
    h = math.sqrt(r_low**2 - a**2)
    wy = cy_low - a
    return path(
        "M%s %s A%s %s 0 1 1 %s %s A%s %s 0 1 1 %s %s Z"
        % (
            n(cx - h),
            n(wy),
            n(r_up),
            n(r_up),
            n(cx + h),
            n(wy),
            n(r_low),
            n(r_low),
            n(cx - h),
            n(wy),
        )
    )


def turned(*parts, angle=40):
    return group("rotate(%s 12 12)" % angle, *parts)


# People.
def person(cx, head_y, r=3.2, w=6.5, bottom=21):
    return circle(cx, head_y, r) + path(
        "M%s %s A%s %s 0 0 1 %s %s"
        % (n(cx - w), n(bottom), n(w), n(w * 0.95), n(cx + w), n(bottom))
    )


# Speakers.
def box(x, y, w, h):
    return rect(x, y, w, h, rx=2)


def speaker(x=5, y=2, w=14, h=20):
    cx = x + w / 2
    return box(x, y, w, h) + circle(cx, y + h * 0.27, 1.6) + circle(cx, y + h * 0.66, w * 0.3)


def small_box(cx, cy, s=4.5):
    return rect(cx - s / 2, cy - s / 2, s, s, rx=1, fill=True)


def stage():
    return rect(2, 2, 20, 3.5, rx=1, fill=True)


# Processing: a frame with a transfer or response curve.
def frame():
    return rect(2.5, 2.5, 19, 19, rx=3)


# Faders.
def fader(x, cap_y, top=3, bottom=21):
    return line((x, top), (x, bottom)) + rect(x - 3, cap_y - 1.75, 6, 3.5, rx=1, fill=True)


# Connectors.
def socket(cx, cy, r=9):
    return circle(cx, cy, r)


# ---- the drawings, by file name ---------------------------------------------------------------

D = {}


def icon(*names):
    def put(fn):
        for name in names:
            D[name] = fn
        return fn

    return put


# Mics: a capsule; its kind by shape, placement and mount.
@icon("mic.svg")
def _():
    return studio_mic()


@icon("mic-vocal.svg")
def _():
    return turned(ball_mic(12, 5.5, r=4.2, length=12), angle=35)


@icon("handheld.svg")
def _():
    return ball_mic(12, 6, r=4, length=12) + dot(12, 15.5, 1)


@icon("wireless-mic.svg")
def _():
    return (
        ball_mic(9, 6, r=3.6, length=11)
        + line((9, 20.5), (9, 22))
        + waves(16, 8, 0, radii=(2.5, 5.5), spread=45)
    )


@icon("condenser.svg")
def _():
    return (
        capsule(12, 2, 8, 12)
        + line((8, 8), (16, 8))
        + line((12, 14), (12, 17))
        + path("M6 9 V11 A6 6 0 0 0 18 11 V9")
        + line((12, 17), (12, 21))
        + line((8, 21), (16, 21))
    )


@icon("pencil-mic.svg")
def _():
    return turned(rect(9.5, 1.5, 5, 21, rx=1.5) + line((9.5, 6), (14.5, 6)), angle=45)


@icon("ribbon.svg")
def _():
    return (
        rect(6, 2, 12, 14, rx=6)
        + line((12, 5), (12, 13))
        + line((12, 16), (12, 21))
        + line((8, 21), (16, 21))
    )


@icon("headset.svg")
def _():
    return (
        path("M5 12 A7 7 0 0 1 19 12")
        + rect(3, 11, 4, 6, rx=1.5)
        + rect(17, 11, 4, 3.5, rx=1.5)
        + path("M5 17 Q6 21 13 20.5")
        + dot(14.5, 20.4, 1.5)
    )


@icon("lavalier.svg")
def _():
    return (
        capsule(10, 3, 5, 8) + line((13.5, 4), (13.5, 10)) + path("M10 11 C10 16 16 14 16 19 V22")
    )


@icon("shotgun.svg")
def _():
    return (
        rect(2, 7, 20, 5, rx=2)
        + line((7, 9.5), (9, 9.5))
        + line((12, 9.5), (14, 9.5))
        + path("M15 12 L14 20 H18 L18.5 12")
    )


@icon("boundary.svg")
def _():
    return (
        line((2, 19), (22, 19))
        + path("M4 19 L7 14 H17 L20 19")
        + path("M9.5 14 A2.5 2.5 0 0 1 14.5 14")
    )


@icon("gooseneck.svg")
def _():
    return (
        rect(5, 18, 12, 3.5, rx=1)
        + path("M11 18 C11 12 7 10 9 6.5 C10 4.5 12.5 4 14.5 4.8")
        + group("rotate(-65 17 6)", capsule(17, 3, 3.5, 7))
    )


@icon("clip-mic.svg")
def _():
    return (
        shell(12, 15, 9, 2.5, 6)
        + line((20, 15), (20, 10))
        + group("rotate(-50 15 8)", capsule(15, 3, 4, 9))
    )


@icon("xy-pair.svg")
def _():
    return (
        group("rotate(-28 12 5)", rect(9.75, 3, 4.5, 13, rx=1.5))
        + group("rotate(28 12 5)", rect(9.75, 3, 4.5, 13, rx=1.5))
        + line((12, 18), (12, 22))
    )


@icon("hanging-mic.svg")
def _():
    return (
        line((3, 2), (21, 2))
        + line((12, 2), (12, 9))
        + capsule(12, 9, 6, 11)
        + line((9, 15), (15, 15))
    )


@icon("measurement-mic.svg")
def _():
    return (
        path("M6 21 V8 L7.5 3 L9 8 V21 Z")
        + line((14, 21), (14, 15))
        + line((18, 21), (18, 10))
        + line((22, 21), (22, 13))
        + line((12, 21), (22, 21))
    )


@icon("bodypack.svg")
def _():
    return (
        rect(6, 7, 12, 15, rx=2)
        + line((9, 7), (9, 2))
        + dot(14.5, 10.5)
        + line((9.5, 16), (14.5, 16))
    )


@icon("mic-stand.svg")
def _():
    return (
        tripod(9, 22, spread=5, height=4)
        + line((9, 18), (9, 11))
        + line((3, 14), (15, 8))
        + group("rotate(63 17.5 7)", capsule(17.5, 3, 4, 8))
    )


@icon("pattern-omni.svg")
def _():
    return circle(12, 12, 9) + dot(12, 12, 1.4)


@icon("pattern-cardioid.svg")
def _():
    return polar(lambda t: 0.5 + 0.5 * math.cos(t), 12, 13.5, 10)


@icon("pattern-hyper.svg")
def _():
    return polar(lambda t: 0.3 + 0.7 * math.cos(t), 12, 12.5, 9.5)


@icon("pattern-figure8.svg")
def _():
    return polar(lambda t: math.cos(t), 12, 12, 9.5)


# Drums: a shell, deeper the lower it sounds; cymbals as a dome on a stand.
@icon("drum.svg")
def _():
    return shell(12, 11, 8.5, 3, 8) + line((4, 2), (13, 8)) + line((20, 2), (11, 8))


@icon("kit.svg")
def _():
    return (
        circle(9.5, 15.5, 6)
        + dot(9.5, 15.5, 1.5)
        + shell(7, 3.8, 4, 1.5, 3)
        + cymbal(18.5, 4.5, 4.5)
        + line((18.5, 5.5), (18.5, 22))
        + line((16, 22), (21, 22))
    )


@icon("kick.svg")
def _():
    return (
        circle(12, 11, 9)
        + circle(14.5, 13.5, 2.5)
        + line((5.5, 18), (3.5, 22))
        + line((18.5, 18), (20.5, 22))
    )


@icon("snare.svg")
def _():
    return (
        shell(12, 5, 9, 3, 6)
        + line((7.5, 8), (7.5, 11.5))
        + line((16.5, 8), (16.5, 11.5))
        + line((12, 14), (12, 18))
        + tripod(12, 22, spread=6, height=4)
    )


@icon("rack-tom.svg")
def _():
    return shell(10, 5, 7, 2.5, 9) + path("M17 10 H21 V22")


@icon("floor-tom.svg")
def _():
    return shell(12, 4, 7.5, 2.5, 12) + line((4.5, 11), (2.5, 22)) + line((19.5, 11), (21.5, 22))


@icon("hi-hat.svg")
def _():
    return cymbal(12, 5, 9) + cymbal(12, 8.5, 9) + stand(12, 9, 22)


@icon("ride.svg")
def _():
    return cymbal(12, 7, 10, tilt=-8) + stand(12, 7, 22) + dot(19, 2.5, 1.3)


@icon("crash.svg")
def _():
    return (
        cymbal(10, 9, 7.5, tilt=14)
        + stand(10, 9, 22)
        + line((18.5, 4.5), (21.5, 2.5))
        + line((19.5, 8), (22.5, 8))
        + line((16, 2.5), (17, 1))
    )


@icon("overheads.svg")
def _():
    return (
        cymbal(12, 16, 9)
        + line((12, 17), (12, 22))
        + group("rotate(-35 5.5 5)", capsule(5.5, 1, 3.5, 7.5))
        + group("rotate(35 18.5 5)", capsule(18.5, 1, 3.5, 7.5))
    )


@icon("sticks.svg")
def _():
    return line((4, 21), (17, 5)) + line((20, 21), (7, 5)) + dot(18, 3.8, 1.7) + dot(6, 3.8, 1.7)


@icon("pads.svg")
def _():
    return (
        rect(2.5, 3.5, 19, 17, rx=2.5)
        + rect(6, 7, 4.5, 4, rx=1)
        + rect(13.5, 7, 4.5, 4, rx=1)
        + rect(6, 13, 4.5, 4, rx=1)
        + rect(13.5, 13, 4.5, 4, rx=1, fill=True)
    )


# Percussion: hand drums by their outline, small instruments whole.
@icon("cajon.svg")
def _():
    return path("M6 2.5 H18 L19 21.5 H5 Z") + circle(12, 9, 2.5) + line((5.5, 17), (18.5, 17))


@icon("congas.svg")
def _():
    def conga(cx, top):
        return ellipse(cx, top, 3.5, 1.3) + path(
            "M%s %s Q%s %s %s 21.5 H%s Q%s %s %s %s"
            % (
                n(cx - 3.5),
                n(top),
                n(cx - 5),
                n((top + 21) / 2),
                n(cx - 2.5),
                n(cx + 2.5),
                n(cx + 5),
                n((top + 21) / 2),
                n(cx + 3.5),
                n(top),
            )
        )

    return conga(7.5, 5) + conga(16.5, 8)


@icon("bongos.svg")
def _():
    return (
        shell(6.5, 8, 4, 1.5, 7)
        + shell(17.5, 9, 3.3, 1.3, 6)
        + rect(10.5, 11, 3.5, 3, fill=True)
        + line((6.5, 19), (17.5, 19))
    )


@icon("djembe.svg")
def _():
    return (
        ellipse(12, 4, 7.5, 2)
        + path("M4.5 4 Q5 12 10 14 L8 21.5 H16 L14 14 Q19 12 19.5 4")
        + line((6.5, 9), (17.5, 9))
    )


@icon("tambourine.svg")
def _():
    out = [circle(12, 12, 8.5)]
    for a in (0, 72, 144, 216, 288):
        x, y = 12 + 8.5 * math.sin(math.radians(a)), 12 - 8.5 * math.cos(math.radians(a))
        out.append(
            group(
                "rotate(%s %s %s)" % (a, n(x), n(y)), rect(x - 1.5, y - 2.5, 3, 5, rx=1, fill=True)
            )
        )
    return "".join(out)


@icon("cowbell.svg")
def _():
    return path("M8 6 H16 L19.5 21 H4.5 Z") + path("M10 6 V3 H14 V6") + line((7.5, 16), (16.5, 16))


@icon("shaker.svg")
def _():
    return (
        group("rotate(-35 10 13)", ellipse(10, 13, 5, 7.5))
        + arc(12, 12, 10, -60, -20)
        + arc(12, 12, 10, 100, 140)
    )


@icon("timpani.svg")
def _():
    return (
        ellipse(12, 6, 9.5, 2.5)
        + path("M2.5 6 Q3 15 12 16 Q21 15 21.5 6")
        + line((6, 14), (4, 22))
        + line((18, 14), (20, 22))
        + line((12, 16), (12, 22))
    )


@icon("triangle.svg")
def _():
    return (
        path("M9.5 8.5 L3 20 H20 L12 5 L11 6.8")
        + line((12, 5), (12, 1.5))
        + line((16, 12), (22, 3))
    )


@icon("gong.svg")
def _():
    return (
        line((2, 3), (22, 3))
        + line((8, 3), (9, 6))
        + line((16, 3), (15, 6))
        + circle(12, 13.5, 8)
        + circle(12, 13.5, 2.5)
    )


@icon("mallets.svg")
def _():
    return (
        rect(2, 13, 3.5, 9, rx=0.8, fill=True)
        + rect(7.5, 14.5, 3.5, 7.5, rx=0.8, fill=True)
        + rect(13, 16, 3.5, 6, rx=0.8, fill=True)
        + rect(18.5, 17.5, 3.5, 4.5, rx=0.8, fill=True)
        + line((6, 10), (17, 3))
        + dot(4.5, 11, 2.2)
        + line((18, 10), (22, 3.5))
        + dot(16.8, 11, 2.2)
    )


# Keys: the keyboard, then what holds it.
@icon("piano.svg")
def _():
    return keys(3, 4, 18, 16, 4, (1, 2, 3))


@icon("grand.svg")
def _():
    return (
        line((2, 12), (19, 3))
        + path("M2 12 H22 V15 H2 Z")
        + line((12, 12), (13.5, 7))
        + line((4, 15), (4, 21))
        + line((20, 15), (20, 21))
        + line((2, 13.5), (8, 13.5))
    )


@icon("upright.svg")
def _():
    return (
        rect(12, 2.5, 8.5, 19, rx=1.5)
        + path("M12 10 H4.5 A1 1 0 0 0 3.5 11 V13 H12")
        + line((5, 13), (5, 21.5))
        + line((12, 6), (9, 6))
        + rect(6, 8, 6, 2, fill=True)
    )


@icon("keyboard-music.svg")
def _():
    return keys(2, 3, 20, 9, 5, (1, 2, 4)) + line((6, 13), (18, 22)) + line((18, 13), (6, 22))


@icon("synth.svg")
def _():
    return (
        rect(2, 4, 20, 16, rx=2)
        + circle(6.5, 8.5, 1.6)
        + circle(12, 8.5, 1.6)
        + line((16, 8.5), (19, 8.5))
        + line((2, 12.5), (22, 12.5))
        + line((7, 15.5), (7, 20))
        + line((12, 15.5), (12, 20))
        + line((17, 15.5), (17, 20))
    )


@icon("stage-piano.svg")
def _():
    return (
        keys(2, 7, 20, 8, 6, (1, 2, 4, 5))
        + line((5, 15), (5, 21.5))
        + line((19, 15), (19, 21.5))
        + line((5, 19), (19, 19))
    )


@icon("organ.svg")
def _():
    return (
        line((6, 2), (6, 6))
        + line((10, 2), (10, 7.5))
        + line((14, 2), (14, 5))
        + line((18, 2), (18, 6.5))
        + keys(2, 10, 20, 5, 5, ())
        + keys(2, 16.5, 20, 5, 5, ())
    )


@icon("pipe-organ.svg")
def _():
    out = [rect(2, 17, 20, 4.5, rx=1)]
    for x, top in ((4, 9), (8, 6), (12, 2.5), (16, 6), (20, 9)):
        out.append(line((x, top), (x, 17)))
        out.append(line((x - 1, 14), (x + 1, 14)))
    return "".join(out)


@icon("accordion.svg")
def _():
    return (
        rect(2, 5, 5, 14, rx=1)
        + rect(17, 5, 5, 14, rx=1)
        + line((7, 5), (12, 8), (17, 5))
        + line((7, 19), (12, 16), (17, 19))
        + line((12, 8), (12, 16))
        + line((3.8, 9), (5.2, 9))
        + line((3.8, 12), (5.2, 12))
        + line((3.8, 15), (5.2, 15))
    )


@icon("modular.svg")
def _():
    return (
        rect(2.5, 2.5, 19, 19, rx=2)
        + line((12, 2.5), (12, 21.5))
        + circle(7.25, 7.5, 2.2)
        + line((7.25, 7.5), (7.25, 5.3))
        + dot(7.25, 17, 1.5)
        + dot(16.75, 7, 1.5)
        + circle(16.75, 16, 2.2)
        + path("M7.25 17 C7.25 10 16.75 14 16.75 7")
    )


@icon("midi.svg")
def _():
    out = [socket(12, 12), rect(10.5, 19, 3, 2, fill=True)]
    for a in (180, 225, 270, 315, 0):
        out.append(
            dot(12 + 5.5 * math.cos(math.radians(a)), 13 + 5.5 * math.sin(math.radians(a)), 1.4)
        )
    return "".join(out)


# Strings: a body and a neck, turned; the body tells which.
def neck(top=1.5, to=6.6, head=True):
    out = line((12, to), (12, top + 3))
    if head:
        out += rect(10.5, top, 3, 3.5, rx=0.8, fill=True)
    return out


@icon("guitar.svg")
def _():
    return turned(guitar_body() + circle(12, 13.2, 1.7) + neck())


@icon("acoustic.svg")
def _():
    return (
        guitar_body(cy_low=15.5, r_low=6, cy_up=8.5, r_up=4.5)
        + circle(12, 12, 1.8)
        + line((9.5, 17), (14.5, 17))
        + line((12, 4), (12, 0.8))
    )


@icon("electric-guitar.svg")
def _():
    body = path(
        "M8 11 Q7 9 8.5 7.5 Q10 9 12 9 Q14 9 15.5 7 Q17.5 9 16 12.5 Q18.5 16 16 20 "
        "Q12 22.5 8 20 Q5.5 16.5 8 11 Z"
    )
    return turned(
        body
        + line((9.5, 13.5), (14.5, 13.5))
        + line((9.5, 16.5), (14.5, 16.5))
        + neck(top=0.5, to=9)
    )


@icon("bass.svg")
def _():
    body = path(
        "M8.5 13 Q7.5 11 9 9.5 Q10.5 11 12 11 Q13.5 11 15 9.5 Q16.5 11 15.5 13.5 "
        "Q18 17 15.5 20.5 Q12 23 8.5 20.5 Q6 17 8.5 13 Z"
    )
    return turned(
        body
        + line((9.5, 16), (14.5, 16))
        + line((12, 11), (12, 0))
        + line((10, 1), (14, 1))
        + line((10, 3.5), (14, 3.5)),
        angle=35,
    )


def violin_body(top, bottom, w_up, w_low, waist):
    mid = (top + bottom) / 2
    return path(
        "M12 %s C%s %s %s %s %s %s C%s %s %s %s 12 %s C%s %s %s %s %s %s C%s %s %s %s 12 %s Z"
        % (
            n(top),
            n(12 - w_up),
            n(top),
            n(12 - w_up),
            n(mid - 2),
            n(12 - waist),
            n(mid),
            n(12 - w_low),
            n(mid + 2),
            n(12 - w_low),
            n(bottom),
            n(bottom),
            n(12 + w_low),
            n(bottom),
            n(12 + w_low),
            n(mid + 2),
            n(12 + waist),
            n(mid),
            n(12 + w_up),
            n(mid - 2),
            n(12 + w_up),
            n(top),
            n(top),
        )
    )


@icon("violin.svg")
def _():
    return turned(
        violin_body(9, 21.5, 5, 6, 3)
        + line((12, 9), (12, 3.5))
        + circle(12, 2.3, 1.5, fill=True)
        + line((10, 18), (14, 18))
        + line((9, 14), (9, 16))
        + line((15, 14), (15, 16)),
        angle=35,
    )


@icon("cello.svg")
def _():
    return (
        violin_body(7, 19.5, 5.5, 6.5, 3.5)
        + line((12, 7), (12, 1.5))
        + circle(12, 1.5, 1.3, fill=True)
        + line((12, 19.5), (12, 22.5))
        + line((9.5, 16), (14.5, 16))
    )


@icon("harp.svg")
def _():
    return (
        line((4, 21.5), (4, 4))
        + path("M4 4 C9 1 13 8 20 5")
        + line((4, 21.5), (20, 5))
        + line((9, 3.6), (9, 16.5))
        + line((14, 5.6), (14, 11.4))
        + line((2, 21.5), (12, 21.5))
    )


@icon("banjo.svg")
def _():
    return turned(
        circle(12, 16.5, 5.8)
        + circle(12, 16.5, 3)
        + line((12, 10.7), (12, 2.5))
        + rect(10.5, 0, 3, 3.5, rx=0.8, fill=True)
        + line((12, 6), (14.5, 6))
    )


@icon("mandolin.svg")
def _():
    return turned(
        path("M12 8 C16 8 18 13 18 16 A6 6 0 0 1 6 16 C6 13 8 8 12 8 Z")
        + circle(12, 14.5, 1.6)
        + neck(top=1.5, to=8)
    )


@icon("pedal-steel.svg")
def _():
    return (
        rect(2, 6, 20, 5, rx=1.5)
        + line((4, 11), (4, 21))
        + line((20, 11), (20, 21))
        + line((4, 17), (20, 17))
        + line((8, 17), (8, 21))
        + line((12, 17), (12, 21))
        + rect(10, 2.5, 6, 2.2, rx=1, fill=True)
    )


@icon("amp.svg")
def _():
    return (
        rect(2.5, 3, 19, 18, rx=2)
        + line((2.5, 8), (21.5, 8))
        + dot(7, 5.5, 1)
        + dot(11, 5.5, 1)
        + dot(15, 5.5, 1)
        + circle(12, 14.5, 4.2)
    )


@icon("bass-cab.svg")
def _():
    return (
        rect(3, 2, 18, 20, rx=2)
        + circle(8, 7.5, 2.8)
        + circle(16, 7.5, 2.8)
        + circle(8, 16.5, 2.8)
        + circle(16, 16.5, 2.8)
    )


@icon("pedal.svg")
def _():
    return (
        rect(5, 2.5, 14, 19, rx=2.5)
        + circle(9, 7, 1.5)
        + circle(15, 7, 1.5)
        + circle(12, 16, 2.8)
        + dot(12, 11, 1)
    )


# Winds: brass by its bell and tubing, woodwinds by body and keys.
def bell(x, y, length=6, flare=4.5, up=False):
    if up:
        return path(
            "M%s %s Q%s %s %s %s H%s Q%s %s %s %s"
            % (
                n(x - 1.2),
                n(y),
                n(x - 1.2),
                n(y - length * 0.6),
                n(x - flare),
                n(y - length),
                n(x + flare),
                n(x + 1.2),
                n(y - length * 0.6),
                n(x + 1.2),
                n(y),
            )
        )
    return path(
        "M%s %s Q%s %s %s %s V%s Q%s %s %s %s"
        % (
            n(x),
            n(y - 1.2),
            n(x + length * 0.6),
            n(y - 1.2),
            n(x + length),
            n(y - flare),
            n(y + flare),
            n(x + length * 0.6),
            n(y + 1.2),
            n(x),
            n(y + 1.2),
        )
    )


def trumpet(y=12):
    return (
        line((2, y), (15.5, y))
        + bell(15.5, y, 6.5, 4.5)
        + line((6, y), (6, y - 4))
        + line((9.5, y), (9.5, y - 4))
        + line((13, y), (13, y - 4))
        + path("M6 %s V%s H13 V%s" % (n(y), n(y + 4), n(y)))
    )


@icon("trumpet.svg")
def _():
    return trumpet()


@icon("trombone.svg")
def _():
    return (
        path("M15 8 H4.5 Q2 8 2 11 Q2 14 4.5 14 H18")
        + bell(15, 8, 7, 4.5)
        + line((10, 8), (10, 14))
    )


@icon("sax.svg")
def _():
    return (
        path("M7 2.5 L10 5 V16 Q10 21 14 21 Q18 21 18 16 V12")
        + line((15, 11.5), (21, 11.5))
        + dot(13, 9, 1.1)
        + dot(13, 13, 1.1)
        + line((16, 12), (16, 16))
    )


@icon("flute.svg")
def _():
    return (
        rect(2, 9.5, 20, 5, rx=1.5)
        + dot(11, 12, 1.1)
        + dot(14.5, 12, 1.1)
        + dot(18, 12, 1.1)
        + ellipse(5.5, 12, 1.5, 1)
    )


@icon("clarinet.svg")
def _():
    return (
        path("M11 2 H13 L13.5 6 V16 L17 21.5 H7 L10.5 16 V6 Z")
        + line((13.5, 9), (16, 9))
        + line((13.5, 12.5), (16, 12.5))
        + line((10.5, 10.5), (8, 10.5))
    )


@icon("french-horn.svg")
def _():
    return (
        circle(9.5, 9.5, 6.5)
        + circle(9.5, 9.5, 2.5)
        + line((14, 14), (15.5, 15.5))
        + group("rotate(45 15.5 15.5)", bell(15.5, 15.5, 5, 4))
        + line((3, 9.5), (1.5, 12.5))
    )


@icon("tuba.svg")
def _():
    return (
        path("M10 10 V8 Q10 5.5 5.5 2.5 H18.5 Q14 5.5 14 8 V10")
        + rect(5, 10, 14, 11.5, rx=5.75)
        + line((19, 14), (22, 14))
        + line((19, 18), (22, 18))
        + line((22, 12.5), (22, 19.5))
        + line((5, 14), (2, 11))
    )


@icon("harmonica.svg")
def _():
    return (
        rect(2, 7, 20, 10, rx=2)
        + rect(4.5, 11, 2.5, 3.5, fill=True)
        + rect(9, 11, 2.5, 3.5, fill=True)
        + rect(13, 11, 2.5, 3.5, fill=True)
        + rect(17.5, 11, 2.5, 3.5, fill=True)
        + line((2, 9.5), (22, 9.5))
    )


@icon("horn-section.svg")
def _():
    def small(y):
        return (
            line((2, y), (13, y))
            + bell(13, y, 7, 3.3)
            + line((6, y), (6, y - 3))
            + line((9.5, y), (9.5, y - 3))
        )

    return small(7.5) + small(17.5)


# Voices: a person; the mark says what they do.
@icon("lead.svg")
def _():
    return person(8.5, 7, w=6.5) + group(
        "rotate(-35 17.5 6.5)", ball_mic(17.5, 6.5, r=2.6, length=6)
    )


@icon("users.svg")
def _():
    return circle(15.5, 6, 2.8) + path("M14 12 A6 6 0 0 1 22 17") + person(9, 8, w=6.5)


@icon("choir.svg")
def _():
    return (
        circle(5, 9, 2.5)
        + circle(12, 7, 2.5)
        + circle(19, 9, 2.5)
        + path("M1 21 A4.5 5 0 0 1 9 15.5")
        + path("M15 15.5 A4.5 5 0 0 1 23 21")
        + person(12, 13.5, r=2.5, w=5)
    )


@icon("lectern.svg")
def _():
    return (
        path("M4 10 L20 10 L18 13.5 H6 Z")
        + line((12, 13.5), (12, 21))
        + line((7, 21.5), (17, 21.5))
        + path("M16 10 C16 6 13 5 11 4.5")
        + dot(10, 4.3, 1.4)
    )


@icon("talk.svg")
def _():
    return (
        path(
            "M4 3.5 H20 A2 2 0 0 1 22 5.5 V14.5 A2 2 0 0 1 20 16.5 H10 L5 21 V16.5 H4 "
            "A2 2 0 0 1 2 14.5 V5.5 A2 2 0 0 1 4 3.5 Z"
        )
        + line((6.5, 8), (17.5, 8))
        + line((6.5, 12), (13.5, 12))
    )


@icon("interview.svg")
def _():
    return path(
        "M3.5 2.5 H12.5 A1.5 1.5 0 0 1 14 4 V9.5 A1.5 1.5 0 0 1 12.5 11 H7 L4 14 V11 H3.5 "
        "A1.5 1.5 0 0 1 2 9.5 V4 A1.5 1.5 0 0 1 3.5 2.5 Z"
    ) + path(
        "M11.5 13 H20.5 A1.5 1.5 0 0 1 22 14.5 V20 A1.5 1.5 0 0 1 20.5 21.5 H20 V23 L17 21.5 "
        "H11.5 A1.5 1.5 0 0 1 10 20 V14.5 A1.5 1.5 0 0 1 11.5 13 Z"
    )


@icon("megaphone.svg")
def _():
    return (
        path("M3 9 H7 L17 3.5 V18.5 L7 13 H3 Z")
        + path("M7 13 L9 20 H12 L10.5 14.8")
        + waves(17, 11, 0, radii=(3.5, 6.5), spread=30)
    )


@icon("remote.svg")
def _():
    return (
        rect(2, 3, 20, 14, rx=2)
        + circle(12, 8.5, 2.5)
        + path("M7.5 17 A4.5 4 0 0 1 16.5 17")
        + line((8, 21), (16, 21))
    )


@icon("person.svg")
def _():
    return person(12, 7.5, r=4, w=8)


@icon("audience.svg")
def _():
    out = [arc(8, 7, 2.5, 180, 360), arc(16, 7, 2.5, 180, 360)]
    for cx in (4.5, 12, 19.5):
        out.append(circle(cx, 12.5, 2.5))
        out.append(path("M%s 22 A3.5 4 0 0 1 %s 22" % (n(cx - 3.5), n(cx + 3.5))))
    return "".join(out)


# Sources: the machine or medium.
@icon("music.svg")
def _():
    return (
        ellipse(6.5, 18, 3, 2.2)
        + ellipse(17, 16, 3, 2.2)
        + line((9.5, 18), (9.5, 5))
        + line((20, 16), (20, 3))
        + path("M9.5 5 L20 3 V6.5 L9.5 8.5 Z", fill="currentColor")
    )


@icon("disc.svg")
def _():
    return circle(12, 12, 9.5) + circle(12, 12, 2.5) + arc(12, 12, 6, 200, 250)


@icon("audio-lines.svg")
def _():
    return "".join(
        line((x, 12 - h), (x, 12 + h))
        for x, h in ((3, 2), (7, 6), (11, 9), (15, 5), (19, 7), (23, 1.5))
    )


@icon("laptop.svg")
def _():
    return rect(4.5, 4, 15, 11, rx=1.5) + path("M2 18.5 H22 L21 20.5 H3 Z")


@icon("monitor-speaker.svg")
def _():
    return rect(2, 3, 20, 13, rx=2) + line((12, 16), (12, 20)) + line((7, 20.5), (17, 20.5))


@icon("phone.svg")
def _():
    return rect(6.5, 2, 11, 20, rx=2.5) + line((10.5, 18.5), (13.5, 18.5))


@icon("turntable.svg")
def _():
    return (
        rect(2, 3, 20, 18, rx=2)
        + circle(10, 12, 6)
        + dot(10, 12, 1.2)
        + path("M18.5 6 V14 L14.5 17")
    )


@icon("dj-deck.svg")
def _():
    return (
        rect(3, 2, 18, 20, rx=2)
        + circle(12, 10, 5.5)
        + circle(12, 10, 1.6)
        + solid("M6.5 16.5 L10 18.5 L6.5 20.5 Z")
        + circle(16, 18.5, 1.6)
    )


@icon("video.svg")
def _():
    return rect(2, 6, 14, 12, rx=2) + path("M16 10.5 L22 7 V17 L16 13.5")


@icon("click.svg")
def _():
    return path("M5 21.5 L9 2.5 H15 L19 21.5 Z") + line((12, 17), (17, 5)) + line((7, 17), (17, 17))


@icon("tone.svg")
def _():
    pts = [(2 + i * 0.5, 12 - 7 * math.sin(2 * math.pi * i * 0.5 / 20)) for i in range(41)]
    return line(*pts)


@icon("play.svg")
def _():
    return path("M7 4 L19 12 L7 20 Z")


@icon("tracks.svg")
def _():
    return (
        rect(2, 3, 9, 4.5, rx=1)
        + rect(5, 9.75, 11, 4.5, rx=1)
        + rect(2, 16.5, 6, 4.5, rx=1)
        + rect(10, 16.5, 7, 4.5, rx=1)
        + line((20.5, 4), (20.5, 22))
        + solid("M18 2 H23 L20.5 5 Z")
    )


@icon("tape.svg")
def _():
    return (
        rect(2, 5, 20, 14, rx=2)
        + circle(8, 11, 2)
        + circle(16, 11, 2)
        + line((10, 11), (14, 11))
        + path("M6.5 19 L8 15.5 H16 L17.5 19")
    )


# Buses: a sum, a fader, a bus bar.
@icon("crown.svg")
def _():
    return path("M3 18 L4 7 L9 11.5 L12 4.5 L15 11.5 L20 7 L21 18 Z") + line((3.5, 21), (20.5, 21))


@icon("lr.svg")
def _():
    return (
        path("M3.5 4.5 V19.5 H10")
        + path("M14 19.5 V4.5 H17.5 A4 4 0 0 1 17.5 12.5 H14")
        + line((17.5, 12.5), (21.5, 19.5))
    )


@icon("sum.svg")
def _():
    return path("M18.5 4.5 H5.5 L12.5 12 L5.5 19.5 H18.5")


@icon("faders.svg")
def _():
    return fader(6, 15) + fader(12, 8) + fader(18, 12)


@icon("group.svg")
def _():
    return (
        path("M2 4.5 C8 4.5 8 12 14 12")
        + line((2, 12), (14, 12))
        + path("M2 19.5 C8 19.5 8 12 14 12")
        + arrow(14, 12, 22, 12)
    )


@icon("aux-bus.svg")
def _():
    return (
        circle(12, 7.5, 4.5)
        + line((12, 7.5), (14.5, 4.5))
        + line((12, 12), (12, 17))
        + line((2, 17), (22, 17))
        + line((2, 21), (22, 21))
    )


@icon("matrix.svg")
def _():
    out = []
    for v in (6, 12, 18):
        out.append(line((3, v), (21, v)))
        out.append(line((v, 3), (v, 21)))
    return "".join(out) + dot(6, 12, 2.3) + dot(12, 18, 2.3) + dot(18, 6, 2.3)


@icon("vca.svg")
def _():
    return (
        line((6, 3), (6, 21))
        + line((12, 3), (12, 21))
        + line((18, 3), (18, 21))
        + rect(2.5, 9, 19, 4, rx=1.2, fill=True)
    )


@icon("iem.svg")
def _():
    return (
        circle(6, 6.5, 3.2)
        + circle(18, 6.5, 3.2)
        + path("M6 9.7 C6 15 12 13 12 17")
        + path("M18 9.7 C18 15 12 13 12 17")
        + line((12, 17), (12, 22))
        + dot(6, 6.5, 1.2)
        + dot(18, 6.5, 1.2)
    )


@icon("headphones.svg")
def _():
    return (
        path("M3.5 15 V12 A8.5 8.5 0 0 1 20.5 12 V15")
        + rect(2, 13.5, 5, 8, rx=2)
        + rect(17, 13.5, 5, 8, rx=2)
    )


@icon("rec.svg")
def _():
    return circle(12, 12, 9.5) + dot(12, 12, 5)


@icon("broadcast.svg")
def _():
    return (
        line((12, 9), (7.5, 22))
        + line((12, 9), (16.5, 22))
        + line((9.5, 16.5), (14.5, 16.5))
        + dot(12, 7, 1.8)
        + waves(12, 7, 180, radii=(4, 7.5))
        + waves(12, 7, 0, radii=(4, 7.5))
    )


@icon("stream.svg")
def _():
    return path(
        "M7 18.5 H5.5 A3.5 3.5 0 0 1 5.5 11.5 A5.5 5.5 0 0 1 16 9 A4.7 4.7 0 0 1 18 18.5 H17"
    ) + arrow(12, 21.5, 12, 12)


@icon("stems.svg")
def _():
    return (
        rect(5, 2.5, 16, 5, rx=1.5)
        + rect(4, 9.5, 16, 5, rx=1.5)
        + rect(3, 16.5, 16, 5, rx=1.5)
        + line((7, 19), (11, 19))
        + line((8, 12), (14, 12))
        + line((9, 5), (12, 5))
    )


@icon("foldback.svg")
def _():
    return path("M2 21 H15 V16.5 L7 11 H2 Z") + arrow(21, 5, 6, 5) + line((21, 5), (21, 12))


@icon("input.svg")
def _():
    return path("M13 3 H19 A2 2 0 0 1 21 5 V19 A2 2 0 0 1 19 21 H13") + arrow(
        2, 12, 15, 12, head=4.5
    )


@icon("output.svg")
def _():
    return path("M11 3 H5 A2 2 0 0 0 3 5 V19 A2 2 0 0 0 5 21 H11") + arrow(9, 12, 22, 12, head=4.5)


# FX: the time effects by their space or echoes; processors in a frame with their curve.
@icon("reverb.svg")
def _():
    return (
        dot(5, 12, 2) + arc(5, 12, 6, -50, 50) + arc(5, 12, 11, -45, 45) + arc(5, 12, 16, -30, 30)
    )


@icon("hall.svg")
def _():
    return (
        path("M2 21.5 V11 A10 9 0 0 1 22 11 V21.5")
        + path("M6.5 21.5 V13 A5.5 5 0 0 1 17.5 13 V21.5")
        + line((2, 21.5), (22, 21.5))
        + line((12, 21.5), (12, 18))
    )


@icon("plate.svg")
def _():
    return (
        rect(6, 6, 12, 12)
        + line((2, 2), (6, 6))
        + line((22, 2), (18, 6))
        + line((2, 22), (6, 18))
        + line((22, 22), (18, 18))
        + dot(14.5, 10, 1.2)
    )


@icon("spring.svg")
def _():
    return line(
        (2, 12), (4.5, 12), (6, 6), (9, 18), (12, 6), (15, 18), (18, 6), (19.5, 12), (22, 12)
    )


@icon("delay.svg")
def _():
    return (
        line((2, 21), (22, 21))
        + line((4, 21), (4, 3))
        + line((9.5, 21), (9.5, 9))
        + line((15, 21), (15, 13.5))
        + line((20.5, 21), (20.5, 17))
    )


@icon("waves.svg")
def _():
    def wave(y):
        return path(
            "M2 %s Q5 %s 8 %s T14 %s T20 %s T23 %s" % (n(y), n(y - 3.5), n(y), n(y), n(y), n(y - 2))
        )

    return wave(6) + wave(12) + wave(18)


@icon("pitch.svg")
def _():
    return (
        path("M7 2.5 V10 A5 5 0 0 0 17 10 V2.5")
        + line((12, 15), (12, 21.5))
        + waves(12, 6, 180, radii=(9.5,), spread=15)
        + waves(12, 6, 0, radii=(9.5,), spread=15)
    )


@icon("compressor.svg")
def _():
    return frame() + line((6, 18), (12, 12), (18, 9))


@icon("limiter.svg")
def _():
    return frame() + line((6, 18), (12, 9), (18, 9)) + path("M6 6.5 H18", stroke_dasharray="2 2")


@icon("gate.svg")
def _():
    return frame() + line((6, 18), (10, 18), (10, 13), (18, 6))


@icon("expander.svg")
def _():
    return frame() + line((7.5, 18.5), (11, 11), (18, 6))


@icon("deesser.svg")
def _():
    return path(
        "M13 5 Q12 3 9 3 Q5 3 5 6.5 Q5 9.5 9 10.5 Q13 11.5 13 14.5 Q13 18 9 18 Q6 18 5 16"
    ) + arrow(19, 4, 19, 20, head=4)


@icon("eq.svg")
def _():
    return frame() + path("M5 13 C8 13 8 7 10.5 7 C13 7 13 14 15 14 C17 14 17 15 19 16")


@icon("filter.svg")
def _():
    return frame() + path("M6 19 C8 11 9 9 13 9 H18")


@icon("tube.svg")
def _():
    return (
        path("M6.5 19 V9 A5.5 5.5 0 0 1 17.5 9 V19 Z")
        + line((10, 16), (10, 9.5))
        + line((14, 16), (14, 9.5))
        + line((8.5, 19), (8.5, 22))
        + line((12, 19), (12, 22))
        + line((15.5, 19), (15.5, 22))
    )


@icon("drive.svg")
def _():
    return path("M2 12 L5 5.5 H9.5 L14.5 18.5 H19 L22 12")


@icon("widener.svg")
def _():
    return line((12, 5), (12, 19)) + arrow(9, 12, 2, 12) + arrow(15, 12, 22, 12)


@icon("leslie.svg")
def _():
    return circle(12, 12, 3.5) + turn_arrow(12, 12, 8.5, -220, 30)


@icon("key.svg")
def _():
    return (
        circle(7, 12, 4.5)
        + line((11.5, 12), (22, 12))
        + line((18, 12), (18, 16))
        + line((21.5, 12), (21.5, 15))
    )


# Routing: connectors and paths.
@icon("cable.svg")
def _():
    return (
        rect(2, 3, 4.5, 6, rx=1)
        + line((4.25, 9), (4.25, 12))
        + path("M4.25 12 C4.25 22 19.75 2 19.75 12")
        + line((19.75, 12), (19.75, 15))
        + rect(17.5, 15, 4.5, 6, rx=1)
    )


@icon("xlr.svg")
def _():
    return (
        socket(12, 12)
        + dot(8, 10, 1.6)
        + dot(16, 10, 1.6)
        + dot(12, 16, 1.6)
        + rect(10.5, 1.5, 3, 2.5, fill=True)
    )


@icon("jack.svg")
def _():
    return (
        line((2, 12), (5, 12))
        + rect(5, 8.5, 7, 7, rx=1.5)
        + line((12, 12), (15, 12))
        + line((16.5, 12), (18.5, 12))
        + dot(20.5, 12, 1.7)
    )


@icon("split.svg")
def _():
    return (
        line((2, 12), (9, 12))
        + path("M9 12 C13 12 13 5 18 5")
        + path("M9 12 C13 12 13 19 18 19")
        + dot(20, 5, 2)
        + dot(20, 19, 2)
    )


@icon("patchbay.svg")
def _():
    out = [rect(2, 8, 20, 10, rx=1.5)]
    for x in (6, 10, 14, 18):
        out.append(dot(x, 11, 1.1))
        out.append(dot(x, 15, 1.1))
    out.append(path("M6 11 C6 3 14 3 14 11"))
    return "".join(out)


@icon("loopback.svg")
def _():
    return turn_arrow(12, 12, 8.5, -50, 235)


@icon("network.svg")
def _():
    return (
        rect(8.5, 2.5, 7, 5.5, rx=1)
        + rect(2.5, 16, 7, 5.5, rx=1)
        + rect(14.5, 16, 7, 5.5, rx=1)
        + line((12, 8), (12, 12))
        + line((6, 12), (18, 12))
        + line((6, 12), (6, 16))
        + line((18, 12), (18, 16))
    )


@icon("stagebox.svg")
def _():
    out = [rect(2, 4, 20, 16, rx=2)]
    for x in (6.5, 12, 17.5):
        for y in (9, 15):
            out.append(circle(x, y, 2))
    return "".join(out)


@icon("multicore.svg")
def _():
    return (
        line((2, 10), (10, 10))
        + line((2, 14), (10, 14))
        + line((10, 10), (10, 14))
        + line((10, 12), (18, 3.5))
        + line((10, 12), (18, 9))
        + line((10, 12), (18, 15))
        + line((10, 12), (18, 20.5))
        + dot(20, 3.5)
        + dot(20, 9)
        + dot(20, 15)
        + dot(20, 20.5)
    )


@icon("insert.svg")
def _():
    return (
        line((2, 12), (7, 12))
        + rect(7, 6.5, 10, 11, rx=2)
        + arrow(17, 12, 22, 12, head=3)
        + line((10, 12), (14, 12))
    )


@icon("send.svg")
def _():
    return (
        line((2, 18), (22, 18)) + path("M7 18 C7 10 11 6 18 6") + line((15, 3), (18.5, 6), (15, 9))
    )


@icon("return.svg")
def _():
    return (
        line((2, 18), (22, 18))
        + path("M3 6 C11 6 15 9 15 14.5")
        + line((12, 12.5), (15, 16), (18, 12.5))
    )


@icon("usb.svg")
def _():
    return (
        rect(7.5, 2, 9, 8)
        + rect(9.5, 4.5, 2, 2, fill=True)
        + rect(12.5, 4.5, 2, 2, fill=True)
        + rect(6, 10, 12, 7, rx=1.5)
        + line((12, 17), (12, 22))
    )


@icon("di.svg")
def _():
    return (
        rect(2, 6, 20, 12, rx=2)
        + circle(7, 12, 2.6)
        + dot(7, 12, 0.9)
        + circle(17, 12, 2.6)
        + dot(16, 11.3, 0.7)
        + dot(18, 11.3, 0.7)
        + dot(17, 13.2, 0.7)
    )


@icon("tie-line.svg")
def _():
    return (
        rect(2, 7, 6, 10, rx=1.5)
        + rect(16, 7, 6, 10, rx=1.5)
        + line((8, 12), (16, 12))
        + dot(5, 12, 1.2)
        + dot(19, 12, 1.2)
    )


@icon("phase.svg")
def _():
    return circle(12, 12, 6.5) + line((5, 19), (19, 5))


@icon("radio.svg")
def _():
    return (
        rect(2, 12, 20, 9, rx=2)
        + line((5, 12), (3, 3))
        + line((19, 12), (21, 3))
        + rect(5.5, 15, 7, 3, rx=0.8, fill=True)
        + dot(17.5, 16.5, 1.3)
    )


# Speakers: a box with cones; placement from a stage line or a ceiling.
@icon("speaker.svg")
def _():
    return speaker()


@icon("point-source.svg")
def _():
    return speaker(2, 5, 10, 14) + waves(12, 12, 0, radii=(4, 8), spread=40)


@icon("flown.svg")
def _():
    return (
        line((2, 2.5), (22, 2.5))
        + line((8, 2.5), (8, 8))
        + line((16, 2.5), (16, 8))
        + box(5, 8, 14, 13.5)
        + circle(12, 14.75, 3.5)
    )


@icon("line-array.svg")
def _():
    return (
        path("M6 2 H13 V10 Q13 15 19 19 L15.5 22.5 Q6 17 6 10 Z")
        + line((6, 6), (13, 6))
        + line((6, 10), (13, 10))
        + line((6.8, 14), (14, 13.6))
        + line((10, 18.8), (16.2, 16.5))
    )


@icon("column.svg")
def _():
    return rect(8, 1.5, 8, 21, rx=2) + "".join(dot(12, y, 1.6) for y in (5.5, 10, 14.5, 19))


@icon("sub.svg")
def _():
    return rect(2.5, 3.5, 19, 17, rx=2) + circle(12, 12, 6) + circle(12, 12, 2)


@icon("sub-stack.svg")
def _():
    return (
        box(3.5, 2, 17, 9.5)
        + circle(12, 6.75, 2.8)
        + box(3.5, 12.5, 17, 9.5)
        + circle(12, 17.25, 2.8)
    )


@icon("sub-cardio.svg")
def _():
    return (
        box(2, 12, 11, 10)
        + circle(7.5, 17, 3)
        + polar(lambda t: 0.5 + 0.5 * math.cos(t), 17, 10, 7.5, steps=48)
    )


@icon("sub-end-fire.svg")
def _():
    return box(2, 14, 5, 7.5) + box(8.5, 14, 5, 7.5) + box(15, 14, 5, 7.5) + arrow(3, 6.5, 21, 6.5)


@icon("wedge.svg")
def _():
    return path("M2 20 H22 V15 L9 6 H4 L2 9 Z") + group(
        "rotate(35 14.5 12.5)", ellipse(14.5, 12.5, 3.2, 1.4)
    )


@icon("mains.svg")
def _():
    return speaker(2, 3, 8, 18) + speaker(14, 3, 8, 18)


@icon("center.svg")
def _():
    return stage() + small_box(12, 9.5) + waves(12, 9.5, 90, radii=(5, 9), spread=40)


@icon("front-fill.svg")
def _():
    return stage() + "".join(small_box(x, 9, 4) + arc(x, 9, 5, 55, 125) for x in (4.5, 12, 19.5))


@icon("outfill.svg")
def _():
    return (
        stage()
        + group("rotate(40 5 9.5)", small_box(5, 9.5))
        + group("rotate(-40 19 9.5)", small_box(19, 9.5))
        + waves(5, 9.5, 130, radii=(5, 9), spread=35)
        + waves(19, 9.5, 50, radii=(5, 9), spread=35)
    )


@icon("delay-fill.svg")
def _():
    return (
        stage()
        + line((5, 8.5), (19, 8.5))
        + line((5, 12), (19, 12))
        + small_box(12, 16)
        + arc(12, 16, 5, 45, 135)
    )


@icon("side-fill.svg")
def _():
    return (
        line((2, 21), (22, 21))
        + small_box(4, 10)
        + small_box(20, 10)
        + waves(4, 10, 0, radii=(5,), spread=40)
        + waves(20, 10, 180, radii=(5,), spread=40)
        + line((4, 12.5), (4, 21))
        + line((20, 12.5), (20, 21))
    )


@icon("under-balcony.svg")
def _():
    return (
        path("M2 8 H15 L21 2")
        + line((2, 21), (22, 21))
        + small_box(5, 11.5, 4)
        + waves(5, 11.5, 40, radii=(4, 7.5), spread=35)
    )


@icon("surround.svg")
def _():
    out = [dot(12, 12, 1.5)]
    for a in (0, 72, 144, 216, 288):
        x, y = 12 + 8.5 * math.sin(math.radians(a)), 12 - 8.5 * math.cos(math.radians(a))
        out.append(
            group(
                "rotate(%s %s %s)" % (a, n(x), n(y)),
                rect(x - 2.3, y - 1.7, 4.6, 3.4, rx=0.8, fill=True),
            )
        )
    return "".join(out)


@icon("ceiling.svg")
def _():
    return (
        line((2, 4), (22, 4))
        + path("M6 4 A6 6 0 0 0 18 4")
        + line((9, 7), (15, 7))
        + arc(12, 4, 10, 55, 125)
        + arc(12, 4, 14.5, 65, 115)
    )


@icon("amp-rack.svg")
def _():
    out = [rect(3, 2, 18, 20, rx=1.5)]
    for y in (2, 8.66, 15.33):
        out.append(line((3, y + 6.66), (21, y + 6.66)) if y < 15 else "")
        out.append(dot(7, y + 3.33, 1.2))
        out.append(line((11, y + 3.33), (17.5, y + 3.33)))
    return "".join(out)


# ---- output ------------------------------------------------------------------------------------


def svg(label, body):
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" '
        'fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" '
        'stroke-linejoin="round" role="img" aria-label="%s">%s</svg>\n' % (label, body)
    )


def catalogue():
    rows = []
    with open(os.path.join(HERE, "ids.tsv"), encoding="utf-8") as f:
        for row in f:
            if row.startswith("#") or not row.strip():
                continue
            _, name, file = row.rstrip("\n").split("\t")
            rows.append((name, file))
    return rows


def main():
    check = sys.argv[1:] == ["--check"]
    rows = catalogue()
    missing = [f for _, f in rows if f not in D]
    extra = sorted(set(D) - {f for _, f in rows})
    if missing or extra:
        sys.exit("no drawing for %s; drawings for no icon: %s" % (missing, extra))
    stale = []
    for name, file in rows:
        text = svg(name.replace("&", "&amp;"), D[file]())
        target = os.path.join(OUT, file)
        if check:
            with open(target, encoding="utf-8") as f:
                if f.read() != text:
                    stale.append(file)
            continue
        with open(target, "w", encoding="utf-8") as f:
            f.write(text)
    if check:
        if stale:
            sys.exit("not as drawn here: %s" % " ".join(stale))
        print("%d icons as drawn" % len(rows))
    else:
        print("%d icons written to %s" % (len(rows), os.path.normpath(OUT)))


if __name__ == "__main__":
    main()
