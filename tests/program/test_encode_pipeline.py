#!/usr/bin/env python3
"""The multithreaded encoding pipeline end to end, under a timeout: a folder of many small images of
varied sizes through reader, processor and writer threads with small rings, a single file repeated
across batches, and faulty inputs and outputs. Every output is decoded by opj_decompress and must
equal its source (lossless coding).

argv[1]: the program. Exit 0 when every case passes, 1 otherwise, 77 when the program, its encoder
or the decoder is missing.
"""
import os
import shutil
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pipeline_checks import run_checks
from encode_fixtures import bmp_bytes, decode, encoder_pending, pattern, pnm_bytes, read_pnm, run, write_pnm

PIPE = ["-thread", "3", "-threadR", "2", "-threadW", "2", "-b", "3", "-queue", "2", "-a", "rev"]
LIMIT = 120  # seconds for any one run: a hang fails


def make_folder(work, name, count):
    """count RGB images of varied sizes; returns their paths in name order."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    paths = []
    for i in range(count):
        path = os.path.join(folder, "img%02d.ppm" % i)
        write_pnm(path, pattern(3 + (i * 7) % 41, 2 + (i * 11) % 37, 3, 255, seed=i + 1))
        paths.append(path)
    return folder, paths


def same_as(work, codestream, source):
    """None when the codestream decodes to the source's samples (a PNM file or an image), else a
    description."""
    if not os.path.exists(codestream):
        return "missing " + os.path.basename(codestream)
    out = codestream + ".ppm"
    try:
        got = decode("opj", codestream, out, work)[0]
    except RuntimeError as e:
        return str(e)
    expected = read_pnm(source)[0] if isinstance(source, str) else source
    return None if got == expected else os.path.basename(codestream) + " differs from its source"


def check_outputs(work, pairs):
    with ThreadPoolExecutor(max_workers=6) as pool:
        return [p for p in pool.map(lambda cs: same_as(work, *cs), pairs) if p]


def check_folder_stress(program, work):
    folder, sources = make_folder(work, "many", 26)
    out = os.path.join(work, "many_out")
    os.makedirs(out)
    rc, stdout, err = run(program, ["-if", folder + "/*.ppm", "-o", out + "/o*.j2k", "-maxWidth", "48",
                                    "-maxHeight", "48", "-repeat", "2"] + PIPE, work, LIMIT)
    problems = [] if rc == 0 else ["stress run: exit %d: %s" % (rc, err)]
    if "for 52 images per 3 threads" not in stdout:
        problems.append("stress run: no summary of 52 images: " + stdout)
    written = sorted(os.listdir(out))
    if len(written) != 52:
        problems.append("stress run: %d outputs instead of 52" % len(written))
    # File k, repeated twice in a row, gives outputs 2k and 2k + 1.
    return problems + check_outputs(work, [(os.path.join(out, "o%d.j2k" % n), sources[n // 2]) for n in range(52)])


def check_one_file(program, work):
    """A BMP, so that its colours are checked too."""
    image = pattern(37, 21, 3, 255, seed=9)
    source = os.path.join(work, "one.bmp")
    with open(source, "wb") as f:
        f.write(bmp_bytes(image))
    out = os.path.join(work, "one_out")
    os.makedirs(out)
    rc, stdout, err = run(program, ["-i", source, "-o", out + "/o*.jp2", "-repeat", "101", "-b", "4",
                                    "-thread", "3", "-a", "rev"], work, LIMIT)
    problems = [] if rc == 0 else ["one file: exit %d: %s" % (rc, err)]
    if "for 101 images per 3 threads" not in stdout:
        problems.append("one file: no summary of 101 images: " + stdout)
    if sorted(os.listdir(out)) != ["o%d.jp2" % k for k in range(4)]:
        problems.append("one file: outputs " + " ".join(sorted(os.listdir(out))))
    return problems + check_outputs(work, [(os.path.join(out, "o%d.jp2" % k), image) for k in range(4)])


def check_tiles(program, work):
    """Tiled images, which the encoder's batches refuse, are encoded one by one."""
    folder, sources = make_folder(work, "tiled", 5)
    out = os.path.join(work, "tiled_out")
    os.makedirs(out)
    rc, stdout, err = run(program, ["-if", folder + "/*.ppm", "-o", out + "/o*.j2k", "-maxWidth", "48",
                                    "-maxHeight", "48", "-tileWidth", "8", "-tileHeight", "8"] + PIPE, work, LIMIT)
    problems = [] if rc == 0 else ["tiles: exit %d: %s" % (rc, err)]
    return problems + check_outputs(work, [(os.path.join(out, "o%d.j2k" % n), sources[n]) for n in range(5)])


def check_faults(program, work):
    """Bad inputs are skipped with a message and fail the run; every good file still comes out."""
    folder, sources = make_folder(work, "faulty", 9)
    bad = {
        "img02.ppm": b"P6\n30 30\n255\n" + b"\x07" * 100,  # truncated
        "img04.ppm": b"",  # empty
        "img06.ppm": b"P6\n200 10\n255\n" + b"\x01" * 6000,  # wider than the run's maximum
        "img07.ppm": pnm_bytes(pattern(8, 8, 1, 255)),  # grey among colour images
    }
    for name, data in bad.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    os.remove(os.path.join(folder, "img03.ppm"))
    os.symlink(os.path.join(work, "nowhere.ppm"), os.path.join(folder, "img03.ppm"))  # dangling
    # The folder listing leaves out the dangling link; outputs are numbered in listing order.
    listed = [i for i in range(9) if i != 3]
    good = [(n, i) for n, i in enumerate(listed) if "img%02d.ppm" % i not in bad]
    out = os.path.join(work, "faulty_out")
    os.makedirs(out)
    problems = []
    start = time.monotonic()
    rc, stdout, err = run(program, ["-if", folder + "/*.ppm", "-o", out + "/o*.j2k", "-maxWidth", "48",
                                    "-maxHeight", "48"] + PIPE, work, LIMIT)
    if rc == 0 or "skipped" not in err:
        problems.append("faulty inputs: exit %d, messages: %s" % (rc, err))
    if sorted(os.listdir(out)) != sorted("o%d.j2k" % n for n, i in good):
        problems.append("faulty inputs: outputs " + " ".join(sorted(os.listdir(out))))
    problems += check_outputs(work, [(os.path.join(out, "o%d.j2k" % n), sources[i]) for n, i in good])

    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    rc, stdout, err = run(program, ["-if", empty + "/*.ppm", "-o", out + "/e*.j2k", "-maxWidth", "48",
                                    "-maxHeight", "48"] + PIPE, work, LIMIT)
    if rc == 0 or "No input files found" not in err:
        problems.append("empty folder: exit %d, messages: %s" % (rc, err))
    # An output folder that cannot be written to stands for a full disk.
    rc, stdout, err = run(program, ["-if", folder + "/*.ppm", "-o", work + "/no/such/dir/o*.j2k", "-maxWidth",
                                    "48", "-maxHeight", "48", "-repeat", "20"] + PIPE, work, LIMIT)
    if rc == 0 or "Can not write output file" not in err:
        problems.append("unwritable output: exit %d, messages: %s" % (rc, err))
    if time.monotonic() - start > LIMIT:
        problems.append("faulty runs took %.0f s" % (time.monotonic() - start))
    return problems


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    if not shutil.which("opj_decompress"):
        print("opj_decompress not found: skipped")
        return 77
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vexa_pipeline_")
    try:
        if encoder_pending(program, work):
            print("encoding driver not built yet: skipped")
            return 77
        return run_checks((check_folder_stress, check_one_file, check_tiles, check_faults), program, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
