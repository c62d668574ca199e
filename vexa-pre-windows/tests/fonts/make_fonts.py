#!/usr/bin/python3
"""Makes the small fonts the Windows text tests load from memory; the .ttf files are checked in, so
the build never needs fontTools (Debian package python3-fonttools). Run from anywhere:

    /usr/bin/python3 vexa-pre-windows/tests/fonts/make_fonts.py

- colour.ttf, family "Sorvane Test Colour": "A" is a colour glyph of two layers side by side, the
  left half red (palette entry 0) and the right half blue (entry 1), each 500 × 700 units;
  "B" is a plain glyph of the same font with no colour layers.
- shapes.ttf, family "Sorvane Test Shapes": "f" "i" form the ligature glyph "f_i" (feature liga);
  "x" always becomes two glyphs (feature ccmp); every advance is 500 units; ascent 800, descent
  200 in every table.
- shadow.ttf, family "DejaVu Sans": one font of a system family whose "a" advances 1234 units, to
  tell an added font from the system's.
"""
import os

from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables import otTables

HERE = os.path.dirname(os.path.abspath(__file__))
FIXED_DATE = 3_786_912_000  # seconds since 1904: 2024-01-01


def box(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    glyph = pen.glyph()
    glyph.recalcBounds(None)
    return glyph


def empty():
    return TTGlyphPen(None).glyph()


def build(path, family, glyphs, cmap, advances, features=None, colr=None):
    order = list(glyphs)
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({name: (advances.get(name, 500), getattr(glyphs[name], "xMin", 0)) for name in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, sTypoLineGap=0, usWinAscent=800, usWinDescent=200,
                sxHeight=500, sCapHeight=700, usWeightClass=400)
    fb.setupPost()
    # A fixed date keeps the files the same from run to run.
    fb.updateHead(created=FIXED_DATE, modified=FIXED_DATE)
    if features:
        addOpenTypeFeaturesFromString(fb.font, features)
    if colr:
        layers, palette = colr
        fb.setupCOLR(layers, version=0)
        fb.setupCPAL([palette])
    fb.save(path)


def colour_font():
    glyphs = {".notdef": empty(), "space": empty(), "A": box(0, 0, 1000, 700), "A.left": box(0, 0, 500, 700),
              "A.right": box(500, 0, 1000, 700), "B": box(100, 0, 900, 700)}
    layers = {"A": [("A.left", 0), ("A.right", 1)]}
    palette = [(1.0, 0.0, 0.0, 1.0), (0.0, 0.0, 1.0, 1.0)]
    build(os.path.join(HERE, "colour.ttf"), "Sorvane Test Colour", glyphs, {0x20: "space", 0x41: "A", 0x42: "B"},
          {"A": 1000, "A.left": 1000, "A.right": 1000, "B": 1000}, colr=(layers, palette))


def shapes_font():
    glyphs = {".notdef": empty(), "space": empty(), "f": box(50, 0, 450, 700), "i": box(200, 0, 300, 500),
              "f_i": box(50, 0, 950, 700), "x": box(50, 0, 450, 500), "x.tail": box(0, -200, 100, 0)}
    features = """
    languagesystem DFLT dflt;
    languagesystem latn dflt;
    feature liga { sub f i by f_i; } liga;
    feature ccmp { sub x by x x.tail; } ccmp;
    """
    build(os.path.join(HERE, "shapes.ttf"), "Sorvane Test Shapes", glyphs,
          {0x20: "space", 0x66: "f", 0x69: "i", 0x78: "x"}, {"f_i": 1000, "x.tail": 100}, features=features)


def shadow_font():
    glyphs = {".notdef": empty(), "space": empty(), "a": box(100, 0, 1100, 500)}
    build(os.path.join(HERE, "shadow.ttf"), "DejaVu Sans", glyphs, {0x20: "space", 0x61: "a"}, {"a": 1234})


if __name__ == "__main__":
    colour_font()
    shapes_font()
    shadow_font()
