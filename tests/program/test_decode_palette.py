#!/usr/bin/env python3
"""JP2 files with a palette: one index component coded by opj_compress (decomposition levels,
progression orders, tiles; 8-bit indices into 8-bit colours and 10-bit ones into 16-bit
colours), wrapped with pclr and cmap boxes. The program decodes them to the
palette's colours of the source indices, in single and multithreaded runs, and at a reduced
resolution as opj_decompress does (the reduced indices can overshoot the palette's last entry).
A three-component stream without a colour transform behind the same boxes keeps its components
(the palette is applied to single-component streams only), also after palette images in a folder.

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
# index bits -> (colour bits, palette)
PALETTES = {8: (8, [((7 * i) & 255, 255 - i, (3 * i) & 255) for i in range(256)]),
            10: (16, [((61 * i) & 0xFFFF, 65535 - 17 * i, 3 * i) for i in range(1024)])}
# (name, index bits, opj_compress options)
STREAMS = [
    ("no_levels", 8, ["-n", "1"]),
    ("lrcp", 8, ["-n", "4"]),
    ("rpcl_precincts", 8, ["-n", "3", "-p", "RPCL", "-c", "[16,16]"]),
    ("cprl_tiles", 8, ["-n", "3", "-p", "CPRL", "-t", "16,16"]),
    ("layers", 8, ["-n", "4", "-r", "5,2,1"]),
    ("deep", 10, ["-n", "3"]),
]


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def palette_jp2(codestream, bits, components=1):
    depth, palette = PALETTES[bits]
    ihdr = box(b"ihdr", struct.pack(">IIHBBBB", H, W, components, bits - 1, 7, 0, 0))
    colr = box(b"colr", bytes([1, 0, 0]) + struct.pack(">I", 16))
    entry = ">BBB" if depth == 8 else ">HHH"
    pclr = box(b"pclr", struct.pack(">HB", len(palette), 3) + bytes([depth - 1] * 3) +
               b"".join(struct.pack(entry, *e) for e in palette))
    cmap = box(b"cmap", b"".join(struct.pack(">HBB", 0, 1, i) for i in range(3)))
    return (box(b"jP  ", b"\r\n\x87\n") + box(b"ftyp", b"jp2 \0\0\0\0jp2 ") + box(b"jp2h", ihdr + colr + pclr + cmap) +
            box(b"jp2c", codestream))


def body(program, work, problems):
    indices, expected = {}, {}
    for bits, (_, palette) in PALETTES.items():
        indices[bits] = pattern(W, H, 1, (1 << bits) - 1)
        expected[bits] = [[palette[px[0]] for px in row] for row in indices[bits]]
        write_pnm(os.path.join(work, "indices%d.pgm" % bits), indices[bits], (1 << bits) - 1)
    os.mkdir(os.path.join(work, "folder"))
    for name, bits, options in STREAMS:
        subprocess.run(["opj_compress", "-i", "indices%d.pgm" % bits, "-o", name + ".j2k"] + options, cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(os.path.join(work, name + ".j2k"), "rb") as f:
            jp2 = palette_jp2(f.read(), bits)
        # A folder run decodes at its first image's depth: only the 8-bit ones go there.
        for path in (name + ".jp2", os.path.join("folder", name + ".jp2"))[:2 if bits == 8 else 1]:
            with open(os.path.join(work, path), "wb") as f:
                f.write(jp2)
        rc, _, err = run(program, ["-i", name + ".jp2", "-o", name + ".ppm"], work)
        if rc != 0 or read_image(os.path.join(work, name + ".ppm"))[0] != expected[bits]:
            problems.append("%s: not the palette's colours of the indices (exit %d) %s" % (name, rc, err.strip()))
        if name == "no_levels":
            continue
        subprocess.run(["opj_decompress", "-i", name + ".jp2", "-o", name + "_r2_ref.ppm", "-r", "2"], cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        levels = int(options[1]) - 1  # options start with -n, the resolution count
        rc, _, err = run(program, ["-i", name + ".jp2", "-o", name + "_r2.ppm", "-l", str(levels - 1)], work)
        if rc != 0 or read_image(os.path.join(work, name + "_r2.ppm")) != read_image(
                os.path.join(work, name + "_r2_ref.ppm")):
            problems.append("%s: reduced resolution differs from opj_decompress -r 2 (exit %d) %s" %
                            (name, rc, err.strip()))
    rgb = pattern(W, H, 3, 255)
    write_pnm(os.path.join(work, "rgb.ppm"), rgb)
    subprocess.run(["opj_compress", "-i", "rgb.ppm", "-o", "rgb.j2k", "-n", "3", "-mct", "0"], cwd=work,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(os.path.join(work, "rgb.j2k"), "rb") as f:
        jp2 = palette_jp2(f.read(), 8, 3)
    for path in ("rgb.jp2", os.path.join("folder", "zz_rgb.jp2")):  # last in the folder
        with open(os.path.join(work, path), "wb") as f:
            f.write(jp2)
    rc, _, err = run(program, ["-i", "rgb.jp2", "-o", "rgb_out.ppm"], work)
    if rc != 0 or read_image(os.path.join(work, "rgb_out.ppm"))[0] != rgb:
        problems.append("three components behind a palette box: not the components (exit %d) %s" %
                        (rc, err.strip()))
    for mode in (["-thread", "2"], []):
        check_folder(program, work, problems, mode, expected[8], rgb)


def check_folder(program, work, problems, mode, expected, rgb):
    args = ["-if", "folder/*.jp2", "-o", "folder/out_*.ppm", "-maxWidth", "64", "-maxHeight", "64"]
    rc, _, err = run(program, args + mode, work)
    palettes = sum(1 for _, bits, _ in STREAMS if bits == 8)
    for k in range(palettes + 1):
        out = os.path.join(work, "folder", "out_%d.ppm" % k)
        if rc != 0 or not os.path.exists(out) or read_image(out)[0] != (expected if k < palettes else rgb):
            problems.append("%s output %d: wrong colours (exit %d) %s" % (" ".join(mode) or "single", k, rc, err.strip()))
        if os.path.exists(out):
            os.remove(out)


if __name__ == "__main__":
    sys.exit(run_decoding_test(sys.argv, "vexa_palette_", ["opj_compress", "opj_decompress"], body))
