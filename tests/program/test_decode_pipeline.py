#!/usr/bin/env python3
"""The multithreaded decoding pipeline end to end, under a timeout: codestreams written by an
independent encoder (opj_compress, lossless), many of varied sizes through reader, processor and
writer threads with small rings, a single file repeated across batches, and faulty inputs and
outputs. Every decoded image must equal the encoder's source.

argv[1]: the program. Exit 0 when every case passes, 1 otherwise, 77 when the program, its decoder
or the encoder is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pipeline_checks import run_checks
from encode_fixtures import pattern, read_pnm, run, write_pnm

PIPE = ["-thread", "3", "-threadR", "2", "-threadW", "2", "-b", "3", "-queue", "2"]
LIMIT = 120  # seconds for any one run: a hang fails
PENDING = "is not available in this build of the program."


def encode(source, codestream):
    subprocess.run(["opj_compress", "-i", source, "-o", codestream, "-n", "2"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def make_folder(work, name, count):
    """count codestreams of RGB images of varied sizes; returns the source images in name order."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    images = []
    for i in range(count):
        image = pattern(3 + (i * 7) % 41, 2 + (i * 11) % 37, 3, 255, seed=i + 1)
        source = os.path.join(folder, "src%02d.ppm" % i)
        write_pnm(source, image)
        images.append(image)
    with ThreadPoolExecutor(max_workers=6) as pool:
        list(pool.map(lambda i: encode(os.path.join(folder, "src%02d.ppm" % i),
                                       os.path.join(folder, "img%02d.j2k" % i)), range(count)))
    for i in range(count):
        os.remove(os.path.join(folder, "src%02d.ppm" % i))
    return folder, images


def check_outputs(pairs):
    """pairs of (decoded file, expected image)."""
    problems = []
    for path, image in pairs:
        if not os.path.exists(path):
            problems.append("missing " + os.path.basename(path))
        elif read_pnm(path)[0] != image:
            problems.append(os.path.basename(path) + " differs from its source")
    return problems


def check_folder_stress(program, work):
    folder, images = make_folder(work, "many", 26)
    out = os.path.join(work, "many_out")
    os.makedirs(out)
    rc, stdout, err = run(program, ["-if", folder + "/*.j2k", "-o", out + "/d*.ppm", "-maxWidth", "48",
                                    "-maxHeight", "48", "-repeat", "2"] + PIPE, work, LIMIT)
    problems = [] if rc == 0 else ["stress run: exit %d: %s" % (rc, err)]
    if "for 52 images per 3 threads" not in stdout:
        problems.append("stress run: no summary of 52 images: " + stdout)
    if len(os.listdir(out)) != 52:
        problems.append("stress run: %d outputs instead of 52" % len(os.listdir(out)))
    return problems + check_outputs([(os.path.join(out, "d%d.ppm" % n), images[n // 2]) for n in range(52)])


def check_one_file(program, work):
    image = pattern(37, 21, 3, 255, seed=9)
    write_pnm(os.path.join(work, "one.ppm"), image)
    encode(os.path.join(work, "one.ppm"), os.path.join(work, "one.jp2"))
    out = os.path.join(work, "one_out")
    os.makedirs(out)
    rc, stdout, err = run(program, ["-i", os.path.join(work, "one.jp2"), "-o", out + "/d*.ppm", "-repeat", "101",
                                    "-b", "4", "-thread", "3"], work, LIMIT)
    problems = [] if rc == 0 else ["one file: exit %d: %s" % (rc, err)]
    if "for 101 images per 3 threads" not in stdout:
        problems.append("one file: no summary of 101 images: " + stdout)
    if sorted(os.listdir(out)) != ["d%d.ppm" % k for k in range(4)]:
        problems.append("one file: outputs " + " ".join(sorted(os.listdir(out))))
    return problems + check_outputs([(os.path.join(out, "d%d.ppm" % k), image) for k in range(4)])


def check_faults(program, work):
    """Bad inputs are skipped with a message and fail the run; every good file still comes out."""
    folder, images = make_folder(work, "faulty", 9)
    with open(os.path.join(folder, "img02.j2k"), "rb") as f:
        whole = f.read()
    with open(os.path.join(folder, "img02.j2k"), "wb") as f:
        f.write(whole[:40])  # truncated inside its main header
    open(os.path.join(folder, "img04.j2k"), "wb").close()  # empty
    os.remove(os.path.join(folder, "img03.j2k"))
    os.symlink(os.path.join(work, "nowhere.j2k"), os.path.join(folder, "img03.j2k"))  # dangling
    out = os.path.join(work, "faulty_out")
    os.makedirs(out)
    problems = []
    rc, stdout, err = run(program, ["-if", folder + "/*.j2k", "-o", out + "/d*.ppm", "-maxWidth", "48",
                                    "-maxHeight", "48"] + PIPE, work, LIMIT)
    if rc == 0 or "ERROR" not in err:
        problems.append("faulty inputs: exit %d, messages: %s" % (rc, err))
    # The folder listing leaves out the dangling link; outputs are numbered in listing order.
    listed = [i for i in range(9) if i != 3]
    good = [(n, i) for n, i in enumerate(listed) if i not in (2, 4)]
    if sorted(os.listdir(out)) != sorted("d%d.ppm" % n for n, i in good):
        problems.append("faulty inputs: outputs " + " ".join(sorted(os.listdir(out))))
    problems += check_outputs([(os.path.join(out, "d%d.ppm" % n), images[i]) for n, i in good])

    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    rc, stdout, err = run(program, ["-if", empty + "/*.j2k", "-o", out + "/e*.ppm", "-maxWidth", "48",
                                    "-maxHeight", "48"] + PIPE, work, LIMIT)
    if rc == 0 or "No input files found" not in err:
        problems.append("empty folder: exit %d, messages: %s" % (rc, err))
    # An output folder that cannot be written to stands for a full disk.
    rc, stdout, err = run(program, ["-if", folder + "/*.j2k", "-o", work + "/no/such/dir/d*.ppm", "-maxWidth",
                                    "48", "-maxHeight", "48", "-repeat", "20"] + PIPE, work, LIMIT)
    if rc == 0 or not err.strip():
        problems.append("unwritable output: exit %d, messages: %s" % (rc, err))
    return problems


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    if not shutil.which("opj_compress"):
        print("opj_compress not found: skipped")
        return 77
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vexa_decode_pipeline_")
    try:
        probe = os.path.join(work, "probe.ppm")
        write_pnm(probe, pattern(4, 4, 3, 255))
        encode(probe, os.path.join(work, "probe.j2k"))
        rc, out, err = run(program, ["-i", "probe.j2k", "-o", "probe_out.ppm", "-thread", "2"], work, LIMIT)
        if PENDING in err:
            print("multithreaded decoding not built yet: skipped")
            return 77
        return run_checks((check_folder_stress, check_one_file, check_faults), program, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
