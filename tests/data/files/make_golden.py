#!/usr/bin/env python3
"""Writes the golden image files of the file writer tests, field by field from the
file layouts (BMP, the library's own uncompressed TIFF, raw). Run it from this folder.

Images (rows bottom-up as the library stores them), 3 x 2 pixels, 300 dpi:
  grey:   bottom row 0x10 0x80 0xF7, top row 0x00 0x7F 0xFF
  colour: bottom row red, green, blue; top row (10,20,30) (200,100,50) white
"""
import struct

W, H, DPI = 3, 2, 300
GREY = [[0x10, 0x80, 0xF7], [0x00, 0x7F, 0xFF]]  # buffer row 0 = bottom line
COLOUR = [[(255, 0, 0), (0, 255, 0), (0, 0, 255)], [(10, 20, 30), (200, 100, 50), (255, 255, 255)]]
PPM = DPI * 3937 // 100


def pad4(row):
    return row + b"\0" * (-len(row) % 4)


# Stored bitmap rows are padded to four bytes; the header's sizes count the padding.
ROW8 = len(pad4(b"\0" * W))
ROW4 = len(pad4(b"\0" * ((W + 1) // 2)))
ROW24 = len(pad4(b"\0" * 3 * W))


def bmp(bits, file_size, offset, image_size, palette, rows):
    head = b"BM" + struct.pack("<IHHI", file_size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, bits, 0, image_size, PPM, PPM, 0, 0)
    return head + info + palette + b"".join(pad4(r) for r in rows)


def nibbles(pixels):
    out = bytearray((len(pixels) + 1) // 2)
    for i, p in enumerate(pixels):
        out[i // 2] |= (p >> 4) << (4 if i % 2 == 0 else 0)
    return bytes(out)


def own_tiff(width, bits, photometric, samples, strip):
    entries = [(254, 4, 0), (256, 3, width), (257, 3, H), (258, 3, bits), (259, 3, 1),
               (262, 3, photometric), (266, 3, 1), (270, 2, 0), (273, 4, 230), (277, 3, samples),
               (278, 4, H), (279, 4, len(strip)), (282, 5, 210), (283, 5, 218), (292, 4, 0),
               (296, 3, 2)]
    out = b"II" + struct.pack("<HI", 42, 8) + struct.pack("<H", len(entries))
    for tag, typ, value in entries:
        # SHORT values are left-justified in the 4-byte field: on little-endian
        # that is the same bytes as the LONG value.
        out += struct.pack("<HHII", tag, typ, 1, value)
    out += struct.pack("<II", 0, 0) + struct.pack("<IIII", DPI, 1, DPI, 1) + struct.pack("<I", 230)
    assert len(out) == 230
    return out + strip


grey_rows = [bytes(r) for r in GREY]
colour_rows = [bytes(c for px in r for c in px) for r in COLOUR]
bgr_rows = [bytes(c for px in r for c in reversed(px)) for r in COLOUR]

files = {
    "grey8.bmp": bmp(8, ROW8 * H + 1078, 1078, ROW8 * H,
                     b"".join(bytes((i, i, i, 0)) for i in range(256)), grey_rows),
    "grey4.bmp": bmp(4, ROW4 * H + 118, 118, ROW4 * H,
                     b"".join(bytes((15 * i, 15 * i, 15 * i, 0)) for i in range(16)),
                     [nibbles(r) for r in GREY]),
    "colour24.bmp": bmp(24, ROW24 * H + 54, 54, ROW24 * H, b"", bgr_rows),
    # TIFF rows: picture top line first = last buffer row first.
    "grey8.tif": own_tiff(W, 8, 1, 1, b"".join(reversed(grey_rows))),
    "grey4.tif": own_tiff(W - W % 2, 4, 1, 1,
                          b"".join(nibbles(r[:W - W % 2]) for r in reversed(GREY))),
    "colour24.tif": own_tiff(W, 8, 2, 3, b"".join(reversed(colour_rows))),
    "grey.raw": b"".join(grey_rows),
    "colour.raw": b"".join(colour_rows),
}
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
