#!/usr/bin/python3
"""Draws the tray pictures and the application icon (needs python3-pil).

    scripts/gen-icons.py    writes app/icons/tray/*.png and app/icons/app/*.png

Each picture is a rounded square in a solid colour, one transparent pixel in from every edge,
with a white sign in the middle. The pictures are drawn on a 32-unit grid at 16 times the
size and reduced by area, so straight edges stay sharp and curves are smoothed.
"""
import io
import os

from PIL import Image, ImageDraw

NAVY = (0x24, 0x3B, 0x53)
BLUE = (0x2F, 0x6F, 0xB2)
AMBER = (0xC9, 0x8A, 0x1E)
GREY = (0x8C, 0x95, 0xA1)
WHITE = (255, 255, 255, 255)
SS = 16  # drawing scale per output pixel


def logo(d, u):
    # A 14-unit square outline with 2-unit lines holding a 6-unit square, 2 units apart.
    d.rectangle([9 * u, 9 * u, 23 * u - 1, 23 * u - 1], fill=WHITE)
    d.rectangle([11 * u, 11 * u, 21 * u - 1, 21 * u - 1], fill=(0, 0, 0, 0))
    d.rectangle([13 * u, 13 * u, 19 * u - 1, 19 * u - 1], fill=WHITE)


def check(d, u):
    pts = [(9.5 * u, 16.5 * u), (14 * u, 21 * u), (22.5 * u, 11.5 * u)]
    d.line(pts, fill=WHITE, width=int(3 * u), joint="curve")
    r = 1.5 * u
    for x, y in (pts[0], pts[-1]):
        d.ellipse([x - r, y - r, x + r, y + r], fill=WHITE)


def pause(d, u):
    d.rectangle([11 * u, 9 * u, 14 * u - 1, 23 * u - 1], fill=WHITE)
    d.rectangle([18 * u, 9 * u, 21 * u - 1, 23 * u - 1], fill=WHITE)


def draw(size, colour, sign):
    u = size * SS / 32  # one grid unit in drawing pixels
    big = Image.new("RGBA", (size * SS, size * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    d.rounded_rectangle([1 * u, 1 * u, 31 * u - 1, 31 * u - 1], radius=6 * u, fill=colour + (255,))
    # The sign is drawn on a layer of its own so the square shows through its holes.
    layer = Image.new("RGBA", big.size, (0, 0, 0, 0))
    sign(ImageDraw.Draw(layer), u)
    mask = layer.getchannel("A")
    big.paste(Image.new("RGBA", big.size, WHITE), (0, 0), mask)
    return big.resize((size, size), Image.BOX)


def save(img, path):
    buf = io.BytesIO()
    img.save(buf, "PNG", optimize=True)
    with open(path, "wb") as f:
        f.write(buf.getvalue())


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "icons")
    os.makedirs(os.path.join(root, "tray"), exist_ok=True)
    os.makedirs(os.path.join(root, "app"), exist_ok=True)
    tray = {"idle": (NAVY, logo), "busy": (BLUE, logo), "done": (NAVY, check),
            "paused": (AMBER, pause), "off": (GREY, logo)}
    for name, (colour, sign) in tray.items():
        save(draw(32, colour, sign), os.path.join(root, "tray", name + ".png"))
    for size in (16, 24, 32, 48, 64, 128, 256):
        save(draw(size, NAVY, logo), os.path.join(root, "app", "brimvale-uploader-%d.png" % size))


if __name__ == "__main__":
    main()
