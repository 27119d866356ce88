#!/usr/bin/env python3
"""Encoding at the edges of the accepted options: tiles from 1x1 up to far larger than the image,
the highest accepted quality (noise included), and every accepted code-block size. Each encode
must succeed; lossless ones decode bit-exactly in opj_decompress, lossy ones within a PSNR floor.
More tiles than a codestream can hold, and hostile TIFF headers, are refused.

argv[1]: the program; argv[2]: the shared test-data folder. Exit 0 when every case passes, 1
otherwise, 77 when the program, its encoder or opj_decompress are missing.
"""
import os
import random
import shutil
import struct
import sys
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from encode_fixtures import decode, encoder_pending, pattern, pnm_bytes, psnr, run

CODEBLOCK_MSG = "The specified codeblock size is invalid. Setting it to default.\n"


def tiff(width, height, compression, offsets, counts, rows_per_strip=None, tile=None, data=b""):
    """A little-endian grey 8-bit TIFF built field by field, its data at offset 8."""
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [8]), (259, 3, [compression]), (262, 3, [1]),
               (277, 3, [1]), (284, 3, [1])]
    if tile:
        entries += [(322, 4, [tile[0]]), (323, 4, [tile[1]]), (324, 4, offsets), (325, 4, counts)]
    else:
        entries += [(273, 4, offsets), (278, 4, [rows_per_strip]), (279, 4, counts)]
    entries.sort()
    data += b"\0" * (len(data) % 2)
    ifd = 8 + len(data)
    arrays = ifd + 2 + 12 * len(entries) + 4
    head, tail = struct.pack("<H", len(entries)), b""
    for tag, typ, values in entries:
        packed = b"".join(struct.pack("<H" if typ == 3 else "<I", v) for v in values)
        if len(packed) <= 4:
            head += struct.pack("<HHI", tag, typ, len(values)) + packed.ljust(4, b"\0")
        else:
            head += struct.pack("<HHII", tag, typ, len(values), arrays + len(tail))
            tail += packed
    return b"II*\0" + struct.pack("<I", ifd) + data + head + struct.pack("<I", 0) + tail


