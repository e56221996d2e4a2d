#!/usr/bin/env python3
"""Writes SWF pages for the page kit's tests from a JSON description (standard library only).

    make_swf.py PAGE.json OUT.swf [--svg OUT.svg]
    make_swf.py --blank OUT.inc      the blank page movie as a C array
    make_swf.py --slide SLIDE.json OUT.xml      an animation file (below)
    make_swf.py --sample OUT.swf [OUT.xml]      a typical converted page and its animation file
    make_swf.py --text-fuzz-seeds DIR [TTF]      seeds of the fonts-and-texts fuzz target

A page:
  {"signature": "FWS" | "CWS", "version": 6, "frame": [xmin, xmax, ymin, ymax] (twips),
   "rate": 12.0, "frame_count": N (default: the ShowFrames), "file_length": N (default: true),
   "truncate": N (bytes cut off the end), "tags": [TAG, ...]}
Tags:
  {"type": "shape", "code": 2 | 22 | 32, "id": N, "bound": [...], "fills": [FILL, ...],
   "lines": [[width, [r, g, b, a]], ...], "records": [RECORD, ...],
   "bits": [NumFillBits, NumLineBits] (forced widths)}
  {"type": "showframe"}   {"type": "end", "body": "hex"}
  {"type": "raw", "code": N, "body": "hex", "long": bool, "length": N (header's length)}
  {"type": "place", "code": 4 | 26, "id": N, "depth": D, "matrix": M, "cxform": CX,
   "name": "s", "ratio": r, "clip_depth": D, "move": bool, "clip_actions": bool}
  {"type": "remove", "depth": D}   {"type": "background", "rgb": [r, g, b]}   {"type": "protect"}
  {"type": "sprite", "id": N, "frame_count": N (default: its ShowFrames), "tags": [TAG, ...]}
Any tag takes "long": true (the 32-bit length form) and "length" (a wrong length).
  {"type": "jpegtables" | "jpeg" (abbreviated) | "jpeg2", "id": N, "file": JPEG,
   "prefix_eoi": bool (FF D8 FF D9 first, as ffmpeg writes)}
  {"type": "jpeg3", "id": N, "file": JPEG, "alpha": v, "alpha_short": n, "jpeg_length": n}
  {"type": "lossless", "code": 20 | 36, "id", "format": 3 | 4 | 5, "width", "height",
   "palette": [[r, g, b(, a)], ...], "colours": n, "pixels": [as stored, one a pixel],
   "short": n (bytes cut before compressing), "corrupt": bool}
  {"type": "font", "code": 10 | 48, "id", "glyphs": [[polygon, ...] a glyph], "codes": [...],
   "name", "wide_offsets", "wide_codes", "layout": {"ascent", "descent", "leading",
   "advances": [...], "kerning": [[a, b, adj]]}, "bad_offset": i, "bad_offset_value": v,
   "code_offset_delta": n}
  {"type": "font", ..., "ttf": PATH, "chars": "abc"}: glyphs of a TrueType font (fontTools)
  {"type": "fontinfo", "id", "name", "codes": [...], "wide_codes": bool, "flags": byte}
  {"type": "text", "code": 11 | 33, "id", "bound", "matrix", "glyph_bits", "advance_bits",
   "records": [{"font", "height", "color", "x", "y", "glyphs": [[index, advance], ...],
                "no_style": bool (a bare glyph run, no style byte)}]}
  {"type": "marker", "id": N, "depth": D}: N placed as the page converter's marker layer
"nested_sprites": N puts a DefineSprite nested N deep first (ids from "nested_first_id", 100).
SLIDE: {"type": transition name (none: no attribute), "conf": bool (under conf/module/docpage),
  "effects": [{"clip", "trigger", "type", "direction", "speed", "exit": bool}],
  "invisible": [names hidden at load]}
CX: {"mult": [r, g, b, a] (raw terms; the kit divides them by 255), "add": [r, g, b, a]}.
FILL: {"solid": [r, g, b, a]}, {"linear" | "radial": {"matrix": M, "stops": [[ratio, rgba]]}},
  {"bitmap": {"id": N, "matrix": M, "clipped": bool}}, {"kind": N} (a type byte alone).
M: {"scale": [sx, sy], "rotate": [r0, r1], "translate": [tx, ty]}.
RECORD: {"style": {"move": [x, y], "fill0": i, "fill1": i, "line": i,
                   "new_styles": {"fills": [...], "lines": [...]}}}
  {"l": [dx, dy]} straight edge   {"c": [cdx, cdy, adx, ady]} curved edge
  {"path": {"fill0": i, "fill1": i, "line": i, "points": [[x, y], ...]}} absolute, closed:
  a style record then straight edges ("curves": [[cx, cy, x, y], ...] follow the points).
"""
import json
import os
import struct
import sys
import zlib
from xml.sax.saxutils import escape

