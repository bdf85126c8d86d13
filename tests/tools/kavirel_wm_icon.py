#!/usr/bin/env python3
"""Reads a window's _NET_WM_ICON, the icons a task bar shows for it, through xprop.

As a program: kavirel_wm_icon.py WINDOW prints one line per icon, "WxH green=F", where F is
the share of the icon's pixels that are opaque and plainly green (Kavirel's icon carries a
green dot; a generic icon has none). Prints nothing when the window has no icon. As a module:
icons(window, env) gives a list of (width, height, pixels), pixels as ARGB numbers."""

import os
import subprocess
import sys


def icons(window, env=None):
    out = subprocess.run(["xprop", "-len", "100000000", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+\n",
                          "_NET_WM_ICON"], env=env, capture_output=True, text=True, check=True).stdout
    if "=" not in out:
        return []
    try:
        values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    except ValueError:
        return []
    found = []
    at = 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        pixels = values[at + 2:at + 2 + width * height]
        if width <= 0 or height <= 0 or len(pixels) != width * height:
            break
        found.append((width, height, pixels))
        at += 2 + width * height
    return found


def green_share(pixels):
    def green(argb):
        a, r, g, b = argb >> 24 & 255, argb >> 16 & 255, argb >> 8 & 255, argb & 255
        return a > 200 and g > 140 and g > r + 60 and g > b + 60
    return sum(1 for p in pixels if green(p)) / len(pixels)


if __name__ == "__main__":
    for width, height, pixels in icons(sys.argv[1], os.environ):
        print(f"{width}x{height} green={green_share(pixels):.3f}")
