#!/usr/bin/python3
# Usage: tmux capture-pane -p -e -t <pane> > pane.txt
#        scripts/pane_to_png.py [--cols 80] [--rows 25] [--font F.ttf] [--size 16] pane.txt -o pane.png
# Draws a captured tmux pane (text with SGR colours) as a PNG in the PC's 16 VGA colours.
"""Render the output of `tmux capture-pane -p -e` as a PNG picture.

Each character cell is a fixed-size rectangle. Box-drawing and block
characters are drawn as rectangles, not glyphs, so that neighbouring cells
join without gaps whatever the font's metrics are.
"""
import argparse
import re
import sys
import unicodedata

from PIL import Image, ImageDraw, ImageFont

# ANSI order: black, red, green, brown, blue, magenta, cyan, light grey, then the bright ones.
PALETTE = [tuple(bytes.fromhex(h)) for h in (
    "000000 AA0000 00AA00 AA5500 0000AA AA00AA 00AAAA AAAAAA "
    "555555 FF5555 55FF55 FFFF55 5555FF FF55FF 55FFFF FFFFFF").split()]
DEFAULT_FG, DEFAULT_BG = 7, 0

# CSI (final byte kept), OSC up to BEL or ST, or any other ESC sequence.
ESCAPE = re.compile(r"\x1b(?:\[([0-?]*)[ -/]*([@-~])|\][^\x07\x1b]*(?:\x07|\x1b\\)?|[ -/]*[0-~]?)")


