#!/usr/bin/env python3
"""Black-box tests of the single and batch decoding driver: -info report lines, the box listings
(-printboxes, -printgml, -outputgml) against an independent walk over the file's boxes, -window,
-l, -bits and -passes against the source and opj_decompress, folder runs, batches of mixed sizes
with -b and -repeat, batches after a failed add and a failed transform, and the refusals.

argv[1]: the program; argv[2]: the shared test-data folder. Exit 0 when every case passes, 1
otherwise, 77 when the program or its decoder is missing.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from decode_fixtures import finish, boxes, decoder_pending, expected_listing, read_image
from encode_fixtures import decode, pattern, pnm_bytes, psnr, read_pnm, run, write_pnm

problems = []


def check(ok, what):
    if not ok:
        problems.append(what)


def encode(program, work, name, image, maxval=255, extra=()):
    """Writes the image and encodes it losslessly to name (.j2k or .jp2); returns name."""
    src = name + (".pgm" if len(image[0][0]) == 1 else ".ppm")
    write_pnm(os.path.join(work, src), image, maxval)
    rc, _, err = run(program, ["-i", src, "-o", name, "-a", "rev"] + list(extra), work)
    if rc != 0:
        raise RuntimeError("encoding %s: %s" % (name, err))
    return name


def crop(image, x, y, w, h):
    return [row[x:x + w] for row in image[y:y + h]]


def listing_lines(stdout):
    return [l for l in stdout.splitlines(True) if l.startswith(("Contains", "\t"))]


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind.encode()) + payload


def with_boxes(path, extra):
    """The JP2 file with `extra` boxes inserted ahead of its codestream box."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    for kind, payload in boxes(data):
        if kind == "jp2c":
            break
        pos += 8 + len(payload)
    return data[:pos] + extra + data[pos:]


def test_info(program, work):
    rgb = pattern(96, 64, 3, 255)
    encode(program, work, "info.j2k", rgb)
    rc, out, err = run(program, ["-i", "info.j2k", "-o", "info.ppm", "-info"], work)
    check(rc == 0, "-info: exit %d: %s" % (rc, err))
    for line in ("Input image : info.j2k (96x64 pixels; 3 8-bit channel(s))\n", "Tile count: 1 (1x1)\n",
                 "Window mode disabled: decode full image\n", "Progression order: LRCP\n", "Codeblock size: 32x32\n",
                 "Wavelet filter: CDF 5/3 (Lossless/Reversible)\n", "MCT type: Reversible\n",
                 "ms 1) Tier-2 time (", "ms 3) Tier-1 time\n", "ms 4) DWT time\n",
                 "ms 5) Postprocessing time (MCT, DC-shift)\n", "Output size = 18 KB (",
                 "Total decode time for 1 images = "):
        check(line in out, "-info: no %r in %r" % (line, out))
    check(os.path.exists(os.path.join(work, "info.ppm")) and read_pnm(os.path.join(work, "info.ppm"))[0] == rgb,
          "-info: the image differs")
    rc, out, _ = run(program, ["-i", "info.j2k", "-o", "gone.ppm", "-discard", "-repeat", "3"], work)
    check(rc == 0 and "Total decode time excluding device-to-host transfer for 3 images" in out,
          "-discard: %r" % out)
    check(not os.path.exists(os.path.join(work, "gone.ppm")), "-discard wrote a file")


