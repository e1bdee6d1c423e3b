#!/usr/bin/python3
"""Builds the page's seven-segment display font, family "Halcyne Segments".

Usage: make_font.py OUT.ttf      (needs python3-fontforge)

Every glyph is made of the seven bars of a segment display (a top, b upper
right, c lower right, d bottom, e lower left, f upper left, g middle), plus
square dots for punctuation.  All glyphs share one advance width, so the font
is monospaced.  Lower-case letters map to the same glyphs as the capitals.
Set SOURCE_DATE_EPOCH for fixed time stamps (make-assets.sh does).
"""

import math
import sys

import fontforge
import psMat

OUT = sys.argv[1] if len(sys.argv) > 1 else "digital-7.ttf"

EM = 1000
ASCENT = 800
DESCENT = 200
ADVANCE = 600
SLANT_DEG = 5.0          # a light forward lean, like a display's glass

L, R = 100, 500          # outer left and right edge of the digit cell
B, T = 0, 700            # baseline and top of the digits
TH = 74                  # bar thickness
GAP = 9                  # clearance between neighbouring bars
H = TH / 2.0
M = (B + T) / 2.0        # centre line of the middle bar

# Centre-line corners of the segment frame.
XL, XR = L + H, R - H
YB, YT = B + H, T - H

SEGMENTS = {
    "a": ((XL, YT), (XR, YT)),
    "b": ((XR, M), (XR, YT)),
    "c": ((XR, YB), (XR, M)),
    "d": ((XL, YB), (XR, YB)),
    "e": ((XL, YB), (XL, M)),
    "f": ((XL, M), (XL, YT)),
    "g": ((XL, M), (XR, M)),
}

# What each character lights.  Letters are the usual segment-display stand-ins;
# I, T, M and W use middle stems and K, X, '/', '\\', '%' slanted bars (below),
# where the seven bars alone would be unreadable.
CHARS = {
    "0": "abcdef", "1": "bc", "2": "abdeg", "3": "abcdg", "4": "bcfg",
    "5": "acdfg", "6": "acdefg", "7": "abc", "8": "abcdefg", "9": "abcdfg",
    "A": "abcefg", "B": "cdefg", "C": "adef", "D": "bcdeg", "E": "adefg",
    "F": "aefg", "G": "acdef", "H": "bcefg", "I": "", "J": "bcde",
    "K": "ef", "L": "def", "M": "abcef", "N": "ceg", "O": "abcdef",
    "P": "abefg", "Q": "abcfg", "R": "eg", "S": "acdfg", "T": "a",
    "U": "bcdef", "V": "cde", "W": "bcdef", "X": "", "Y": "bcdfg",
    "Z": "abdeg",
    "-": "g", "_": "d", "=": "dg", "/": "", "\\": "",
    "(": "adef", "[": "adef", ")": "abcd", "]": "abcd",
    "'": "b", '"': "bf", "?": "abeg", "\u00b0": "abfg", "^": "abf",
}

# Extra square dots: (x centre, y centre) for characters that need them.
DOT = TH * 1.05
CX = (L + R) / 2.0
DOTS = {
    ".": [(CX, B + DOT / 2)],
    ",": [(CX, B + DOT / 2)],
    ":": [(CX, B + T * 0.25), (CX, B + T * 0.75)],
    ";": [(CX, B + T * 0.25), (CX, B + T * 0.75)],
    "!": [(XR, B + DOT / 2)],
    "%": [(L + DOT / 2 + 10, T - DOT / 2 - 10), (R - DOT / 2 - 10, B + DOT / 2 + 10)],
}
# '!' uses a shortened upper-right bar above its dot; '%' adds a slash.
CHARS["!"] = "b"
CHARS["%"] = ""


def bar(p0, p1):
    """Hexagonal bar with pointed ends between two centre-line points."""
    (x0, y0), (x1, y1) = p0, p1
    length = math.hypot(x1 - x0, y1 - y0)
    ux, uy = (x1 - x0) / length, (y1 - y0) / length
    px, py = -uy, ux
    s0 = GAP
    s1 = length - GAP

    def at(s, o):
        return (x0 + ux * s + px * o, y0 + uy * s + py * o)

    return [at(s0, 0), at(s0 + H, -H), at(s1 - H, -H), at(s1, 0), at(s1 - H, H), at(s0 + H, H)]


def square(cx, cy, size):
    h = size / 2.0
    return [(cx - h, cy - h), (cx + h, cy - h), (cx + h, cy + h), (cx - h, cy + h)]


def draw(glyph, polys):
    pen = glyph.glyphPen()
    for poly in polys:
        pen.moveTo(tuple(round(v) for v in poly[0]))
        for pt in poly[1:]:
            pen.lineTo(tuple(round(v) for v in pt))
        pen.closePath()
    pen = None


