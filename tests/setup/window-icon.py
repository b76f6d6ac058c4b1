#!/usr/bin/env python3
"""The icon a window offers the task bar and the switcher (_NET_WM_ICON), as a picture.

    window-icon.py WINDOW-ID OUT.png

Reads the window's property with xprop, writes its largest icon as a PNG (ImageMagick) and prints
its size. Exits 1 when the window has no icon or the icon is fully transparent.
"""
import subprocess
import sys


def main():
    window, out = sys.argv[1], sys.argv[2]
    text = subprocess.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"],
                          capture_output=True, text=True).stdout
    if "=" not in text:
        print("no icon: " + text.strip())
        return 1
    values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]
    icons = []
    while len(values) >= 2:
        w, h = values[0], values[1]
        icons.append((w, h, values[2:2 + w * h]))
        values = values[2 + w * h:]
    w, h, pixels = max(icons, key=lambda i: i[0] * i[1])
    if len(pixels) != w * h or not any(p >> 24 for p in pixels):
        print("icon %dx%d is empty or cut short" % (w, h))
        return 1
    rgba = bytearray()
    for p in pixels:
        rgba += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255))
    subprocess.run(["convert", "-size", "%dx%d" % (w, h), "-depth", "8", "rgba:-", out], input=bytes(rgba),
                   check=True)
    print("window icon: %d sizes, largest %dx%d" % (len(icons), w, h))
    return 0


if __name__ == "__main__":
    sys.exit(main())