def test_listings(program, work, shared):
    for i in range(1, 5):
        path = os.path.join(shared, "conformance", "file%d.jp2" % i)
        if not os.path.exists(path):
            continue
        out_name = "file%d.tif" % i
        rc, out, err = run(program, ["-i", path, "-o", out_name, "-printboxes", "-printgml"], work)
        check(rc == 0, "file%d.jp2 -printboxes: exit %d: %s" % (i, rc, err))
        check(listing_lines(out) == listing_lines(expected_listing(path)[0]),
              "file%d.jp2 listing: %r" % (i, listing_lines(out)))
        ref = "file%d.opj.ppm" % i
        if rc == 0 and shutil.which("opj_decompress"):
            try:
                want = decode("opj", path, ref, work)[0]
                got = read_image(os.path.join(work, out_name))[0]
                check(len(got) == len(want) and len(got[0]) == len(want[0]), "file%d.jp2: size differs" % i)
            except RuntimeError as e:
                problems.append(str(e))

    grey = pattern(96, 64, 1, 255)
    encode(program, work, "plain.jp2", grey)
    gml = "<gml:FeatureCollection>a long enough text</gml:FeatureCollection>"
    label = lambda t: box("lbl ", t.encode())
    xml = lambda t: box("xml ", t.encode())
    child = box("asoc", label("child") + xml("<c/>"))
    # Reader requirements: mask length 2, two standard features, one vendor feature.
    rreq = (bytes([2]) + struct.pack(">HH", 0xFFFF, 0x00FF) + struct.pack(">H", 2) + struct.pack(">HH", 5, 0x8000) +
            struct.pack(">HH", 18, 0x4001) + struct.pack(">H", 1) + bytes(range(0xA0, 0xB0)) + struct.pack(">H", 3))
    extra = (box("rreq", rreq) + box("asoc", label("gml.root-instance") + xml(gml) + child) + box("asoc", label("second") + label("x")) +
             box("uuid", bytes(range(16)) + b"abcde") +
             box("uinf", box("ulst", struct.pack(">H", 1) + bytes(range(16, 32))) +
                 box("url ", b"\x00\x00\x00\x00http://example.org/gml\x00")))
    with open(os.path.join(work, "boxes.jp2"), "wb") as f:
        f.write(with_boxes(os.path.join(work, "plain.jp2"), extra))
    listing, text = expected_listing(os.path.join(work, "boxes.jp2"))
    rc, out, err = run(program, ["-i", "boxes.jp2", "-o", "boxes.pgm", "-printboxes", "-printgml", "-outputgml",
                                 "boxes.gml"], work)
    check(rc == 0, "boxes.jp2: exit %d: %s" % (rc, err))
    check(listing_lines(out) == listing_lines(listing), "boxes.jp2 listing:\n%s\nexpected:\n%s" % (out, listing))
    check(text + "\n" in out, "-printgml: no GML text in %r" % out)
    gml_path = os.path.join(work, "boxes.gml")
    check(os.path.exists(gml_path) and open(gml_path).read() == text, "-outputgml: wrong file")
    check(os.path.exists(os.path.join(work, "boxes.pgm")) and read_pnm(os.path.join(work, "boxes.pgm"))[0] == grey,
          "boxes.jp2: the image differs")