def xterm256(n):
    """RGB of an entry of the xterm 256-colour palette."""
    if n < 16:
        return PALETTE[n]
    if n < 232:
        n -= 16
        return tuple((0, 95, 135, 175, 215, 255)[v] for v in (n // 36, n // 6 % 6, n % 6))
    return (8 + 10 * (n - 232),) * 3


class Attrs:
    """Current SGR state. A colour is a palette index (0-15) or an RGB tuple."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.fg, self.bg, self.bold, self.reverse = DEFAULT_FG, DEFAULT_BG, False, False

    def apply(self, params):
        groups = [[int(x) if x.isdigit() else 0 for x in g.split(":")] for g in params.split(";")]
        i = 0
        while i < len(groups):
            g = groups[i]
            p = g[0]
            i += 1
            if p in (38, 48):
                if len(g) > 1:                      # 38:5:n, 38:2:[space:]r:g:b
                    sub = g[1:]
                else:                               # 38;5;n, 38;2;r;g;b
                    sub = [x[0] for x in groups[i:i + 4]]
                    sub = sub[:2] if sub[:1] == [5] else sub[:4]
                    i += len(sub)
                colour = None
                if sub[:1] == [5] and len(sub) >= 2:
                    colour = xterm256(min(sub[1], 255))
                elif sub[:1] == [2] and len(sub) >= 4:
                    colour = tuple(min(v, 255) for v in sub[-3:])
                if colour is not None:
                    setattr(self, "fg" if p == 38 else "bg", colour)
            elif p == 0:
                self.reset()
            elif p in (1, 22):
                self.bold = p == 1
            elif p in (7, 27):
                self.reverse = p == 7
            elif 30 <= p <= 37 or 90 <= p <= 97:
                self.fg = p % 10 + (8 if p >= 90 else 0)
            elif 40 <= p <= 47 or 100 <= p <= 107:
                self.bg = p % 10 + (8 if p >= 100 else 0)
            elif p == 39:
                self.fg = DEFAULT_FG
            elif p == 49:
                self.bg = DEFAULT_BG

    def colours(self):
        """(fg, bg) as RGB; bold brightens the eight dark colours, as the PC did."""
        fg = self.fg + 8 if self.bold and isinstance(self.fg, int) and self.fg < 8 else self.fg
        fg, bg = (PALETTE[c] if isinstance(c, int) else c for c in (fg, self.bg))
        return (bg, fg) if self.reverse else (fg, bg)


def parse(text, cols, rows):
    """Grid of rows x cols cells, each [char, fg, bg]; attributes carry over lines like a terminal."""
    attrs = Attrs()
    blank = attrs.colours()
    grid = [[[" ", *blank] for _ in range(cols)] for _ in range(rows)]
    for y, line in enumerate(text.splitlines()[:rows]):
        row, x, pos = grid[y], 0, 0
        for m in list(ESCAPE.finditer(line)) + [None]:
            for ch in line[pos:m.start() if m else len(line)]:
                cat = unicodedata.category(ch)
                if cat in ("Mn", "Me") and x > 0:   # combining mark: joins the previous cell
                    row[x - 1][0] += ch
                    continue
                if cat in ("Cc", "Cf") or x >= cols:
                    continue
                row[x] = [ch, *attrs.colours()]
                x += 1
                if unicodedata.east_asian_width(ch) in ("W", "F") and x < cols:
                    row[x] = ["", *attrs.colours()]  # right half of a wide character
                    x += 1
            if m is None:
                break
            pos = m.end()
            if m.group(2) == "m" and m.group(1)[:1] not in ("<", "=", ">", "?"):
                attrs.apply(m.group(1))
    return grid


WEIGHTS = {"LIGHT": 1, "SINGLE": 1, "HEAVY": 2, "DOUBLE": 3}
DIRECTIONS = {"UP": "U", "DOWN": "D", "LEFT": "L", "RIGHT": "R", "VERTICAL": "UD", "HORIZONTAL": "LR"}


def box_arms(ch):
    """{direction: weight} read from the character's Unicode name, e.g.
    "BOX DRAWINGS DOWN SINGLE AND RIGHT DOUBLE"; None for dashes, arcs and
    diagonals, which the font draws."""
    name = unicodedata.name(ch, "")
    if not name.startswith("BOX DRAWINGS ") or any(w in name for w in ("DASH", "ARC", "DIAGONAL")):
        return None
    arms, weight = {}, 1
    for part in name[len("BOX DRAWINGS "):].split(" AND "):
        words = part.split()
        weight = next((WEIGHTS[w] for w in words if w in WEIGHTS), weight)
        for w in words:
            for d in DIRECTIONS.get(w, ""):
                arms[d] = weight
    return arms


def draw_box(draw, x, y, cw, chh, arms, fill):
    """Each arm runs from the cell's edge to the centre; a double arm is two
    rails that stop at the rail of a crossing double arm, so corners and tees close."""
    t = max(1, cw // 8)
    gap = max(t + 1, cw // 5)
    thick = {1: t, 2: 2 * t + 1, 3: t}
    cx, cy = x + cw // 2, y + chh // 2
    half = lambda d: gap if arms.get(d) == 3 else 0
    opposite = {"U": "D", "D": "U", "L": "R", "R": "L"}
    for d, weight in arms.items():
        p1, p2 = ("U", "D") if d in "LR" else ("L", "R")
        perp = [p for p in (p1, p2) if p in arms]
        # reach over the crossing line's width: th // 2 pixels before its centre, the rest after
        back_lo = max([thick[arms[p]] // 2 for p in perp], default=0)
        back_hi = max([thick[arms[p]] - 1 - thick[arms[p]] // 2 for p in perp], default=0)
        th = thick[weight]
        for off in ((-gap, gap) if weight == 3 else (0,)):
            # s: where the line starts, measured from the centre towards the arm's edge
            if off:
                near, far = (p1, p2) if off < 0 else (p2, p1)
                s = half(near) if near in arms else -half(far) if far in arms else 0
            elif opposite[d] in arms:
                s = 0
            elif len(perp) == 2:
                s = min(half(p1), half(p2))
            else:
                s = -half(perp[0]) if perp else 0
            a0, a1 = off - th // 2, off - th // 2 + th - 1
            if d == "R":
                draw.rectangle((cx + s - back_lo, cy + a0, x + cw - 1, cy + a1), fill)
            elif d == "L":
                draw.rectangle((x, cy + a0, cx - s + back_hi, cy + a1), fill)
            elif d == "D":
                draw.rectangle((cx + a0, cy + s - back_lo, cx + a1, y + chh - 1), fill)
            else:
                draw.rectangle((cx + a0, y, cx + a1, cy - s + back_hi), fill)


# Block elements as rectangles in eighths of the cell: (x0, y0, x1, y1).
BLOCKS = {0x2580: [(0, 0, 8, 4)], 0x2590: [(4, 0, 8, 8)], 0x2594: [(0, 0, 8, 1)], 0x2595: [(7, 0, 8, 8)]}
BLOCKS.update({0x2580 + n: [(0, 8 - n, 8, 8)] for n in range(1, 9)})   # lower n eighths .. full
BLOCKS.update({0x2588 + n: [(0, 0, 8 - n, 8)] for n in range(1, 8)})   # left 7/8 .. 1/8
QUADRANTS = [(0, 0, 4, 4), (4, 0, 8, 4), (0, 4, 4, 8), (4, 4, 8, 8)]   # UL, UR, LL, LR
for code, mask in zip(range(0x2596, 0x25A0), (4, 8, 1, 13, 9, 7, 11, 2, 6, 14)):
    BLOCKS[code] = [q for i, q in enumerate(QUADRANTS) if mask >> i & 1]
SHADES = {0x2591: 1, 0x2592: 2, 0x2593: 3}   # quarters of foreground mixed into the background


def render(grid, font):
    ascent, descent = font.getmetrics()
    cw, chh = round(font.getlength("M")), ascent + descent
    img = Image.new("RGB", (len(grid[0]) * cw, len(grid) * chh), PALETTE[DEFAULT_BG])
    draw = ImageDraw.Draw(img)
    cells = [(c * cw, r * chh, cell) for r, row in enumerate(grid) for c, cell in enumerate(row)]
    for x, y, (_, _, bg) in cells:
        draw.rectangle((x, y, x + cw - 1, y + chh - 1), bg)
    # Glyphs after all backgrounds, so a glyph wider than its cell is not cut off.
    for x, y, (ch, fg, bg) in cells:
        code = ord(ch[0]) if ch else 0
        arms = box_arms(ch) if len(ch) == 1 else None
        if arms:
            draw_box(draw, x, y, cw, chh, arms, fg)
        elif code in BLOCKS:
            for x0, y0, x1, y1 in BLOCKS[code]:
                draw.rectangle((x + cw * x0 // 8, y + chh * y0 // 8,
                                x + cw * x1 // 8 - 1, y + chh * y1 // 8 - 1), fg)
        elif code in SHADES:
            q = SHADES[code]
            mix = tuple((f * q + b * (4 - q)) // 4 for f, b in zip(fg, bg))
            draw.rectangle((x, y, x + cw - 1, y + chh - 1), mix)
        elif ch.strip():
            draw.text((x, y), ch, font=font, fill=fg)
    return img


def main():
    ap = argparse.ArgumentParser(description="Render `tmux capture-pane -p -e` output as a PNG.")
    ap.add_argument("input", help="captured text, or - for standard input")
    ap.add_argument("-o", "--output", required=True, help="PNG file to write")
    ap.add_argument("--cols", type=int, default=80)
    ap.add_argument("--rows", type=int, default=25)
    ap.add_argument("--font", default="/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")
    ap.add_argument("--size", type=int, default=16, help="font size in pixels")
    args = ap.parse_args()
    if args.cols < 1 or args.rows < 1 or args.size < 1:
        ap.error("--cols, --rows and --size must be positive")
    data = sys.stdin.buffer.read() if args.input == "-" else open(args.input, "rb").read()
    grid = parse(data.decode("utf-8", errors="replace"), args.cols, args.rows)
    render(grid, ImageFont.truetype(args.font, args.size)).save(args.output, "PNG")


if __name__ == "__main__":
    main()
