#!/usr/bin/env python3
"""End to end: every input format the program reads is encoded losslessly and decoded by two
independent decoders (opj_decompress, grk_decompress) to identical samples, BMP colours included;
lossy coding with -q and -cr decodes with a sensible quality and size; images cut into many tiny
tiles (down to 2 x 2) encode in bounded time and decode bit-exactly in opj_decompress.

argv[1]: the program; argv[2]: the shared test-data folder. Exit 0 when every case passes, 1
otherwise, 77 when the program, its encoder or the decoders are missing.
"""
import os
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from encode_fixtures import (bmp_bytes, decode, encoder_pending, pattern, pnm_bytes, psnr, read_pnm, run,
                             tiff_bytes)

W, H = 23, 17


def lossless_cases():
    grey8, rgb8 = pattern(W, H, 1, 255), pattern(W, H, 3, 255)
    grey16, rgb12 = pattern(W, H, 1, 65535, 3), pattern(W, H, 3, 4095, 2)
    rgb10, grey12 = pattern(W, H, 3, 1023, 5), pattern(W, H, 1, 4095, 4)
    rgb16 = pattern(W, H, 3, 65535, 6)
    # (input name, file bytes, expected samples, output name)
    return [
        ("grey8.pgm", pnm_bytes(grey8), grey8, "grey8.jp2"),
        ("rgb8.ppm", pnm_bytes(rgb8), rgb8, "rgb8.j2k"),
        ("grey16.pgm", pnm_bytes(grey16, 65535), grey16, "grey16.j2k"),
        ("grey12.pgm", pnm_bytes(grey12, 4095), grey12, "grey12.jp2"),
        ("rgb12.ppm", pnm_bytes(rgb12, 4095), rgb12, "rgb12.j2k"),
        ("rgb10.ppm", pnm_bytes(rgb10, 1023), rgb10, "rgb10.j2k"),
        ("plain.pgm", pnm_bytes(grey8, 255, "P2"), grey8, "plain.j2k"),
        ("le16.pgm", pnm_bytes(grey16, 65535, "P15", True), grey16, "le16.j2k"),
        ("le16.ppm", pnm_bytes(rgb16, 65535, "P16", True), rgb16, "le16c.j2k"),
        ("rgb.bmp", bmp_bytes(rgb8), rgb8, "bmp24.jp2"),
        ("grey.bmp", bmp_bytes(grey8), grey8, "bmp8.j2k"),
        ("grey8.tif", tiff_bytes(grey8), grey8, "tif8.j2k"),
        ("rgb8.tiff", tiff_bytes(rgb8), rgb8, "tiff24.jp2"),
        ("rgb16.tif", tiff_bytes(rgb16, 16), rgb16, "tif48.j2k"),
    ]


def check_lossless(program, work, case):
    name, data, expected, out = case
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)
    rc, stdout, err = run(program, ["-i", name, "-o", out, "-a", "rev"], work)
    if rc != 0:
        return ["%s: exit %d: %s" % (name, rc, err.strip())]
    problems = []
    for tool in ("opj", "grk"):
        suffix = ".pgm" if len(expected[0][0]) == 1 else ".ppm"
        try:
            image, _ = decode(tool, out, "%s.%s%s" % (out, tool, suffix), work)
        except RuntimeError as e:
            problems.append("%s: %s" % (name, e))
            continue
        if image != expected:
            diffs = sum(1 for ra, rb in zip(image, expected) for pa, pb in zip(ra, rb) if pa != pb)
            problems.append("%s: %s decodes %d differing pixels (first row %r vs %r)" %
                            (name, tool, diffs, image[0][:3], expected[0][:3]))
    return problems


def check_batch(program, work):
    """A folder in batches of 2 (the last one partial): every output holds its own image."""
    folder = os.path.join(work, "batch")
    os.makedirs(folder)
    images = [pattern(20 + 3 * i, 16 + i, 3, 255, i + 2) for i in range(3)]
    for i, image in enumerate(images):
        with open(os.path.join(folder, "b%d.ppm" % i), "wb") as f:
            f.write(pnm_bytes(image))
    rc, stdout, err = run(program, ["-if", "b*.ppm", "-o", "out_*.jp2", "-a", "rev", "-b", "2", "-maxWidth", "26",
                                    "-maxHeight", "18"], folder)
    if rc != 0:
        return ["batch: exit %d: %s" % (rc, err.strip())]
    problems = []
    for i, image in enumerate(images):
        for tool in ("opj", "grk"):
            try:
                decoded, _ = decode(tool, "out_%d.jp2" % i, "out_%d.%s.ppm" % (i, tool), folder)
            except RuntimeError as e:
                problems.append("batch: %s" % e)
                continue
            if decoded != image:
                problems.append("batch: out_%d.jp2 does not hold b%d.ppm (%s)" % (i, i, tool))
    return problems