# The page converter's marker layer: a 32-character name the page player hides at load.
MARKER_LAYER = '__morvex_page_converter_marker__'
assert len(MARKER_LAYER) == 32


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.nbits = 0

    def ubits(self, value, n):
        for i in range(n - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.nbits += 1
            if self.nbits == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.nbits = 0

    def sbits(self, value, n):
        self.ubits(value & ((1 << n) - 1), n)

    def align(self):
        if self.nbits:
            self.ubits(0, 8 - self.nbits)

    def bytes(self, data):
        self.align()
        self.out += data

    def u8(self, v):
        self.bytes(struct.pack('<B', v))

    def u16(self, v):
        self.bytes(struct.pack('<H', v))

    def getvalue(self):
        self.align()
        return bytes(self.out)


def sbits_needed(*values):
    n = 1
    for v in values:
        v = int(v)
        while not (-(1 << (n - 1)) <= v < (1 << (n - 1))):
            n += 1
    return n


def write_rect(w, r):
    r = [int(v) for v in r]
    n = sbits_needed(*r)
    w.align()
    w.ubits(n, 5)
    for v in r:
        w.sbits(v, n)
    w.align()


def write_matrix(w, m):
    m = m or {}
    w.align()
    for key in ('scale', 'rotate'):  # each: a flag, then a width and two 16.16 values
        if key in m:
            a, b = [int(round(v * 65536)) for v in m[key]]
            n = sbits_needed(a, b)
            w.ubits(1, 1)
            w.ubits(n, 5)
            w.sbits(a, n)
            w.sbits(b, n)
        else:
            w.ubits(0, 1)
    tx, ty = [int(v) for v in m.get('translate', [0, 0])]
    if tx or ty:
        n = sbits_needed(tx, ty)
        w.ubits(n, 5)
        w.sbits(tx, n)
        w.sbits(ty, n)
    else:
        w.ubits(0, 5)
    w.align()


def write_color(w, c, code):
    c = list(c) + [255] * (4 - len(c))
    w.bytes(bytes(c[:3]))
    if code > 22:
        w.u8(c[3])


def write_fill(w, f, code):
    if 'solid' in f:
        w.u8(0x00)
        write_color(w, f['solid'], code)
    elif 'linear' in f or 'radial' in f:
        g = f.get('linear') or f.get('radial')
        w.u8(0x10 if 'linear' in f else 0x12)
        write_matrix(w, g.get('matrix'))
        w.u8(len(g['stops']))
        for ratio, color in g['stops']:
            w.u8(ratio)
            write_color(w, color, code)
    elif 'bitmap' in f:
        b = f['bitmap']
        w.u8(0x41 if b.get('clipped') else 0x40)
        w.u16(b['id'])
        write_matrix(w, b.get('matrix'))
    else:
        w.u8(f['kind'])


def write_styles(w, fills, lines, code):
    w.align()
    if len(fills) >= 255 and code > 2:
        w.u8(255)
        w.u16(len(fills))
    else:
        w.u8(len(fills))
    for f in fills:
        write_fill(w, f, code)
    if len(lines) >= 255:
        w.u8(255)
        w.u16(len(lines))
    else:
        w.u8(len(lines))
    for width, color in lines:
        w.u16(width)
        write_color(w, color, code)


def nbits_unsigned(v):
    n = 0
    while v >> n:
        n += 1
    return max(n, 1)


def expand_records(records):
    """Absolute paths become style records and edges; the pen is tracked for deltas."""
    out = []
    pen = [0, 0]
    for r in records:
        if 'path' in r:
            p = r['path']
            pts = p['points']
            style = {'move': pts[0]}
            for k in ('fill0', 'fill1', 'line'):
                if k in p:
                    style[k] = p[k]
            out.append({'style': style})
            pen = list(pts[0])
            for x, y in pts[1:] + [pts[0]] if p.get('close', True) else pts[1:]:
                out.append({'l': [x - pen[0], y - pen[1]]})
                pen = [x, y]
            for cx, cy, x, y in p.get('curves', []):
                out.append({'c': [cx - pen[0], cy - pen[1], x - cx, y - cy]})
                pen = [x, y]
        else:
            out.append(r)
            if 'style' in r and 'move' in r['style']:
                pen = list(r['style']['move'])
            elif 'l' in r:
                pen = [pen[0] + r['l'][0], pen[1] + r['l'][1]]
            elif 'c' in r:
                c = r['c']
                pen = [pen[0] + c[0] + c[2], pen[1] + c[1] + c[3]]
    return out


def write_shape_records(w, records, nfills, nlines, code, bits=None, inline=False):
    nfb = nbits_unsigned(nfills) if nfills else 0
    nlb = nbits_unsigned(nlines) if nlines else 0
    # Indices past the arrays (a knob) need their own width.
    for r in records:
        s = r.get('style', {})
        if 'fill0' in s or 'fill1' in s:
            nfb = max(nfb, nbits_unsigned(max(s.get('fill0', 0), s.get('fill1', 0))))
        if 'line' in s:
            nlb = max(nlb, nbits_unsigned(s['line']))
    if bits is not None:  # widths forced (0: the index bits are not written)
        nfb, nlb = bits
    if not inline:
        w.ubits(nfb, 4)
        w.ubits(nlb, 4)
    for r in records:
        if 'style' in r:
            s = r['style']
            w.ubits(0, 1)
            flags = (('move' in s) << 0 | ('fill0' in s) << 1 | ('fill1' in s) << 2 |
                     ('line' in s) << 3 | ('new_styles' in s) << 4)
            w.ubits(flags, 5)
            if 'move' in s:
                x, y = [int(v) for v in s['move']]
                n = sbits_needed(x, y)
                w.ubits(n, 5)
                w.sbits(x, n)
                w.sbits(y, n)
            if 'fill0' in s and nfb:
                w.ubits(s['fill0'], nfb)
            if 'fill1' in s and nfb:
                w.ubits(s['fill1'], nfb)
            if 'line' in s and nlb:
                w.ubits(s['line'], nlb)
            if 'new_styles' in s:
                ns = s['new_styles']
                fills, lines = ns.get('fills', []), ns.get('lines', [])
                write_styles(w, fills, lines, code)
                nfb = nbits_unsigned(len(fills)) if fills else 0
                nlb = nbits_unsigned(len(lines)) if lines else 0
                w.ubits(nfb, 4)
                w.ubits(nlb, 4)
        elif 'l' in r:
            dx, dy = [int(v) for v in r['l']]
            if sbits_needed(dx, dy) > 17:  # an edge's deltas have at most 17 bits: split it
                half = {'l': [dx // 2, dy // 2]}
                write_shape_records(w, [half, {'l': [dx - dx // 2, dy - dy // 2]}], 0, 0, code,
                                    inline=True)
                continue
            n = max(sbits_needed(dx, dy), 2)
            w.ubits(1, 1)
            w.ubits(1, 1)
            w.ubits(n - 2, 4)
            if dx and dy:
                w.ubits(1, 1)
                w.sbits(dx, n)
                w.sbits(dy, n)
            elif dx == 0:
                w.ubits(0, 1)
                w.ubits(1, 1)
                w.sbits(dy, n)
            else:
                w.ubits(0, 1)
                w.ubits(0, 1)
                w.sbits(dx, n)
        elif 'c' in r:
            v = [int(x) for x in r['c']]
            n = max(sbits_needed(*v), 2)
            w.ubits(1, 1)
            w.ubits(0, 1)
            w.ubits(n - 2, 4)
            for x in v:
                w.sbits(x, n)
    if not inline:
        w.ubits(0, 6)  # end record
        w.align()


def shape_body(t):
    code = t.get('code', 2)
    w = BitWriter()
    w.u16(t['id'])
    write_rect(w, t.get('bound', [0, 0, 0, 0]))
    fills = t.get('fills', [])
    lines = t.get('lines', [])
    write_styles(w, fills, lines, code)
    write_shape_records(w, expand_records(t.get('records', [])), len(fills), len(lines), code,
                        t.get('bits'))
    return code, w.getvalue()


def write_cxform(w, c, alpha):
    """CXFORM (alpha False) or CXFORMWITHALPHA: {"mult": [r, g, b, a], "add": [...]}"""
    n_terms = 4 if alpha else 3
    mult = [int(v) for v in c.get('mult', [])][:n_terms]
    add = [int(v) for v in c.get('add', [])][:n_terms]
    w.align()
    w.ubits(1 if add else 0, 1)
    w.ubits(1 if mult else 0, 1)
    n = sbits_needed(*(mult + add)) if (mult or add) else 1
    w.ubits(n, 4)
    for v in mult:
        w.sbits(v, n)
    for v in add:
        w.sbits(v, n)
    w.align()


def place_body(t):
    w = BitWriter()
    if t.get('code', 26) == 4:
        w.u16(t['id'])
        w.u16(t['depth'])
        write_matrix(w, t.get('matrix'))
        if 'cxform' in t:
            write_cxform(w, t['cxform'], False)
        return 4, w.getvalue()
    flags = [bool(t.get('clip_actions')), 'clip_depth' in t, 'name' in t, 'ratio' in t,
             'cxform' in t, 'matrix' in t, 'id' in t, bool(t.get('move'))]
    for f in flags:
        w.ubits(int(f), 1)
    w.u16(t['depth'])
    if 'id' in t:
        w.u16(t['id'])
    if 'matrix' in t:
        write_matrix(w, t['matrix'])
    if 'cxform' in t:
        write_cxform(w, t['cxform'], True)
    if 'ratio' in t:
        w.u16(int(round(t['ratio'] * 65535)))
    if 'name' in t:
        w.bytes(t['name'].encode() + b'\0')
    if 'clip_depth' in t:
        w.u16(t['clip_depth'])
    if t.get('clip_actions'):
        w.bytes(b'\0\0\0\0\0\0')  # reserved, all-event flags, end: skipped by the reader
    return 26, w.getvalue()


def jpeg_split(data):
    """A JPEG's tables (SOI, DQT, DHT, EOI) and the abbreviated rest (SOI, frame, scan, EOI)."""
    assert data[:2] == b'\xff\xd8'
    tables, image, i = bytearray(b'\xff\xd8'), bytearray(b'\xff\xd8'), 2
    while i < len(data):
        marker = data[i + 1]
        seg_len = struct.unpack('>H', data[i + 2:i + 4])[0]
        seg = data[i:i + 2 + seg_len]
        if marker in (0xDB, 0xC4):
            tables += seg
        elif marker == 0xDA:
            image += data[i:]
            break
        elif not 0xE0 <= marker <= 0xEF:
            image += seg
        i += 2 + seg_len
    return bytes(tables + b'\xff\xd9'), bytes(image)


def jpeg_size(data):
    i = 2
    while i < len(data):
        marker = data[i + 1]
        seg_len = struct.unpack('>H', data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack('>HH', data[i + 5:i + 9])
            return w, h
        i += 2 + seg_len
    raise ValueError('no frame header')


def lossless_body(t):
    """DefineBitsLossless(2): pixels as stored (indices, 16-bit values or 4-byte tuples)."""
    fmt, w, h = t['format'], t['width'], t['height']
    bpp = {3: 1, 4: 2, 5: 4}.get(fmt, 1)
    pitch = (w * bpp + 3) & ~3
    raw = bytearray()
    if fmt == 3:
        for c in t.get('palette', []):
            raw += bytes(c)
    px = t.get('pixels', [])
    huge = w * h > 1 << 22  # a size knob: a few bytes stand for the rows
    for y in range(0 if huge else h):
        row = bytearray()
        for x in range(w):
            k = y * w + x
            v = px[k] if k < len(px) else 0
            if bpp == 1:
                row.append(v)
            elif bpp == 2:
                row += struct.pack('<H', v)
            else:
                row += bytes(v)
        raw += row + bytes(pitch - len(row))
    if huge:
        raw += bytes(64)
    if t.get('short'):
        raw = raw[:len(raw) - t['short']]
    comp = bytearray(zlib.compress(bytes(raw)))
    if t.get('corrupt'):
        comp[len(comp) // 2] ^= 0xFF
    body = struct.pack('<HBHH', t['id'], fmt, w, h)
    if fmt == 3:
        body += bytes([max(0, t.get('colours', len(t.get('palette', []))) - 1)])
    return body + bytes(comp)


def ttf_glyph_records(ttf_path, chars):
    """Each char's outline from a TrueType font (fontTools), scaled to the 1024 EM, y down."""
    from fontTools.pens.basePen import BasePen
    from fontTools.ttLib import TTFont
    tt = TTFont(ttf_path)
    glyph_set = tt.getGlyphSet()
    scale = 1024.0 / tt['head'].unitsPerEm
    cmap = tt.getBestCmap()

    class Pen(BasePen):
        def __init__(self):
            super().__init__(glyph_set)
            self.records, self.pen, self.start = [], (0, 0), (0, 0)

        def _p(self, pt):
            return int(round(pt[0] * scale)), int(round(-pt[1] * scale))

        def _moveTo(self, pt):
            self.start = self.pen = self._p(pt)
            self.records.append({'style': {'move': list(self.pen), 'fill1': 1}})

        def _lineTo(self, pt):
            x, y = self._p(pt)
            if (x, y) != self.pen:
                self.records.append({'l': [x - self.pen[0], y - self.pen[1]]})
            self.pen = (x, y)

        def _qCurveToOne(self, c, pt):
            cx, cy = self._p(c)
            x, y = self._p(pt)
            self.records.append({'c': [cx - self.pen[0], cy - self.pen[1], x - cx, y - cy]})
            self.pen = (x, y)

        def _curveToOne(self, c1, c2, pt):  # TrueType outlines have none
            self._lineTo(pt)

        def _closePath(self):
            self._lineTo((self.start[0] / scale, -self.start[1] / scale))

    out = []
    for ch in chars:
        pen = Pen()
        glyph_set[cmap[ord(ch)]].draw(pen)
        out.append(pen.records)
    return out


def glyph_shape_records(records, code):
    w = BitWriter()
    write_shape_records(w, records, 1, 0, code)
    return w.getvalue()


def glyph_shape(polys, code):
    """One glyph: closed polygons (glyph units, 1024 the EM) filled with style 1, no styles."""
    w = BitWriter()
    records = [{'path': {'fill1': 1, 'points': pts}} for pts in polys]
    write_shape_records(w, expand_records(records), 1, 0, code)
    return w.getvalue()


def font_body(t):
    code = t.get('code', 48)
    shape_code = 22 if code == 48 else 2
    if 'ttf' in t:
        glyphs = [glyph_shape_records(r, shape_code) for r in ttf_glyph_records(t['ttf'], t['chars'])]
        t.setdefault('codes', [ord(c) for c in t['chars']])
    else:
        glyphs = [glyph_shape(g, shape_code) for g in t.get('glyphs', [])]
    n = len(glyphs)
    wide_codes = t.get('wide_codes', False)
    codes = t.get('codes', list(range(65, 65 + n)))
    code_bytes = b''.join(struct.pack('<H' if wide_codes else '<B', c) for c in codes)
    if code == 10:
        offsets, pos = [], 2 * n
        for g in glyphs:
            offsets.append(pos)
            pos += len(g)
        if 'bad_offset' in t:
            offsets[t['bad_offset']] = 0
        return struct.pack('<H', t['id']) + b''.join(struct.pack('<H', o) for o in offsets) + \
            b''.join(glyphs)
    wide = t.get('wide_offsets', False)
    fmt = '<I' if wide else '<H'
    table = (n + 1) * (4 if wide else 2)
    offsets, pos = [], table
    for g in glyphs:
        offsets.append(pos)
        pos += len(g)
    code_offset = pos + t.get('code_offset_delta', 0)
    if 'bad_offset' in t:
        offsets[t['bad_offset']] = t.get('bad_offset_value', 0)
    layout = t.get('layout')
    flags = ((1 if layout else 0) << 7 | (1 if wide else 0) << 3 | (1 if wide_codes else 0) << 2)
    name = t.get('name', 'box').encode()
    body = struct.pack('<HBBB', t['id'], flags, 0, len(name)) + name + struct.pack('<H', n)
    body += b''.join(struct.pack(fmt, o) for o in offsets) + struct.pack(fmt, code_offset)
    body += b''.join(glyphs) + code_bytes
    if layout:
        body += struct.pack('<hhh', layout.get('ascent', 0), layout.get('descent', 0),
                            layout.get('leading', 0))
        body += b''.join(struct.pack('<h', a) for a in layout.get('advances', [0] * n))
        w = BitWriter()
        for _ in range(n):
            write_rect(w, [0, 0, 0, 0])
        body += w.getvalue()
        kerning = layout.get('kerning', [])
        body += struct.pack('<H', len(kerning))
        for a, b, adj in kerning:
            body += struct.pack('<HHh' if wide_codes else '<BBh', a, b, adj)
    return body


def fontinfo_body(t):
    name = t.get('name', 'box').encode()
    flags = t.get('flags', 0x01 if t.get('wide_codes', False) else 0)
    wide_codes = bool(flags & 0x01)
    body = struct.pack('<HB', t['id'], len(name)) + name + bytes([flags])
    return body + b''.join(struct.pack('<H' if wide_codes else '<B', c) for c in t['codes'])


def text_body(t):
    code = t.get('code', 11)
    records = t.get('records', [])
    all_glyphs = [g for r in records for g in r.get('glyphs', [])]
    gbits = t.get('glyph_bits', nbits_unsigned(max([g[0] for g in all_glyphs] + [1])))
    abits = t.get('advance_bits', sbits_needed(*([g[1] for g in all_glyphs] + [0])))
    w = BitWriter()
    w.u16(t['id'])
    write_rect(w, t.get('bound', [0, 0, 0, 0]))
    write_matrix(w, t.get('matrix'))
    w.u8(gbits)
    w.u8(abits)
    for r in records:
        has = {k: k in r for k in ('font', 'color', 'x', 'y')}
        if not r.get('no_style', False):  # every SWF text record starts with its style byte
            w.u8(0x80 | has['font'] << 3 | has['color'] << 2 | has['y'] << 1 | has['x'])
            if has['font']:
                w.u16(r['font'])
            if has['color']:
                write_color(w, r['color'], 33 if code == 33 else 11)
            if has['x']:
                w.bytes(struct.pack('<h', r['x']))
            if has['y']:
                w.bytes(struct.pack('<h', r['y']))
            if has['font']:
                w.u16(r.get('height', 240))
        glyphs = r.get('glyphs', [])
        if glyphs:
            w.u8(len(glyphs))
            for index, advance in glyphs:
                w.ubits(index, min(gbits, 32))
                w.sbits(advance, min(abits, 32))
            w.align()
    w.u8(0)
    return code, w.getvalue()


def bitmap_tag(t):
    kind = t['type']
    data = open(t['file'], 'rb').read() if 'file' in t else b''
    if kind == 'jpegtables':
        return 8, jpeg_split(data)[0]
    if kind == 'jpeg':
        return 6, struct.pack('<H', t['id']) + jpeg_split(data)[1]
    if kind == 'jpeg2':
        prefix = b'\xff\xd8\xff\xd9' if t.get('prefix_eoi') else b''
        return 21, struct.pack('<H', t['id']) + prefix + data
    if kind == 'jpeg3':
        w, h = jpeg_size(data)
        alpha = bytes([t.get('alpha', 255)]) * (w * h - t.get('alpha_short', 0))
        length = t.get('jpeg_length', len(data))
        return 35, struct.pack('<HI', t['id'], length) + data + zlib.compress(alpha)
    return t.get('code', 20), lossless_body(t)


def tags_bytes(tags):
    """The tags' bytes and the number of ShowFrames among them."""
    out = bytearray()
    frames = 0
    for t in tags:
        kind = t['type']
        if kind == 'shape':
            code, body = shape_body(t)
        elif kind == 'showframe':
            code, body = 1, b''
            frames += 1
        elif kind == 'end':
            code, body = 0, bytes.fromhex(t.get('body', ''))
        elif kind == 'place':
            code, body = place_body(t)
        elif kind == 'marker':
            code, body = place_body({'id': t['id'], 'depth': t['depth'], 'name': MARKER_LAYER})
        elif kind == 'remove':
            code, body = 28, struct.pack('<H', t['depth'])
        elif kind == 'background':
            code, body = 9, bytes(t['rgb'])
        elif kind == 'protect':
            code, body = 24, b''
        elif kind in ('jpegtables', 'jpeg', 'jpeg2', 'jpeg3', 'lossless'):
            code, body = bitmap_tag(t)
        elif kind == 'font':
            code, body = t.get('code', 48), font_body(t)
        elif kind == 'fontinfo':
            code, body = 13, fontinfo_body(t)
        elif kind == 'text':
            code, body = text_body(t)
        elif kind == 'sprite':
            inner, inner_frames = tags_bytes(t.get('tags', []))
            code = 39
            body = struct.pack('<HH', t['id'], t.get('frame_count', inner_frames)) + inner
        else:
            code, body = t['code'], bytes.fromhex(t.get('body', ''))
        out += tag_bytes(code, body, t.get('long', False), t.get('length'))
    return bytes(out), frames


def nested_sprites(depth, first_id=1):
    """A DefineSprite holding a DefineSprite ... depth levels deep (a fault knob)."""
    t = {'type': 'sprite', 'id': first_id + depth - 1, 'frame_count': 1,
         'tags': [{'type': 'showframe'}, {'type': 'end'}]}
    for i in range(depth - 2, -1, -1):
        t = {'type': 'sprite', 'id': first_id + i, 'frame_count': 1,
             'tags': [t, {'type': 'showframe'}, {'type': 'end'}]}
    return t


def tag_bytes(code, body, long_form=False, length=None):
    n = len(body) if length is None else length
    if long_form or n >= 0x3F or length is not None and length > 0x3E:
        return struct.pack('<HI', (code << 6) | 0x3F, n & 0xFFFFFFFF) + body
    return struct.pack('<H', (code << 6) | n) + body


def build(page):
    page_tags = list(page.get('tags', []))
    if 'nested_sprites' in page:
        page_tags.insert(0, nested_sprites(page['nested_sprites'], page.get('nested_first_id', 100)))
    tags, frames = tags_bytes(page_tags)
    w = BitWriter()
    write_rect(w, page.get('frame', [0, 6400, 0, 4800]))
    w.u16(int(round(page.get('rate', 12.0) * 256)) & 0xFFFF)
    w.u16(page.get('frame_count', frames))
    rest = w.getvalue() + bytes(tags)
    signature = page.get('signature', 'FWS')
    length = page.get('file_length', 8 + len(rest))
    if signature == 'CWS':
        rest = zlib.compress(rest)
    data = signature.encode() + bytes([page.get('version', 6)]) + struct.pack('<I', length) + rest
    cut = page.get('truncate', 0)
    return data[:len(data) - cut] if cut else data


def svg_twin(page):
    """Filled paths of each shape at identity, lines stroked: a loose visual reference."""
    x0, x1, y0, y1 = page.get('frame', [0, 6400, 0, 4800])
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%g" height="%g" '
             'viewBox="%g %g %g %g">' % ((x1 - x0) / 20, (y1 - y0) / 20, x0, y0, x1 - x0, y1 - y0)]
    for t in page.get('tags', []):
        if t['type'] != 'shape':
            continue
        fills, lines = t.get('fills', []), t.get('lines', [])
        for r in t.get('records', []):
            if 'path' not in r:
                continue
            p = r['path']
            d = 'M %g %g ' % tuple(p['points'][0])
            d += ' '.join('L %g %g' % tuple(q) for q in p['points'][1:])
            d += ''.join(' Q %g %g %g %g' % tuple(c) for c in p.get('curves', []))
            if p.get('close', True):
                d += ' Z'
            fi = p.get('fill1') or p.get('fill0') or 0
            fill = 'none'
            if 0 < fi <= len(fills) and 'solid' in fills[fi - 1]:
                c = list(fills[fi - 1]['solid']) + [255]
                fill = 'rgba(%d,%d,%d,%g)' % (c[0], c[1], c[2], c[3] / 255)
            stroke = ''
            li = p.get('line', 0)
            if 0 < li <= len(lines):
                width, c = lines[li - 1]
                c = list(c) + [255]
                stroke = ' stroke="rgb(%d,%d,%d)" stroke-width="%g"' % (c[0], c[1], c[2],
                                                                        max(width, 20))
            parts.append('<path d="%s" fill="%s" fill-rule="evenodd"%s/>' % (d, fill, stroke))
    parts.append('</svg>')
    return '\n'.join(parts) + '\n'


def blank_page_movie():
    """The blank page movie: CWS 9, seven tags, a 32 x 24 baseline JPEG that cjpeg makes."""
    import subprocess
    w, h = 32, 24
    ppm = b'P6\n%d %d\n255\n' % (w, h) + bytes(
        v for y in range(h) for x in range(w) for v in (255, 255, 255))
    jpeg = subprocess.run(['cjpeg', '-baseline', '-quality', '75'], input=ppm,
                          stdout=subprocess.PIPE, check=True).stdout
    page = {'signature': 'CWS', 'version': 9, 'frame': [0, 256, 0, 192], 'rate': 0.25,
            'frame_count': 1, 'tags': [
                {'type': 'raw', 'code': 69, 'body': '08000000'},
                {'type': 'background', 'rgb': [255, 255, 255]},
                {'type': 'raw', 'code': 21, 'body': ('0100' + jpeg.hex())},
                {'type': 'shape', 'code': 32, 'id': 2, 'bound': [0, 256, 0, 192],
                 'fills': [{'bitmap': {'id': 1, 'matrix': {'scale': [8, 8]}}}],
                 'records': [{'path': {'fill1': 1,
                                       'points': [[0, 0], [256, 0], [256, 192], [0, 192]]}}]},
                {'type': 'place', 'id': 2, 'depth': 1, 'matrix': {}},
                {'type': 'showframe'}, {'type': 'end'}]}
    return build(page)


def slide_xml(s):
    """The animation file of SLIDE."""
    parts = []
    for e in s.get('effects', []):
        body = '<MovieClip>%s</MovieClip>' % escape(e['clip'])
        for key, tag in (('trigger', 'Trigger'), ('type', 'Type'), ('direction', 'Direction'),
                         ('speed', 'Speed')):
            if key in e:
                body += '<%s>%s</%s>' % (tag, escape(e[key]), tag)
        if 'exit' in e:
            body += '<IsExit>%s</IsExit>' % ('true' if e['exit'] else 'false')
        parts.append('<Effect>%s</Effect>' % body)
    invisible = ''.join('<MovieClip>%s</MovieClip>' % escape(n) for n in s.get('invisible', []))
    attr = ' type="%s"' % escape(s['type'], {'"': '&quot;'}) if 'type' in s else ''
    slide = '<slide%s><animations>%s</animations>%s</slide>' % (
        attr, ''.join(parts), '<InvisibleWhenLoad>%s</InvisibleWhenLoad>' % invisible
        if invisible else '')
    if s.get('conf'):
        slide = '<conf><module><docpage>%s</docpage></module></conf>' % slide
    return '<?xml version="1.0" encoding="utf-8"?>\n' + slide + '\n'


def box_font(font_id, n=3):
    """Glyph i: a box of 512 units on the baseline, i x 64 units wider; codes from "A"."""
    return {'type': 'font', 'code': 48, 'id': font_id, 'name': 'box%d' % font_id,
            'glyphs': [[[[0, 0], [512 + 64 * i, 0], [512 + 64 * i, -512], [0, -512]]]
                       for i in range(n)],
            'layout': {'ascent': 900, 'descent': 200, 'leading': 0,
                       'advances': [600 + 64 * i for i in range(n)]}}


def sample_page(jpeg_path):
    """A typical converted page, 640 x 480: a title (text in a named sprite "title"), a JPEG
    picture in the sprite "photo", a bar chart of shapes in the sprite "chart", and the
    marker layer."""
    def rect(shape_id, x0, y0, x1, y1, rgba):
        return {'type': 'shape', 'code': 32, 'id': shape_id, 'bound': [x0, x1, y0, y1],
                'fills': [{'solid': rgba}],
                'records': [{'path': {'fill1': 1,
                                      'points': [[x0, y0], [x1, y0], [x1, y1], [x0, y1]]}}]}
    glyphs = [[i % 3, 600 + 64 * (i % 3)] for i in range(12)]
    tags = [
        {'type': 'background', 'rgb': [255, 255, 255]},
        box_font(1), box_font(2, 2),
        rect(10, 600, 500, 12200, 1900, [40, 70, 160, 255]),
        {'type': 'text', 'code': 11, 'id': 11, 'bound': [0, 10000, -900, 300],
         'records': [{'font': 1, 'height': 600, 'color': [255, 255, 255], 'x': 1000,
                      'y': 1500, 'glyphs': glyphs},
                     {'font': 2, 'height': 300, 'color': [250, 220, 60], 'x': 1000,
                      'y': 1800, 'glyphs': [[i % 2, 660] for i in range(16)]}]},
        {'type': 'sprite', 'id': 12, 'tags': [{'type': 'place', 'id': 10, 'depth': 1},
                                               {'type': 'place', 'id': 11, 'depth': 2},
                                               {'type': 'showframe'}, {'type': 'end'}]},
        {'type': 'jpeg2', 'id': 20, 'file': jpeg_path},
        {'type': 'shape', 'code': 32, 'id': 21, 'bound': [600, 6600, 2400, 8400],
         'fills': [{'bitmap': {'id': 20, 'clipped': True,
                               'matrix': {'scale': [20, 20], 'translate': [600, 2400]}}}],
         'records': [{'path': {'fill1': 1, 'points': [[600, 2400], [6600, 2400],
                                                      [6600, 8400], [600, 8400]]}}]},
        {'type': 'sprite', 'id': 22, 'tags': [{'type': 'place', 'id': 21, 'depth': 1},
                                               {'type': 'showframe'}, {'type': 'end'}]},
    ]
    bars = []
    for i in range(48):
        x = 7000 + i * 110
        h = 400 + (i * 137) % 4800
        tags.append(rect(30 + i, x, 8400 - h, x + 90, 8400,
                         [(60 * i) % 256, 160, (255 - 5 * i) % 256, 255]))
        bars.append({'type': 'place', 'id': 30 + i, 'depth': i + 1})
    tags += [
        rect(80, 7000, 8500, 12300, 8560, [20, 20, 20, 255]),
        {'type': 'sprite', 'id': 81, 'tags': bars + [{'type': 'place', 'id': 80, 'depth': 60},
                                                     {'type': 'showframe'}, {'type': 'end'}]},
        rect(90, 0, 9200, 12800, 9600, [255, 0, 255, 255]),
        {'type': 'place', 'id': 12, 'depth': 1, 'name': 'title'},
        {'type': 'place', 'id': 22, 'depth': 2, 'name': 'photo'},
        {'type': 'place', 'id': 81, 'depth': 3, 'name': 'chart'},
        {'type': 'marker', 'id': 90, 'depth': 4},
        {'type': 'showframe'}, {'type': 'end'},
    ]
    return {'version': 8, 'frame': [0, 12800, 0, 9600], 'rate': 12.0, 'tags': tags}


SAMPLE_SLIDE = {
    'type': 'Wedge',
    'effects': [
        {'clip': 'title', 'trigger': 'OnClick', 'type': 'Fly', 'direction': 'Left',
         'speed': 'Fast', 'exit': False},
        {'clip': 'photo', 'trigger': 'OnClick', 'type': 'Dissolve'},
        {'clip': 'chart', 'trigger': 'OnClick', 'type': 'Strips', 'direction': 'RightDown'},
        {'clip': 'photo', 'trigger': 'OnClick', 'type': 'Box', 'direction': 'In', 'exit': True},
    ],
    'invisible': ['title', 'photo', 'chart'],
}


def sample_jpeg(width=300, height=300):
    """A JPEG of colour bands that cjpeg makes from a PPM written here."""
    import subprocess
    ppm = b'P6\n%d %d\n255\n' % (width, height) + bytes(
        v for y in range(height) for x in range(width)
        for v in ((x * 255) // width, (y * 255) // height, 255 - ((x + y) * 255) // (width + height)))
    return subprocess.run(['cjpeg', '-baseline', '-quality', '85'], input=ppm,
                          stdout=subprocess.PIPE, check=True).stdout


def c_array(name, data):
    lines = ['// Made by tools/make_swf.py --blank; a test makes it again and compares.',
             'const unsigned char %s[] = {' % name]
    for i in range(0, len(data), 12):
        lines.append('    ' + ' '.join('0x%02x,' % b for b in data[i:i + 12]))
    lines.append('};')
    return '\n'.join(lines) + '\n'


def text_fuzz_seeds(out_dir, ttf=None):
    """Seeds of pages_text_fuzz: a flags byte (1 DefineFont2, 2 DefineFontInfo follows,
    4 DefineText2), the font's and the info's body lengths (u16), then the three bodies."""
    def text(code, height, glyphs):
        return {'id': 5, 'code': code, 'bound': [0, 6000, -600, 200],
                'records': [{'font': 1, 'height': height, 'color': [20, 30, 200, 128],
                             'x': 100, 'y': 600, 'glyphs': glyphs[:2]},
                            {'color': [200, 0, 0], 'glyphs': glyphs[2:]}]}
    boxes = [[0, 600], [1, 664], [2, 728], [1, 664]]
    box10 = dict(box_font(1), code=10)
    del box10['layout']
    seeds = [(1, box_font(1), None, text(11, 240, boxes)),
             (1 | 4, dict(box_font(1), wide_offsets=True, wide_codes=True), None,
              text(33, 2400, boxes)),
             (2, box10, {'id': 1, 'codes': [65, 66, 67], 'flags': 0x21}, text(11, 400, boxes))]
    try:
        import fontTools  # noqa: F401 (the outline seed needs it)
    except ImportError:
        ttf = None
    if ttf and os.path.exists(ttf):
        seeds.append((1 | 4, {'code': 48, 'id': 1, 'ttf': ttf, 'chars': 'Rag'}, None,
                      text(33, 800, [[0, 700], [1, 600], [2, 640]])))
    os.makedirs(out_dir, exist_ok=True)
    for n, (flags, font, info, txt) in enumerate(seeds):
        fb = font_body(font)
        ib = fontinfo_body(info) if info else b''
        tb = text_body(txt)[1]
        with open(os.path.join(out_dir, 'seed%d' % n), 'wb') as f:
            f.write(struct.pack('<BHH', flags, len(fb), len(ib)) + fb + ib + tb)


def main(argv):
    if len(argv) in (3, 4) and argv[1] == '--text-fuzz-seeds':
        text_fuzz_seeds(argv[2], argv[3] if len(argv) == 4 else None)
        return 0
    if len(argv) == 3 and argv[1] == '--blank':
        with open(argv[2], 'w') as f:
            f.write(c_array('g_BlankSwf', blank_page_movie()))
        return 0
    if len(argv) == 4 and argv[1] == '--slide':
        with open(argv[2]) as f:
            slide = json.load(f)
        with open(argv[3], 'w') as f:
            f.write(slide_xml(slide))
        return 0
    if len(argv) in (3, 4) and argv[1] == '--sample':
        import tempfile
        with tempfile.NamedTemporaryFile(suffix='.jpg') as jpeg:
            jpeg.write(sample_jpeg())
            jpeg.flush()
            data = build(sample_page(jpeg.name))
        with open(argv[2], 'wb') as f:
            f.write(data)
        if len(argv) == 4:
            with open(argv[3], 'w') as f:
                f.write(slide_xml(SAMPLE_SLIDE))
        return 0
    sys.setrecursionlimit(20000)  # nested sprites are written recursively
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1]) as f:
        page = json.load(f)
    with open(argv[2], 'wb') as f:
        f.write(build(page))
    if '--svg' in argv:
        with open(argv[argv.index('--svg') + 1], 'w') as f:
            f.write(svg_twin(page))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
