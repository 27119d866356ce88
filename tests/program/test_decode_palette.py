#!/usr/bin/env python3
"""JP2 files with a palette: one index component coded by opj_compress (decomposition levels,
progression orders, tiles), wrapped with pclr and cmap boxes. The program decodes them to the
palette's colours of the source indices, in single and multithreaded runs, and at a reduced
resolution as opj_decompress does (the reduced indices can overshoot the palette's last entry).

argv[1]: the program; argv[2]: the shared test-data folder (unused). Exit 0 when every case
passes, 1 otherwise, 77 when the program, its decoder or the OpenJPEG tools are missing.
"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from decode_fixtures import read_image, run_decoding_test
from encode_fixtures import pattern, run, write_pnm

W, H = 45, 37
PALETTE = [((7 * i) & 255, 255 - i, (3 * i) & 255) for i in range(256)]
# (name, opj_compress options)
STREAMS = [
    ("no_levels", ["-n", "1"]),
    ("lrcp", ["-n", "4"]),
    ("rpcl_precincts", ["-n", "3", "-p", "RPCL", "-c", "[16,16]"]),
    ("cprl_tiles", ["-n", "3", "-p", "CPRL", "-t", "16,16"]),
    ("layers", ["-n", "4", "-r", "5,2,1"]),
]


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def palette_jp2(codestream):
    ihdr = box(b"ihdr", struct.pack(">IIHBBBB", H, W, 1, 7, 7, 0, 0))
    colr = box(b"colr", bytes([1, 0, 0]) + struct.pack(">I", 16))
    pclr = box(b"pclr", struct.pack(">HB", len(PALETTE), 3) + bytes([7, 7, 7]) + b"".join(bytes(e) for e in PALETTE))
    cmap = box(b"cmap", b"".join(struct.pack(">HBB", 0, 1, i) for i in range(3)))
    return (box(b"jP  ", b"\r\n\x87\n") + box(b"ftyp", b"jp2 \0\0\0\0jp2 ") + box(b"jp2h", ihdr + colr + pclr + cmap) +
            box(b"jp2c", codestream))


def body(program, work, problems):
    indices = pattern(W, H, 1, 255)
    expected = [[PALETTE[px[0]] for px in row] for row in indices]
    write_pnm(os.path.join(work, "indices.pgm"), indices)
    os.mkdir(os.path.join(work, "folder"))
    for name, options in STREAMS:
        subprocess.run(["opj_compress", "-i", "indices.pgm", "-o", name + ".j2k"] + options, cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(os.path.join(work, name + ".j2k"), "rb") as f:
            jp2 = palette_jp2(f.read())
        for path in (name + ".jp2", os.path.join("folder", name + ".jp2")):
            with open(os.path.join(work, path), "wb") as f:
                f.write(jp2)
        rc, _, err = run(program, ["-i", name + ".jp2", "-o", name + ".ppm"], work)
        if rc != 0 or read_image(os.path.join(work, name + ".ppm"))[0] != expected:
            problems.append("%s: not the palette's colours of the indices (exit %d) %s" % (name, rc, err.strip()))
        if name == "no_levels":
            continue
        subprocess.run(["opj_decompress", "-i", name + ".jp2", "-o", name + "_r2_ref.ppm", "-r", "2"], cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        levels = int(options[1]) - 1
        rc, _, err = run(program, ["-i", name + ".jp2", "-o", name + "_r2.ppm", "-l", str(levels - 1)], work)
        if rc != 0 or read_image(os.path.join(work, name + "_r2.ppm")) != read_image(
                os.path.join(work, name + "_r2_ref.ppm")):
            problems.append("%s: reduced resolution differs from opj_decompress -r 2 (exit %d) %s" %
                            (name, rc, err.strip()))
    rc, _, err = run(program, ["-if", "folder/*.jp2", "-o", "folder/out_*.ppm", "-maxWidth", "64", "-maxHeight", "64",
                               "-thread", "2"], work)
    for k in range(len(STREAMS)):
        out = os.path.join(work, "folder", "out_%d.ppm" % k)
        if rc != 0 or not os.path.exists(out) or read_image(out)[0] != expected:
            problems.append("-thread 2 output %d: not the palette's colours (exit %d) %s" % (k, rc, err.strip()))


if __name__ == "__main__":
    sys.exit(run_decoding_test(sys.argv, "vexa_palette_", ["opj_compress", "opj_decompress"], body))
