#!/usr/bin/env python3
"""Black-box tests of batch decoding through the program: folders of mixed sizes with -b 3, with
-repeat and with -dynamicAllocation (groups of the batch size), one file filling a batch, and
batches after a stream that could not be added, and a batch the decoder refuses (a tiled image)
decoded image by image.

argv[1]: the program; argv[2]: the shared test-data folder. Exit 0 when every case passes, 1
otherwise, 77 when the program or its decoder is missing.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from decode_fixtures import decoder_pending, finish
from encode_fixtures import pattern, read_pnm, run
from test_decode_driver import check, check_folder_runs, encode, make_folder, problems


def test_folders_and_batches(program, work):
    images = make_folder(program, work, "set", [(80, 60), (97, 61), (100, 80), (81, 81), (128, 96)])
    twice = [im for im in images for _ in range(2)]
    check_folder_runs(program, work, os.path.join("set", "*.j2k"), ["-maxWidth", "128", "-maxHeight", "96"], [
        ("b3", ["-b", "3"], images),
        ("b3r2", ["-b", "3", "-repeat", "2"], twice),
        ("b3dyn", ["-b", "3", "-dynamicAllocation"], images),
        ("b3r2dyn", ["-b", "3", "-repeat", "2", "-dynamicAllocation"], twice),
    ])
    rc, _, err = run(program, ["-i", os.path.join("set", "s0.j2k"), "-o", "four_*.ppm", "-b", "4"], work)
    check(rc == 0 and all(read_pnm(os.path.join(work, "four_%d.ppm" % n))[0] == images[0] for n in range(4)),
          "-b 4 on one file: %s" % err)

    # A stream that cannot be added costs only its own image; a batch the decoder refuses (it
    # holds a tiled image) is decoded image by image. Outputs keep the inputs' places in the
    # listing g0 g0x g1 g2 g2x g3 g4 g5, with and without -dynamicAllocation.
    os.makedirs(os.path.join(work, "fail"))
    good = [pattern(80, 60, 1, 255, i + 3) for i in range(6)]
    for i, image in enumerate(good):
        encode(program, work, os.path.join("fail", "g%d.j2k" % i), image)
    open(os.path.join(work, "fail", "g0x.j2k"), "wb").close()
    tiled = pattern(80, 60, 1, 255, 9)
    encode(program, work, os.path.join("fail", "g2x.j2k"), tiled, extra=["-tileWidth", "40", "-tileHeight", "30"])
    want = {0: good[0], 2: good[1], 3: good[2], 4: tiled, 5: good[3], 6: good[4], 7: good[5]}
    for label, extra in (("f", []), ("fdyn", ["-dynamicAllocation"])):
        rc, _, err = run(program, ["-if", os.path.join("fail", "*.j2k"), "-o", label + "_*.pgm", "-maxWidth", "80",
                                   "-maxHeight", "60", "-b", "2"] + extra, work)
        check(rc != 0, "failed images %s: exit 0" % label)
        check("g0x.j2k was not decoded" in err and "g2x.j2k was not decoded" not in err,
              "failed images %s: %r" % (label, err))
        written = sorted(f for f in os.listdir(work) if f.startswith(label + "_"))
        check(written == sorted("%s_%d.pgm" % (label, n) for n in want), "failed images %s: wrote %s" % (label, written))
        for n, image in want.items():
            path = os.path.join(work, "%s_%d.pgm" % (label, n))
            check(os.path.exists(path) and read_pnm(path)[0] == image, "failed images %s: image %d" % (label, n))


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vexa_decode_batch_")
    try:
        if decoder_pending(program, work):
            print("decoding is not built yet: skipped")
            return 77
        try:
            test_folders_and_batches(program, work)
        except (RuntimeError, OSError, ValueError, IndexError) as e:
            problems.append(str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish(problems)


if __name__ == "__main__":
    sys.exit(main())