def polys_for(ch):
    polys = []
    for s in CHARS.get(ch, ""):
        polys.append(bar(*SEGMENTS[s]))
    if ch == "!":
        # only the upper part of the right bar, leaving room for the dot
        polys = [bar((XR, B + DOT + 60), (XR, YT))]
    if ch in "IT":
        polys.append(bar((CX, YB - H), (CX, M)))
        polys.append(bar((CX, M), (CX, YT - H if ch == "T" else YT + H)))
    if ch == "K":
        polys.append(bar((XL + H, M), (XR, YT + H * 0.6)))
        polys.append(bar((XL + H, M), (XR, YB - H * 0.6)))
    if ch in "X/%":
        polys.append(bar((XL, YB - H * 0.6), (XR, YT + H * 0.6)))
    if ch in "X\\":
        polys.append(bar((XL, YT + H * 0.6), (XR, YB - H * 0.6)))
    if ch == "M":
        # a middle stem hanging from the top bar
        polys.append(bar((CX, M + H), (CX, YT - H)))
    if ch == "W":
        # a middle stem standing on the bottom bar
        polys.append(bar((CX, YB + H), (CX, M - H)))
    if ch == "+":
        polys = [bar(SEGMENTS["g"][0], SEGMENTS["g"][1]),
                 bar((CX, M + H), (CX, M + 230)), bar((CX, M - 230), (CX, M - H))]
    for (x, y) in DOTS.get(ch, []):
        polys.append(square(x, y, DOT))
    if ch == ",":
        # a short tail under the dot
        polys.append([(CX + DOT / 2, B - 8), (CX + DOT / 2 - 30, B - 120),
                      (CX - DOT / 2 + 4, B - 120), (CX - DOT / 2 + 26, B - 8)])
    if ch == ";":
        polys.append([(CX + DOT / 2, B - 8), (CX + DOT / 2 - 30, B - 120),
                      (CX - DOT / 2 + 4, B - 120), (CX - DOT / 2 + 26, B - 8)])
    return polys


def glyph_name(ch):
    return fontforge.nameFromUnicode(ord(ch))


def main():
    font = fontforge.font()
    font.encoding = "UnicodeBmp"
    font.em = EM
    font.ascent = ASCENT
    font.descent = DESCENT
    font.familyname = "Halcyne Segments"
    font.fontname = "HalcyneSegments-Regular"
    font.fullname = "Halcyne Segments"
    font.weight = "Regular"
    font.version = "1.000"
    font.copyright = "Drawn by a script for the Halcyne plug-in."
    font.italicangle = -SLANT_DEG
    font.appendSFNTName("English (US)", "SubFamily", "Regular")
    font.appendSFNTName("English (US)", "UniqueID", "Halcyne Segments 1.000")

    # metrics: one advance, no line gap
    for attr, val in (("os2_typoascent", ASCENT), ("os2_typodescent", -DESCENT), ("os2_typolinegap", 0),
                      ("os2_winascent", ASCENT), ("os2_windescent", DESCENT),
                      ("hhea_ascent", ASCENT), ("hhea_descent", -DESCENT), ("hhea_linegap", 0)):
        setattr(font, attr, val)
    for attr in ("os2_typoascent_add", "os2_typodescent_add", "os2_winascent_add",
                 "os2_windescent_add", "hhea_ascent_add", "hhea_descent_add"):
        setattr(font, attr, False)
    font.os2_panose = (2, 0, 5, 9, 0, 0, 0, 0, 0, 0)  # Latin text, monospaced
    font.os2_vendor = "HLCY"

    skew = psMat.compose(psMat.skew(math.radians(SLANT_DEG)),
                         psMat.translate(-math.tan(math.radians(SLANT_DEG)) * M, 0))

    notdef = font.createChar(-1, ".notdef")
    draw(notdef, [square(CX, M, 400)])
    inner = notdef.glyphPen(replace=False)
    # hollow box: inner contour drawn the other way round
    pts = [(CX - 140, M - 140), (CX - 140, M + 140), (CX + 140, M + 140), (CX + 140, M - 140)]
    inner.moveTo(tuple(round(v) for v in pts[0]))
    for p in pts[1:]:
        inner.lineTo(tuple(round(v) for v in p))
    inner.closePath()
    inner = None
    notdef.width = ADVANCE

    chars = sorted(set(CHARS) | set(DOTS) | {"+", " "})
    for ch in chars:
        g = font.createChar(ord(ch), glyph_name(ch))
        polys = polys_for(ch)
        if polys:
            draw(g, polys)
            g.removeOverlap()
            g.transform(skew)
        g.width = ADVANCE
        if "A" <= ch <= "Z":
            g.altuni = ((ord(ch.lower()), -1, 0),)
        if ch == " ":
            g.altuni = ((0x00A0, -1, 0),)
        if ch == "-":
            g.altuni = ((0x2212, -1, 0), (0x2013, -1, 0))

    for g in font.glyphs():
        g.correctDirection()
        g.round()

    font.generate(OUT, flags=("opentype", "no-FFTM-table", "omit-instructions"))


if __name__ == "__main__":
    main()
