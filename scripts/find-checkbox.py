#!/usr/bin/env python3
"""Finds a check box in a window picture from its pixels, or tells whether it is ticked.

    find-checkbox.py find PICTURE      prints "X Y", the centre of the first box
                                       (top to bottom) in the left quarter
    find-checkbox.py ticked PICTURE X Y   exits 0 when the box at X Y is ticked

A box is a square outline 12 to 20 pixels wide whose four sides differ from the
colour just outside it. Ticked, its inside is filled with a saturated colour
(the accent) instead of the window's own grey.
"""
import subprocess
import sys


def load(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    if len(raw) != width * height * 3:
        sys.exit(f"{path}: unexpected picture data")
    return width, height, raw


def pixel(image, x, y):
    width, _, raw = image
    i = (y * width + x) * 3
    return raw[i], raw[i + 1], raw[i + 2]


def differs(a, b):
    return sum(abs(p - q) for p, q in zip(a, b)) > 60


def is_edge(image, x0, y, length, outside):
    return all(differs(pixel(image, x, y), outside) for x in range(x0, x0 + length))


def plain_inside(image, x0, y0, side):
    """An empty box: nearly all of its inside is one colour (an icon's is not)."""
    inside = [pixel(image, x, y) for x in range(x0 + 2, x0 + side - 2)
              for y in range(y0 + 2, y0 + side - 2)]
    first = inside[len(inside) // 2]
    return sum(1 for p in inside if not differs(p, first)) >= 0.9 * len(inside)


def find(image):
    width, height, _ = image
    for y in range(2, height - 22):
        for x0 in range(2, width // 4):
            outside = pixel(image, x0 - 2, y)
            for side in range(12, 21):
                if x0 + side + 2 >= width or y + side >= height:
                    break
                # background just left and right of the top edge, and inside
                if differs(pixel(image, x0 + side + 1, y), pixel(image, x0 - 2, y)):
                    continue
                if not is_edge(image, x0, y, side, outside):
                    continue
                bottom = y + side - 1
                if not is_edge(image, x0, bottom, side, pixel(image, x0 - 2, bottom)):
                    continue
                left = all(differs(pixel(image, x0, yy), pixel(image, x0 - 2, yy))
                           for yy in range(y, bottom + 1))
                right = all(differs(pixel(image, x0 + side - 1, yy),
                                    pixel(image, x0 + side + 1, yy))
                            for yy in range(y, bottom + 1))
                middle = y + side // 2
                around = pixel(image, x0 - 2, middle)
                if differs(around, pixel(image, x0 + side + 1, middle)):
                    continue
                if differs(around, pixel(image, x0 + side // 2, y - 2)):
                    continue
                if left and right and plain_inside(image, x0, y, side):
                    return x0 + side // 2, y + side // 2
    return None


def saturated(rgb):
    return max(rgb) - min(rgb) > 90


def ticked(image, x, y):
    around = [pixel(image, x + dx, y + dy) for dx in range(-4, 5) for dy in range(-4, 5)]
    return sum(1 for p in around if saturated(p)) >= len(around) // 3


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "find":
        found = find(load(sys.argv[2]))
        if not found:
            sys.exit(f"no check box in {sys.argv[2]}")
        print(*found)
    elif len(sys.argv) == 5 and sys.argv[1] == "ticked":
        if not ticked(load(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])):
            sys.exit(f"the box at {sys.argv[3]},{sys.argv[4]} in {sys.argv[2]} is not ticked")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
