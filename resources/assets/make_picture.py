#!/usr/bin/python3
"""Draws the window's background picture and the application icon (our own artwork).

The picture is 1360 x 832 pixels, twice the 680 x 416 DIP canvas: a warm art panel on the
left 500 pixels (250 DIPs), beside the paper-coloured content column. It is written as a
PNG; the build encodes it as lossy WebP with cwebp and attaches the sRGB profile with
webpmux. The icon holds the brand mark at 16, 24, 32, 48 and 256 pixels.

usage: make_picture.py PICTURE_PNG ICON_ICO
"""
import math
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

WIDTH, HEIGHT, PANEL = 1360, 832, 500
CANVAS = (250, 247, 239)
ACCENT = (255, 208, 73)
INK = (36, 33, 40)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def art_panel():
    panel = Image.new("RGB", (PANEL, HEIGHT))
    draw = ImageDraw.Draw(panel)
    for y in range(HEIGHT):  # sunlit yellow at the top, warm apricot below
        draw.line([(0, y), (PANEL, y)], fill=mix(ACCENT, (250, 170, 72), (y / HEIGHT) ** 1.6))
    glow = Image.new("L", (PANEL, HEIGHT), 0)
    ImageDraw.Draw(glow).ellipse((120, 110, 420, 410), fill=255)
    glow = glow.filter(ImageFilter.GaussianBlur(60))
    panel.paste(Image.new("RGB", panel.size, (255, 236, 160)), mask=glow)
    draw = ImageDraw.Draw(panel)
    draw.ellipse((190, 180, 350, 340), fill=(255, 244, 205))
    # Three layers of rolling hills, darker towards the front.
    for layer, (base, amplitude, colour) in enumerate(
            [(560, 34, (246, 158, 70)), (640, 40, (226, 120, 58)), (725, 30, (160, 82, 48))]):
        points = [(x, base + amplitude * math.sin(x / (70 + 25 * layer) + layer * 1.7)
                   + 12 * math.sin(x / 23 + layer)) for x in range(0, PANEL + 1, 4)]
        draw.polygon(points + [(PANEL, HEIGHT), (0, HEIGHT)], fill=colour)
    # A field of small dots on the sky, fading out to the right.
    rng = random.Random(7)
    for _ in range(160):
        x, y = rng.uniform(20, PANEL - 20), rng.uniform(30, 480)
        radius = rng.uniform(1.5, 4)
        draw.ellipse((x - radius, y - radius, x + radius, y + radius), fill=(255, 246, 214))
    return panel


def picture():
    image = Image.new("RGB", (WIDTH, HEIGHT), CANVAS)
    draw = ImageDraw.Draw(image)
    for x in range(PANEL, WIDTH):  # a faint warm wash across the paper
        draw.line([(x, 0), (x, HEIGHT)], fill=mix((252, 246, 232), CANVAS, (x - PANEL) / (WIDTH - PANEL)))
    image.paste(art_panel(), (0, 0))
    # Paper grain from a random generator with a fixed start, so every build draws the same picture.
    noise = Image.frombytes("L", (WIDTH, HEIGHT), random.Random(11).randbytes(WIDTH * HEIGHT))
    return Image.blend(image, Image.merge("RGB", [noise] * 3), 0.02)


def icon():
    size = 256
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle((8, 8, size - 8, size - 8), radius=52, fill=INK + (255,))
    cell, gap, left, top = 62, 16, 62, 62
    for row in range(2):
        for column in range(2):
            x, y = left + column * (cell + gap), top + row * (cell + gap)
            draw.rounded_rectangle((x, y, x + cell, y + cell), radius=8, fill=ACCENT + (255,))
    return image


def main():
    picture().save(sys.argv[1])
    icon().save(sys.argv[2], sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (256, 256)])


if __name__ == "__main__":
    main()
