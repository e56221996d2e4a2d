#!/usr/bin/python3
"""Draws the application layer's pictures into a resources folder: the pointer pictures of the
annotation overlay (Kelvara.bundle/arrow@2x.png, Kelvara.bundle/cross@2x.png) and the image
tool's pictures (movehandle_n.png, mouse.png). All are this project's own drawings.

  make_app_resources.py OUT_DIR
"""
import math
import os
import sys

import cairo

out = sys.argv[1]
os.makedirs(os.path.join(out, "Kelvara.bundle"), exist_ok=True)


def picture(path, w, h, draw):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    c = cairo.Context(s)
    draw(c, w, h)
    s.write_to_png(path)


def arrow(c, w, h):
    # A pointer arrow, tip at the top left, red with a white rim.
    c.move_to(2, 2)
    c.line_to(w * 0.85, h * 0.45)
    c.line_to(w * 0.5, h * 0.55)
    c.line_to(w * 0.4, h * 0.95)
    c.close_path()
    c.set_source_rgb(0.85, 0.1, 0.1)
    c.fill_preserve()
    c.set_source_rgb(1, 1, 1)
    c.set_line_width(2)
    c.stroke()


def cross(c, w, h):
    c.set_source_rgb(0.85, 0.1, 0.1)
    c.set_line_width(4)
    c.move_to(w / 2, 4)
    c.line_to(w / 2, h - 4)
    c.move_to(4, h / 2)
    c.line_to(w - 4, h / 2)
    c.stroke()
    c.arc(w / 2, h / 2, w / 4, 0, 2 * math.pi)
    c.stroke()


def movehandle(c, w, h):
    c.set_source_rgba(0.2, 0.4, 0.9, 0.9)
    c.rectangle(3, 3, w - 6, h - 6)
    c.fill()
    c.set_source_rgb(1, 1, 1)
    c.set_line_width(2)
    for x0, y0, x1, y1 in ((w / 2, 6, w / 2, h - 6), (6, h / 2, w - 6, h / 2)):
        c.move_to(x0, y0)
        c.line_to(x1, y1)
    c.stroke()


def mouse(c, w, h):
    c.move_to(1, 1)
    c.line_to(1, h * 0.8)
    c.line_to(w * 0.3, h * 0.6)
    c.line_to(w * 0.55, h - 1)
    c.line_to(w * 0.7, h * 0.9)
    c.line_to(w * 0.45, h * 0.55)
    c.line_to(w * 0.8, h * 0.55)
    c.close_path()
    c.set_source_rgb(0, 0, 0)
    c.fill_preserve()
    c.set_source_rgb(1, 1, 1)
    c.set_line_width(1)
    c.stroke()


picture(os.path.join(out, "Kelvara.bundle", "arrow@2x.png"), 60, 60, arrow)
picture(os.path.join(out, "Kelvara.bundle", "cross@2x.png"), 60, 60, cross)
picture(os.path.join(out, "movehandle_n.png"), 24, 24, movehandle)
picture(os.path.join(out, "mouse.png"), 16, 24, mouse)