def natural_image(shared):
    """A crop of the shared photograph when present, else the synthetic pattern."""
    path = os.path.join(shared, "images", "Bretagne1.ppm")
    if os.path.isfile(path):
        image, _ = read_pnm(path)
        return [row[200:296] for row in image[160:232]]
    return pattern(96, 72, 3, 255, 7)


def lossy_checks(program, work, shared):
    image = natural_image(shared)
    data = pnm_bytes(image)
    with open(os.path.join(work, "nat.ppm"), "wb") as f:
        f.write(data)
    problems, sizes = [], {}
    # Subsampled chroma goes into JP2 files, whose colour box tells the decoders to convert the
    # YCbCr components back to RGB.
    for label, args, min_psnr in (("q90", ["-q", "90"], 30.0), ("q20", ["-q", "20"], 20.0),
                                  ("cr10", ["-cr", "10"], 22.0), ("s420", ["-q", "90", "-s", "420"], 28.0),
                                  ("s422", ["-q", "90", "-s", "422"], 30.0)):
        out = "nat_%s.%s" % (label, "jp2" if label.startswith("s") else "j2k")
        rc, stdout, err = run(program, ["-i", "nat.ppm", "-o", out] + args, work)
        if rc != 0:
            problems.append("%s: exit %d: %s" % (label, rc, err.strip()))
            continue
        sizes[label] = os.path.getsize(os.path.join(work, out))
        for tool in ("opj", "grk"):
            try:
                decoded, _ = decode(tool, out, "%s.%s.ppm" % (out, tool), work)
            except RuntimeError as e:
                problems.append("%s: %s" % (label, e))
                continue
            value = psnr(decoded, image, 255)
            if value < min_psnr:
                problems.append("%s: %s PSNR %.1f dB below %.1f" % (label, tool, value, min_psnr))
    if "q90" in sizes and "q20" in sizes and not sizes["q20"] < sizes["q90"]:
        problems.append("-q 20 (%d bytes) is not smaller than -q 90 (%d bytes)" % (sizes["q20"], sizes["q90"]))
    if "cr10" in sizes:
        target = len(data) // 10
        if sizes["cr10"] > target:
            problems.append("-cr 10 gives %d bytes for a target of %d" % (sizes["cr10"], target))
    return problems


# (label, width, height, tile width, tile height): hundreds to thousands of tiles per image.
TINY_TILES = [
    ("2x2", 37, 23, 2, 2),
    ("3x5", 37, 23, 3, 5),
    ("8x8", 320, 240, 8, 8),
    ("16x16", 640, 480, 16, 16),
]


def tiny_tile_checks(program, work, shared, case):
    label, width, height, tw, th = case
    path = os.path.join(shared, "images", "Bretagne1.ppm")
    if os.path.isfile(path):
        full, _ = read_pnm(path)
        image = [row[:width] for row in full[:height]]
    else:
        image = pattern(width, height, 3, 255, 9)
    name, out = "tiny_%s.ppm" % label, "tiny_%s.j2k" % label
    with open(os.path.join(work, name), "wb") as f:
        f.write(pnm_bytes(image))
    rc, stdout, err = run(program, ["-i", name, "-o", out, "-a", "rev", "-tileWidth", str(tw), "-tileHeight", str(th)],
                          work, timeout=120)
    if rc != 0:
        return ["tiles %s: exit %d: %s" % (label, rc, err.strip())]
    try:
        decoded, _ = decode("opj", out, out + ".ppm", work)
    except RuntimeError as e:
        return ["tiles %s: %s" % (label, e)]
    return [] if decoded == image else ["tiles %s: opj_decompress does not reproduce the image" % label]


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    if not shutil.which("opj_decompress") or not shutil.which("grk_decompress"):
        print("opj_decompress or grk_decompress not found: skipped")
        return 77
    program = os.path.abspath(sys.argv[1])
    shared = sys.argv[2] if len(sys.argv) > 2 else ""
    work = tempfile.mkdtemp(prefix="vexa_roundtrip_")
    try:
        if encoder_pending(program, work):
            print("encoding driver not built yet: skipped")
            return 77
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda c: check_lossless(program, work, c), lossless_cases()))
            results += list(pool.map(lambda c: tiny_tile_checks(program, work, shared, c), TINY_TILES))
            lossy = pool.submit(lossy_checks, program, work, shared)
            batch = pool.submit(check_batch, program, work)
            results += [lossy.result(), batch.result()]
        problems = [p for r in results for p in r]
        for p in problems:
            print("FAIL", p)
        print("%d problems" % len(problems))
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