def hostile_tiffs():
    zeros = b"\0" * 1600
    stream = zlib.compress(b"\0" * 60000 * 16)  # one 60000 x 16 strip of zeros
    return [
        ("tile_width_2_28.tif", tiff(40, 40, 1, [8] * 3, [512] * 3, tile=(1 << 28, 16), data=zeros)),
        ("tile_length_2_32.tif", tiff(40, 40, 1, [8] * 3, [512] * 3, tile=(16, 0xFFFFFFFF), data=zeros)),
        # A megabyte of file whose 3750 deflate strips all share one stream of zeros.
        ("shared_strips_60000.tif", tiff(60000, 60000, 8, [8] * 3750, [len(stream)] * 3750, 16,
                                         data=stream + b"\0" * (1 << 20))),
    ]


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    if not shutil.which("opj_decompress"):
        print("opj_decompress not found: skipped")
        return 77
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vexa_bounds_")
    try:
        if encoder_pending(program, work):
            print("encoding driver not built yet: skipped")
            return 77
        images = {"rgb.ppm": pattern(37, 23, 3, 255), "grey.pgm": pattern(37, 23, 1, 255, 2),
                  "wide.ppm": pattern(96, 80, 3, 255, 3)}
        # Noise is the most a coder can be asked to hold: at the highest quality nothing may be dropped.
        rng = random.Random(5)
        images["noise.pgm"] = [[(rng.getrandbits(8),) for _ in range(64)] for _ in range(48)]
        for name, image in images.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(pnm_bytes(image))

        def tiles(w, h):
            return ["-tileWidth", str(w), "-tileHeight", str(h)]

        # (output name, input, arguments, PSNR floor or None for bit-exact)
        cases = [
            ("huge_w.j2k", "rgb.ppm", ["-a", "rev", "-tileWidth", "2147483647"], None),
            ("w65535.j2k", "rgb.ppm", ["-a", "rev", "-tileWidth", "65535"], None),
            ("huge_wh.jp2", "grey.pgm", ["-a", "rev"] + tiles(2147483647, 2147483647), None),
            ("t1x1.j2k", "rgb.ppm", ["-a", "rev"] + tiles(1, 1), None),
            ("t2x2.j2k", "rgb.ppm", ["-a", "rev"] + tiles(2, 2), None),
            ("t3x5.jp2", "grey.pgm", ["-a", "rev"] + tiles(3, 5), None),
            ("t1x23.j2k", "grey.pgm", ["-a", "rev"] + tiles(1, 65535), None),
            ("c8_t2x2.j2k", "rgb.ppm", ["-a", "rev", "-c", "8"] + tiles(2, 2), None),
            ("c128.j2k", "rgb.ppm", ["-a", "rev", "-c", "128"], None),
            ("c64.j2k", "wide.ppm", ["-a", "rev", "-c", "64"], None),
            ("q150.j2k", "wide.ppm", ["-q", "150"], 45.0),
            ("q150_t2x2.j2k", "wide.ppm", ["-q", "150"] + tiles(2, 2), 45.0),
            ("q150_grey.jp2", "grey.pgm", ["-q", "150", "-c", "8"] + tiles(4, 3), 45.0),
            ("q150_comment.j2k", "wide.ppm", ["-q", "150", "-comment", "x" * 4000], 45.0),
            ("q150_noise.j2k", "noise.pgm", ["-q", "150"], 60.0),
        ]

        def one(case):
            out, source, args, floor = case
            rc, stdout, err = run(program, ["-i", source, "-o", out] + args, work)
            if rc != 0:
                return ["%s: exit %d: %s" % (out, rc, err.strip()[-300:])]
            problems = ["%s: %r printed" % (out, CODEBLOCK_MSG)] if CODEBLOCK_MSG in stdout else []
            expected = images[source]
            suffix = ".pgm" if len(expected[0][0]) == 1 else ".ppm"
            try:
                got, _ = decode("opj", out, out + suffix, work)
            except RuntimeError as e:
                return problems + ["%s: %s" % (out, e)]
            if floor is None and got != expected:
                problems.append("%s: opj_decompress does not give the input back" % out)
            elif floor is not None and psnr(expected, got, 255) < floor:
                problems.append("%s: PSNR %.1f dB below %.1f" % (out, psnr(expected, got, 255), floor))
            return problems

        with ThreadPoolExecutor(max_workers=4) as pool:
            problems = [p for r in pool.map(one, cases) for p in r]

        # A tile larger than the image is the image, and 128 is coded as 32: same bytes.
        def same(a, b):
            if not (os.path.exists(os.path.join(work, a)) and os.path.exists(os.path.join(work, b))):
                return False
            with open(os.path.join(work, a), "rb") as fa, open(os.path.join(work, b), "rb") as fb:
                return fa.read() == fb.read()
        for extra, reference in ((["-tileWidth", "2147483647"], "huge_w.j2k"), (["-c", "128"], "c128.j2k")):
            rc, _, err = run(program, ["-i", "rgb.ppm", "-o", "plain_%s" % reference, "-a", "rev"], work)
            if rc != 0 or not same("plain_%s" % reference, reference):
                problems.append("%s differs from the plain encode (exit %d) %s" % (" ".join(extra), rc, err))

        # More tiles than a codestream can index (65535) is refused with its reason, no output.
        with open(os.path.join(work, "many.pgm"), "wb") as f:
            f.write(pnm_bytes(pattern(300, 220, 1, 255)))
        rc, _, err = run(program, ["-i", "many.pgm", "-o", "many.j2k", "-a", "rev"] + tiles(1, 1), work)
        if rc == 0 or "66000 tiles, more than a codestream holds (65535)" not in err or \
                os.path.exists(os.path.join(work, "many.j2k")):
            problems.append("66000 tiles: exit %d, %r" % (rc, err))

        # Hostile TIFF headers end in the reader's own refusal, never in an allocation of what they
        # declare (gigabytes to hundreds of gigabytes), within a few GiB of address space (the
        # program itself maps about two for its worker stacks).
        for name, data in hostile_tiffs():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            rc, _, err = run(program, ["-i", name, "-o", name + ".j2k"], work, address_space=4 << 30)
            if rc != 255 or "Unsupported TIFF file" not in err or os.path.exists(os.path.join(work, name + ".j2k")):
                problems.append("%s: exit %d, %r" % (name, rc, err[-300:]))

        for p in problems:
            print("FAIL", p)
        print("%d cases, %d problems" % (len(cases) + 6, len(problems)))
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