def test_window_levels_passes(program, work):
    grey = pattern(100, 80, 1, 255, 3)
    encode(program, work, "w.j2k", grey, extra=["-l", "4"])
    rc, _, err = run(program, ["-i", "w.j2k", "-o", "w.pgm", "-window", "16x10+5+7"], work)
    check(rc == 0 and read_pnm(os.path.join(work, "w.pgm"))[0] == crop(grey, 5, 7, 16, 10),
          "-window 16x10+5+7: %s" % err)
    # -l r decodes resolution level r - 1: with 3 decomposition levels, -l 2 drops two of them.
    rc, _, err = run(program, ["-i", "w.j2k", "-o", "l2.pgm", "-l", "2"], work)
    if rc != 0:
        problems.append("-l 2: exit %d: %s" % (rc, err))
    else:
        got = read_pnm(os.path.join(work, "l2.pgm"))[0]
        check(len(got) == 20 and len(got[0]) == 25, "-l 2: %dx%d" % (len(got[0]), len(got)))
        proc = subprocess.run(["opj_decompress", "-i", "w.j2k", "-o", "l2.opj.pgm", "-r", "2"], cwd=work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if proc.returncode == 0:
            check(got == read_pnm(os.path.join(work, "l2.opj.pgm"))[0], "-l 2 differs from opj_decompress -r 2")

    # A window at reduced resolution: (101, 33, 50, 50) with two levels dropped is (26, 9, 13, 13);
    # opj_decompress takes the window's edges (12 x 12 here) and agrees on what both cover.
    big = pattern(200, 150, 1, 255, 5)
    encode(program, work, "wl.j2k", big, extra=["-l", "4"])
    rc, _, err = run(program, ["-i", "wl.j2k", "-o", "wl.pgm", "-window", "50x50+101+33", "-l", "2"], work)
    proc = subprocess.run(["opj_decompress", "-i", "wl.j2k", "-o", "wl.opj.pgm", "-d", "101,33,151,83", "-r", "2"],
                          cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if rc != 0 or proc.returncode != 0:
        problems.append("-window with -l: exit %d: %s" % (rc, err))
    else:
        got, want = read_pnm(os.path.join(work, "wl.pgm"))[0], read_pnm(os.path.join(work, "wl.opj.pgm"))[0]
        check(len(got) == 13 and len(got[0]) == 13, "-window with -l: %dx%d" % (len(got[0]), len(got)))
        check([row[:len(want[0])] for row in got[:len(want)]] == want, "-window with -l differs from opj_decompress")

    rgb = pattern(96, 72, 3, 255, 4)
    encode(program, work, "p.j2k", rgb)
    quality = {}
    for args in (["-passes", "1"], ["-bits", "4"], ["-passes", "60"], []):
        out = "p%s.ppm" % "".join(args)
        rc, stdout, err = run(program, ["-i", "p.j2k", "-o", out] + args, work)
        if rc != 0:
            problems.append("%s: exit %d: %s" % (args, rc, err))
            continue
        quality[" ".join(args)] = psnr(read_pnm(os.path.join(work, out))[0], rgb, 255)
        if args[:1] == ["-passes"] and args[1] == "60":
            check("The specified number of passes is out of range. Setting it to default." in stdout,
                  "-passes 60: no message")
    if len(quality) == 4:
        check(quality[""] == float("inf") and quality["-passes 60"] == float("inf"), "full decode not lossless")
        check(quality["-passes 1"] < quality["-bits 4"] < float("inf"),
              "truncation does not order quality: %r" % quality)


def test_tile_options(program, work):
    rgb = pattern(100, 80, 3, 255, 6)
    encode(program, work, "tiles.j2k", rgb, extra=["-tileWidth", "32", "-tileHeight", "32"])
    for args in (["-t2thread", "4", "-info"], ["-sequentialTiles"], ["-maxTileWidth", "16", "-maxTileHeight", "16"],
                 ["-memoryLimit", "1"], ["-memoryLimit", "1", "-dynamicAllocation", "-t2thread", "1"]):
        out = "tiles%s.ppm" % "".join(args)
        rc, stdout, err = run(program, ["-i", "tiles.j2k", "-o", out] + args, work)
        check(rc == 0 and read_pnm(os.path.join(work, out))[0] == rgb, "tiled %s: exit %d: %s" % (args, rc, err))
        if "-info" in args:
            check("Tile count: 12 (4x3)\n" in stdout and "WARNING: The measured time of each stage" in stdout,
                  "tiled -info: %r" % stdout)


def make_folder(program, work, folder, sizes):
    """Colour images of the sizes encoded as folder/sN.j2k; returns their samples."""
    os.makedirs(os.path.join(work, folder))
    images = []
    for i, (w, h) in enumerate(sizes):
        images.append(pattern(w, h, 3, 255, i + 1))
        encode(program, work, os.path.join(folder, "s%d.j2k" % i), images[-1])
    return images


def check_folder_runs(program, work, mask, size, cases):
    """Each (label, arguments, images) run of the mask writes exactly those images to label_N.ppm."""
    for label, args, want in cases:
        rc, _, err = run(program, ["-if", mask, "-o", label + "_*.ppm"] + size + args, work)
        check(rc == 0, "%s: exit %d: %s" % (label, rc, err))
        for n, image in enumerate(want):
            path = os.path.join(work, "%s_%d.ppm" % (label, n))
            check(os.path.exists(path) and read_pnm(path)[0] == image, "%s: image %d differs or is missing" % (label, n))
        check(not os.path.exists(os.path.join(work, "%s_%d.ppm" % (label, len(want)))), "%s: too many images" % label)


def test_folders(program, work):
    images = make_folder(program, work, "set", [(80, 60), (97, 61), (100, 80)])
    mask = os.path.join("set", "*.j2k")
    size = ["-maxWidth", "128", "-maxHeight", "96"]
    check_folder_runs(program, work, mask, size, [("single", [], images),
                                                  ("r2", ["-repeat", "2"], [im for im in images for _ in range(2)])])
    rc, _, err = run(program, ["-if", mask, "-o", "same.ppm"] + size, work)
    check(rc != 0 and '"*"' in err and not os.path.exists(os.path.join(work, "same.ppm")),
          "folder without * in -o: exit %d: %s" % (rc, err))

    # Streams that cannot be decoded cost only their own images.
    os.makedirs(os.path.join(work, "bad"))
    good = [pattern(80, 60, 1, 255, i + 3) for i in range(3)]
    for i, image in enumerate(good):
        encode(program, work, os.path.join("bad", "g%d.j2k" % i), image)
    open(os.path.join(work, "bad", "g0x.j2k"), "wb").close()
    with open(os.path.join(work, "bad", "g1x.j2k"), "wb") as f:
        f.write(b"\xff\x4f\xff\x51" + bytes(60))
    # Outputs are numbered by the input's place in the listing (g0, g0x, g1, g1x, g2) in every
    # mode, so a failed input leaves its own number out and the others keep theirs.
    for label, args in (("single", []), ("batch", ["-b", "2"]), ("grouped", ["-b", "2", "-dynamicAllocation"]),
                        ("pipeline", ["-thread", "2", "-b", "2"])):
        prefix = "bad_%s_" % label
        rc, _, err = run(program, ["-if", os.path.join("bad", "*.j2k"), "-o", prefix + "*.pgm", "-maxWidth", "80",
                                   "-maxHeight", "60"] + args, work)
        check(rc != 0, "undecodable streams %s: exit 0" % label)
        check("g0x.j2k was not decoded" in err and "g1x.j2k was not decoded" in err,
              "undecodable streams %s: %r" % (label, err))
        for n, image in zip((0, 2, 4), good):
            path = os.path.join(work, "%s%d.pgm" % (prefix, n))
            check(os.path.exists(path) and read_pnm(path)[0] == image, "undecodable streams %s: image %d" % (label, n))
        written = sorted(f for f in os.listdir(work) if f.startswith(prefix))
        check(written == ["%s%d.pgm" % (prefix, n) for n in (0, 2, 4)],
              "undecodable streams %s: wrote %s" % (label, written))


def test_oversize(program, work):
    """An image above -maxWidth/-maxHeight fails alone in every mode: a message, a non-zero exit,
    and the images that fit still written whole; nothing is cropped to the maximum size."""
    fit = [pattern(40, 30, 3, 255, 11), pattern(40, 30, 3, 255, 12)]
    wide = pattern(50, 20, 3, 255, 13)  # within the memory planned for 40 x 30, not within the surface
    large = pattern(64, 50, 3, 255, 14)
    os.makedirs(os.path.join(work, "over"))
    for name, image in (("a", fit[0]), ("b", wide), ("c", large), ("d", fit[1])):
        encode(program, work, os.path.join("over", name + ".j2k"), image)
    for label, args in (("single", []), ("batch", ["-b", "3"]), ("grouped", ["-b", "3", "-dynamicAllocation"]),
                        ("pipeline", ["-thread", "2", "-b", "2"]),
                        ("pipeline_dyn", ["-thread", "2", "-dynamicAllocation"])):
        prefix = "ov_%s_" % label
        rc, _, err = run(program, ["-if", os.path.join("over", "*.j2k"), "-o", prefix + "*.ppm", "-maxWidth", "40",
                                   "-maxHeight", "30"] + args, work)
        check(rc != 0, "oversize %s: exit 0" % label)
        check("b.j2k was not decoded" in err and "c.j2k was not decoded" in err and "Invalid image dimensions" in err,
              "oversize %s: %r" % (label, err))
        written = sorted(f for f in os.listdir(work) if f.startswith(prefix))
        check([read_pnm(os.path.join(work, f))[0] for f in written] == fit,
              "oversize %s: written %s are not the images that fit" % (label, written))


def test_refusals(program, work):
    rc, _, err = run(program, ["-i", "none.j2k", "-o", "x.pgm"], work)
    check(rc != 0 and "Input image file none.j2k has not been found!\n" in err, "missing input: %r" % err)
    encode(program, work, "g16.j2k", pattern(80, 60, 1, 65535, 2), 65535)
    rc, _, err = run(program, ["-i", "g16.j2k", "-o", "g16.bmp"], work)
    check(rc != 0 and "BMP file is not support two byte per channel format.\n" in err and
          "File format is unsupported by the current version\n" in err, "16 bits to BMP: %r" % err)
    rgb = pattern(80, 60, 3, 255, 3)
    encode(program, work, "c.j2k", rgb)
    rc, _, err = run(program, ["-i", "c.j2k", "-o", "c.pgm"], work)
    check(rc == 0 and "Unappropriate output file format. Set to PPM\n" in err and
          read_pnm(os.path.join(work, "c.ppm"))[0] == rgb, "colour to .pgm: %r" % err)
    encode(program, work, "c12.j2k", pattern(200, 150, 3, 4095, 4), 4095)
    rc, _, err = run(program, ["-i", "c12.j2k", "-o", "c12.ppm", "-forceTo8bits"], work)
    if rc != 0:
        problems.append("-forceTo8bits: exit %d: %s" % (rc, err))
    else:
        image, maxval = read_pnm(os.path.join(work, "c12.ppm"))
        check(maxval == 255 and len(image) == 150 and len(image[0]) == 200, "-forceTo8bits: maxval %d" % maxval)


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    program = os.path.abspath(sys.argv[1])
    shared = sys.argv[2] if len(sys.argv) > 2 else ""
    work = tempfile.mkdtemp(prefix="vexa_decode_driver_")
    try:
        if decoder_pending(program, work):
            print("decoding is not built yet: skipped")
            return 77
        for test in (test_info, lambda p, w: test_listings(p, w, shared), test_window_levels_passes,
                     test_tile_options, test_folders, test_oversize, test_refusals):
            try:
                test(program, work)
            except (RuntimeError, OSError, ValueError, IndexError) as e:
                problems.append("%s: %s" % (getattr(test, "__name__", "test"), e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish(problems)


if __name__ == "__main__":
    sys.exit(main())
