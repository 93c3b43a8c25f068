#!/usr/bin/env python3
"""Writes the seed corpus of the animation stream fuzz target: a few small,
valid animation streams of versions 0 and 1 (and one of a later version),
with tiny RGBA PNG pictures made here.

Usage: tools/make_animation_corpus.py [output directory]
(default fuzz/corpus/animation)."""
import os
import struct
import sys
import zlib


def png(width, height, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def text_float(value):
    text = ("%f" % value).encode()
    return bytes([len(text)]) + text


def stream(version, pictures, frames, flags):
    out = b"OCDAS" + b"\0" * 6 + bytes([version])
    out += struct.pack("<h", len(pictures))
    for picture in pictures:
        if version == 1:
            out += struct.pack("<i", len(picture))
        out += picture
    out += struct.pack("<h", len(frames))
    for bitmap, x, y, z, w, h, angle, ticks, frame_flags in frames:
        out += struct.pack("<h", bitmap)
        for value in (x, y, z, w, h, angle):
            out += text_float(value)
        out += struct.pack("<ii", ticks, frame_flags)
    out += struct.pack("<i", flags)
    return out


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join("fuzz", "corpus", "animation")
    os.makedirs(out_dir, exist_ok=True)
    red = png(4, 4, (255, 0, 0, 255))
    blue = png(3, 5, (0, 0, 255, 128))
    walk = [(0, 0, 0, 0, 4, 4, 0, 2, 0), (1, 1.5, -2, 0, 3, 5, 0, 0, 1), (0, 0, 0, 0.25, 8, 8, 0.5, 3, 2)]
    seeds = {
        "v0_two_pictures.ani": stream(0, [red, blue], walk, 0),
        "v1_two_pictures.ani": stream(1, [red, blue], walk, 0),
        "v1_hold_last.ani": stream(1, [red], [(0, 0, 0, 0, 4, 4, 0, 1, 0), (0, 2, 2, 0, 2, 2, 0, 4, 3)], 1),
        "v1_no_ticks.ani": stream(1, [blue], [(0, 0, 0, 0, -1, 0, 0, 0, 0)], 0),
        "v2_empty.ani": b"OCDAS" + b"\0" * 6 + b"\x02",
    }
    for name, data in seeds.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
