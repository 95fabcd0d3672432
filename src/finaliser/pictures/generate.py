#!/usr/bin/python3
"""Draws the pictures of Updrax's progress window and writes them beside
this script:

  dog_0..5.bmp, pony_0..5.bmp, shoe_0..5.bmp, tnt_0..14.bmp
      32 x 32, 4 bits per pixel, 16-colour palette
  ussd_0..25.bmp
      32 x 32, 8 bits per pixel, 256-colour palette
  font.bin
      the text font of the window away from Windows (see WriteFont)

Each frame's bottom-left pixel has the background colour, which the window
treats as transparent. The pixel art is drawn here in code, so the script
is the source of the pictures: change it and run it again, then commit its
output with it.

  generate.py                      write the pictures and the font
  generate.py --contact-sheet F    also write F, a PNG of every frame of
                                   every set (4x, on the window's colour)

Needs Debian's python3 and, for the font and the contact sheet only,
python3-pil and fonts-liberation.
"""

import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 32
WINDOW_FILL = (166, 202, 240)


class Canvas:
    def __init__(self, fill=0):
        self.px = [[fill] * SIZE for _ in range(SIZE)]

    def put(self, x, y, c):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = int(c)

    def rect(self, x0, y0, x1, y1, c):
        for y in range(int(y0), int(y1) + 1):
            for x in range(int(x0), int(x1) + 1):
                self.put(x, y, c)

    def ellipse(self, cx, cy, rx, ry, c):
        for y in range(SIZE):
            for x in range(SIZE):
                dx = (x - cx) / max(rx, 0.01)
                dy = (y - cy) / max(ry, 0.01)
                if dx * dx + dy * dy <= 1.0:
                    self.px[y][x] = int(c)

    def line(self, x0, y0, x1, y1, c, width=1):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            x = x0 + (x1 - x0) * t
            y = y0 + (y1 - y0) * t
            if width == 1:
                self.put(x, y, c)
            else:
                self.rect(round(x) - width // 2, round(y) - width // 2,
                          round(x) - width // 2 + width - 1, round(y) - width // 2 + width - 1, c)

    def outline(self, colour, inside):
        """Draws `colour` around every pixel whose index is in `inside`."""
        src = [row[:] for row in self.px]
        for y in range(SIZE):
            for x in range(SIZE):
                if src[y][x] in inside:
                    continue
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    nx, ny = x + dx, y + dy
                    if 0 <= nx < SIZE and 0 <= ny < SIZE and src[ny][nx] in inside:
                        self.px[y][x] = colour
                        break


# --- BMP writing -----------------------------------------------------------

def WriteBmp(path, canvas, palette, bits):
    assert bits in (4, 8)
    colours = 1 << bits
    pal = list(palette) + [(0, 0, 0)] * (colours - len(palette))
    row_bytes = ((SIZE * bits + 31) // 32) * 4
    rows = []
    for y in range(SIZE - 1, -1, -1):  # bottom-up
        line = canvas.px[y]
        if bits == 8:
            data = bytes(int(v) for v in line)
        else:
            data = bytes((line[x] << 4) | line[x + 1] for x in range(0, SIZE, 2))
        rows.append(data + b"\0" * (row_bytes - len(data)))
    pixels = b"".join(rows)
    offset = 14 + 40 + colours * 4
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, bits, 0, len(pixels), 2835, 2835, colours, 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in pal)
    with open(path, "wb") as f:
        f.write(header + info + table + pixels)


# --- the sets ----------------------------------------------------------------

# Background colour: a magenta that no picture uses.
BG = (255, 0, 255)


def Dog(frame):
    pal = [BG, (20, 14, 10), (150, 92, 40), (104, 60, 24), (222, 184, 130), (250, 250, 250),
           (220, 60, 70), (40, 40, 40), (190, 130, 70)]
    c = Canvas()
    phase = frame / 6.0 * 2 * math.pi
    bob = round(math.sin(phase * 2) * 0.8)
    # legs: two pairs swinging in opposite phase
    for hip_x, offset, colour in ((11, 0.0, 3), (21, 0.0, 3), (12, math.pi, 2), (22, math.pi, 2)):
        a = math.sin(phase + offset) * 0.7
        kx = hip_x + math.sin(a) * 4
        ky = 20 + bob + math.cos(a) * 4
        fx = kx + math.sin(a * 1.6) * 3
        fy = min(27, ky + 4)
        c.line(hip_x, 18 + bob, kx, ky, colour, 2)
        c.line(kx, ky, fx, fy, colour, 2)
        c.rect(fx - 1, fy, fx + 1, fy, 1)
    # body, chest and belly
    c.ellipse(16, 16 + bob, 8.5, 4.5, 2)
    c.ellipse(16, 18 + bob, 6, 2, 4)
    # tail wagging
    t = math.sin(phase * 2) * 3
    c.line(8, 14 + bob, 3, 9 + bob + t, 8, 2)
    # head, snout, ear, eye, tongue
    c.ellipse(24, 10 + bob, 4.2, 3.8, 2)
    c.ellipse(28, 12 + bob, 2.6, 1.8, 4)
    c.put(30, 11 + bob, 1)
    c.ellipse(22, 9 + bob + (1 if frame % 2 else 0), 1.6, 3.2, 3)
    c.put(25, 9 + bob, 5)
    c.put(25, 8 + bob, 1)
    if frame % 3 != 2:
        c.rect(27, 14 + bob, 28, 15 + bob, 6)
    c.outline(1, {2, 3, 4, 5, 6, 8})
    return c, pal


def Pony(frame):
    pal = [BG, (30, 20, 40), (250, 246, 255), (226, 214, 238), (244, 120, 190), (190, 70, 150),
           (120, 90, 200), (250, 200, 80), (60, 40, 80)]
    c = Canvas()
    phase = frame / 6.0 * 2 * math.pi
    bob = round(math.sin(phase) * 1.2)
    for hip_x, offset, colour in ((10, 0.0, 3), (21, math.pi * 0.5, 3), (11, math.pi, 2), (22, math.pi * 1.5, 2)):
        a = math.sin(phase + offset) * 0.8
        kx = hip_x + math.sin(a) * 4
        ky = 21 + bob + math.cos(a) * 3
        fx = kx - math.sin(a) * 1.5
        fy = min(28, ky + 4)
        c.line(hip_x, 18 + bob, kx, ky, colour, 2)
        c.line(kx, ky, fx, fy, colour, 2)
        c.rect(fx - 1, fy, fx, fy, 8)
    c.ellipse(16, 16 + bob, 8, 4.8, 2)
    # neck and head
    c.line(21, 14 + bob, 24, 8 + bob, 2, 4)
    c.ellipse(26, 8 + bob, 4, 2.8, 2)
    c.ellipse(29, 9 + bob, 1.8, 1.8, 3)
    c.put(27, 7 + bob, 1)
    c.put(22, 4 + bob, 2)
    c.put(23, 4 + bob, 2)
    # mane and tail flowing in rainbow colours
    wave = math.sin(phase * 2)
    for i, col in enumerate((4, 5, 6)):
        c.line(23 - i, 5 + bob + i, 19 - i, 12 + bob + wave, col, 2)
    for i, col in enumerate((4, 5, 6)):
        c.line(8, 14 + bob + i, 3, 14 + bob + i * 2 + wave * 3, col, 2)
    # a star on the flank
    c.put(14, 16 + bob, 7)
    c.put(13, 16 + bob, 7)
    c.put(15, 16 + bob, 7)
    c.put(14, 15 + bob, 7)
    c.put(14, 17 + bob, 7)
    c.outline(1, {2, 3, 4, 5, 6, 7, 8})
    return c, pal


def Shoe(frame):
    pal = [BG, (20, 20, 30), (210, 40, 40), (150, 20, 30), (250, 250, 250), (200, 200, 210),
           (60, 60, 220), (180, 160, 130), (120, 110, 100)]
    c = Canvas()
    phase = frame / 6.0 * 2 * math.pi
    lift = max(0.0, math.sin(phase)) * 6
    tilt = math.sin(phase) * 0.25
    cx, cy = 16, 22 - lift

    def rot(x, y):
        return (cx + (x - cx) * math.cos(tilt) - (y - cy) * math.sin(tilt),
                cy + (x - cx) * math.sin(tilt) + (y - cy) * math.cos(tilt))

    def colour_at(u, v):
        # the shoe in its own upright frame: sole, toe cap, upper, collar
        if 22 <= v <= 24 and 4 <= u <= 28:
            return 4  # sole
        if v == 25 and 5 <= u <= 27:
            return 5
        if 14 <= v <= 21 and 4 <= u <= 28 and not (v < 17 and u > 23):
            if u > 20 and v >= 17 and (u - 20) ** 2 + (v - 21) ** 2 > 60:
                return None
            return 2 if u < 22 else 3
        if 9 <= v <= 13 and 5 <= u <= 14:
            return 2
        return None

    # each pixel of the picture looks up the tilted shoe (no holes)
    for y in range(SIZE):
        for x in range(SIZE):
            dx, dy = x - cx, y + 2 - cy
            u = cx + dx * math.cos(tilt) + dy * math.sin(tilt)
            v = cy - dx * math.sin(tilt) + dy * math.cos(tilt) + 4 - 6
            colour = colour_at(round(u), round(v))
            if colour is not None:
                c.px[y][x] = colour
    # laces and the swoosh
    for i in range(3):
        x0, y0 = rot(15 + i * 2, 15)
        c.put(x0, y0, 4)
        c.put(x0 + 1, y0 + 1, 4)
    for i in range(8):
        sx, sy = rot(7 + i * 2, 22 - (i * i) / 12.0)
        c.put(sx, sy, 6)
    c.outline(1, {2, 3, 4, 5, 6})
    # dust where the shoe hits the ground
    if lift < 1:
        for dx, dy in ((-1, 0), (1, -1), (0, -2)):
            c.ellipse(3 + dx * 2, 27 + dy, 1.4, 1.0, 7)
            c.ellipse(29 - dx * 2, 27 + dy, 1.4, 1.0, 8)
    # the ground
    c.rect(1, 29, 30, 29, 8)
    return c, pal


def Tnt(frame):
    pal = [BG, (20, 16, 16), (200, 30, 30), (140, 16, 20), (250, 250, 240), (120, 90, 60),
           (255, 230, 80), (255, 150, 30), (250, 80, 20), (90, 90, 90), (160, 160, 160),
           (255, 255, 200), (60, 50, 40)]
    c = Canvas()
    if frame <= 9:
        # three sticks tied with a band, a fuse burning down
        for x0 in (8, 14, 20):
            c.rect(x0, 12, x0 + 4, 28, 2)
            c.rect(x0 + 3, 12, x0 + 4, 28, 3)
        c.rect(8, 17, 24, 19, 12)
        for x in range(9, 24):
            c.put(x, 22, 4)
        # "TNT" in tiny letters on the band
        for x, y in ((10, 24), (11, 24), (12, 24), (11, 25), (11, 26),
                     (14, 24), (14, 25), (14, 26), (15, 25), (16, 24), (16, 25), (16, 26),
                     (18, 24), (19, 24), (20, 24), (19, 25), (19, 26)):
            c.put(x, y, 4)
        c.outline(1, {2, 3, 4, 12})
        length = 10 - frame
        pts = [(16 + math.sin(i * 0.7) * 2, 11 - i) for i in range(length + 1)]
        for (x, y) in pts:
            c.put(x, y, 5)
        tip = pts[-1]
        spark = 2 if frame % 2 else 1
        c.ellipse(tip[0], tip[1] - 1, spark + 0.5, spark + 0.5, 8)
        c.put(tip[0], tip[1] - 1, 6)
        for k in range(4):
            a = k * math.pi / 2 + frame
            c.put(tip[0] + math.cos(a) * (spark + 2), tip[1] - 1 + math.sin(a) * (spark + 2), 11)
    elif frame <= 13:
        # the explosion grows
        r = (frame - 9) * 3.6
        c.ellipse(16, 18, r + 2, r * 0.8 + 2, 8)
        c.ellipse(16, 18, r, r * 0.8, 7)
        c.ellipse(16, 18, r * 0.6, r * 0.5, 6)
        c.ellipse(16, 18, r * 0.3, r * 0.25, 11)
        for k in range(10):
            a = k * 2 * math.pi / 10 + frame
            c.line(16 + math.cos(a) * r, 18 + math.sin(a) * r * 0.8,
                   16 + math.cos(a) * (r + 3), 18 + math.sin(a) * (r * 0.8 + 3), 6)
    else:
        # smoke
        for (x, y, rr) in ((12, 18, 6), (20, 17, 6), (16, 12, 6), (16, 21, 5)):
            c.ellipse(x, y, rr, rr * 0.8, 10)
        for (x, y, rr) in ((11, 17, 3), (19, 15, 3), (16, 11, 3)):
            c.ellipse(x, y, rr, rr * 0.8, 9)
    # keep the bottom-left pixel free
    c.put(0, 31, 0)
    return c, pal


def UssdPalette():
    pal = [BG, (0, 0, 0)]
    # 2..33: deep-space blues
    for i in range(32):
        pal.append((4 + i // 4, 6 + i // 3, 24 + i * 2))
    # 34..97: hull greys, dark to light
    for i in range(64):
        v = 60 + i * 3
        pal.append((v, v, min(255, v + 12)))
    # 98..161: engine glow, red through orange to white-yellow
    for i in range(64):
        t = i / 63.0
        pal.append((min(255, int(120 + 135 * t * 1.4)), int(30 + 200 * t * t), int(20 + 200 * t ** 4)))
    # 162..225: deflector and nacelle blues
    for i in range(64):
        t = i / 63.0
        pal.append((int(20 + 200 * t * t), int(60 + 190 * t), 255 if t > 0.3 else int(120 + 400 * t)))
    while len(pal) < 256:
        pal.append((0, 0, 0))
    return pal


def Ussd(frame):
    """A starship on a star field that streams past; its engines pulse."""
    pal = UssdPalette()
    c = Canvas(2)
    # a rounded window onto space: transparent corners
    for y in range(SIZE):
        for x in range(SIZE):
            if (x - 15.5) ** 2 + (y - 15.5) ** 2 > 16.2 ** 2:
                c.px[y][x] = 0
            else:
                d = math.hypot(x - 15.5, y - 15.5) / 16.2
                c.px[y][x] = 2 + int((1 - d) * 20)
    # stars in three layers, moving left at different speeds
    import random
    rnd = random.Random(7)
    for layer, speed in ((0, 1), (1, 2), (2, 4)):
        for _ in range(9):
            sx = rnd.randrange(0, 32 * 26)
            sy = rnd.randrange(2, 30)
            x = (sx - frame * speed * 4) % (32 * 1) if False else (sx - frame * speed) % 32
            colour = 34 + 20 * layer + 20
            for k in range(speed):
                xx = x + k
                if c.px[sy][int(xx) % 32] != 0:
                    c.px[sy][int(xx) % 32] = min(97, colour - k * 6)
    # nacelles
    glow = 98 + int((math.sin(frame / 26.0 * 2 * math.pi * 2) * 0.5 + 0.5) * 60)
    for y0 in (10, 21):
        for x in range(6, 20):
            for y in range(y0 - 1, y0 + 2):
                c.put(x, y, 34 + 30 + (2 - abs(y - y0)) * 10 - (x - 6))
        c.rect(18, y0 - 1, 19, y0 + 1, 162 + 40 + int(math.sin(frame) * 10))
        c.rect(5, y0 - 1, 6, y0 + 1, glow)
        c.put(4, y0, glow - 10)
    # pylons
    c.line(14, 11, 17, 15, 70)
    c.line(14, 20, 17, 16, 70)
    # engineering hull
    for x in range(11, 21):
        for y in range(14, 18):
            c.put(x, y, 50 + (x - 11) * 2 + (2 - abs(y - 15.5)) * 4)
    # neck and saucer
    c.line(20, 15, 22, 15, 80)
    c.line(20, 16, 22, 16, 76)
    for y in range(SIZE):
        for x in range(SIZE):
            dx, dy = (x - 25) / 5.0, (y - 15.5) / 7.0
            if dx * dx + dy * dy <= 1.0:
                c.px[y][x] = 60 + int((1 - (dx * dx + dy * dy)) * 37)
    c.put(25, 15, 200)
    c.put(25, 16, 200)
    # deflector dish, pulsing
    c.put(21, 16, 162 + int((math.cos(frame / 26.0 * 2 * math.pi) * 0.5 + 0.5) * 63))
    # the running light blinks
    if frame % 6 < 3:
        c.put(27, 10, 160)
    c.px[31][0] = 0
    return c, pal


SETS = [
    ("dog", 6, 4, Dog),
    ("pony", 6, 4, Pony),
    ("shoe", 6, 4, Shoe),
    ("tnt", 15, 4, Tnt),
    ("ussd", 26, 8, Ussd),
]


# --- the font away from Windows ---------------------------------------------

FONT_CHARS = "".join(chr(c) for c in range(32, 127)) + "ąćęłńóśźżĄĆĘŁŃÓŚŹŻ"


def WriteFont(path):
    """A monospaced bold font metric-compatible with Courier New (Liberation
    Mono Bold), rasterised to 8-bit coverage. Layout, little-endian:
    "UPXF", u16 cell width, u16 cell height, u16 glyph count, then per glyph
    its code point (u32), then per glyph width x height coverage bytes,
    row by row."""
    from PIL import Image, ImageDraw, ImageFont
    font = ImageFont.truetype("/usr/share/fonts/truetype/liberation/LiberationMono-Bold.ttf", 13)
    ascent, descent = font.getmetrics()
    height = ascent + descent + 2
    width = int(round(font.getlength("M")))
    out = [b"UPXF", struct.pack("<HHH", width, height, len(FONT_CHARS))]
    out += [struct.pack("<I", ord(ch)) for ch in FONT_CHARS]
    for ch in FONT_CHARS:
        img = Image.new("L", (width, height), 0)
        ImageDraw.Draw(img).text((0, 2), ch, font=font, fill=255)
        out.append(img.tobytes())
    with open(path, "wb") as f:
        f.write(b"".join(out))


def ContactSheet(path):
    from PIL import Image
    scale = 4
    cols = max(n for (_, n, _, _) in SETS)
    sheet = Image.new("RGB", (cols * (SIZE + 2) * scale, len(SETS) * (SIZE + 2) * scale), WINDOW_FILL)
    for row, (name, count, _, _) in enumerate(SETS):
        for i in range(count):
            frame = Image.open(os.path.join(HERE, "%s_%d.bmp" % (name, i))).convert("RGB")
            key = frame.getpixel((0, SIZE - 1))
            mask = Image.new("L", frame.size, 0)
            mask.putdata([0 if p == key else 255 for p in frame.getdata()])
            frame = frame.resize((SIZE * scale, SIZE * scale), Image.NEAREST)
            mask = mask.resize((SIZE * scale, SIZE * scale), Image.NEAREST)
            sheet.paste(frame, (i * (SIZE + 2) * scale, row * (SIZE + 2) * scale), mask)
    sheet.save(path)


def main(argv):
    for name, count, bits, draw in SETS:
        for i in range(count):
            canvas, palette = draw(i)
            assert canvas.px[SIZE - 1][0] == 0, "%s %d: the bottom-left pixel must be background" % (name, i)
            WriteBmp(os.path.join(HERE, "%s_%d.bmp" % (name, i)), canvas, palette, bits)
    WriteFont(os.path.join(HERE, "font.bin"))
    if len(argv) == 3 and argv[1] == "--contact-sheet":
        ContactSheet(argv[2])
    elif len(argv) != 1:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
