#!/usr/bin/env python3
"""End to end through the decoder: every input format the program reads, 8 to 16 bits, is
encoded losslessly by the program and decoded by it into every output format it writes, to
identical samples (BMP for 8-bit samples only); lossless streams of opj_compress and grk_compress
decode to their sources (among them streams whose tile grid offset splits an image no larger
than a tile, and precincts smaller than the code-blocks, in single, batch and multithreaded
runs), and a lossy opj_compress stream decodes as opj_decompress decodes it.

argv[1]: the program; argv[2]: the shared test-data folder. Exit 0 when every case passes, 1
otherwise, 77 when the program, its decoder or the other tools are missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from decode_fixtures import finish, decoder_pending, read_image
from encode_fixtures import bmp_bytes, decode, pattern, pnm_bytes, psnr, read_pnm, run, tiff_bytes, write_pnm

W, H = 83, 61


def sources():
    grey8, rgb8 = pattern(W, H, 1, 255), pattern(W, H, 3, 255)
    grey10, rgb12 = pattern(W, H, 1, 1023, 2), pattern(W, H, 3, 4095, 3)
    grey16, rgb16 = pattern(W, H, 1, 65535, 4), pattern(W, H, 3, 65535, 5)
    # (input name, file bytes, samples, bits, codestream name)
    return [
        ("grey8.pgm", pnm_bytes(grey8), grey8, 8, "grey8.j2k"),
        ("rgb8.ppm", pnm_bytes(rgb8), rgb8, 8, "rgb8.jp2"),
        ("grey10.pgm", pnm_bytes(grey10, 1023), grey10, 10, "grey10.jp2"),
        ("rgb12.ppm", pnm_bytes(rgb12, 4095), rgb12, 12, "rgb12.j2k"),
        ("grey16.pgm", pnm_bytes(grey16, 65535), grey16, 16, "grey16.j2k"),
        ("rgb16.ppm", pnm_bytes(rgb16, 65535), rgb16, 16, "rgb16.jp2"),
        ("rgb.bmp", bmp_bytes(rgb8), rgb8, 8, "bmp24.jp2"),
        ("grey.bmp", bmp_bytes(grey8), grey8, 8, "bmp8.j2k"),
        ("grey8.tif", tiff_bytes(grey8), grey8, 8, "tif8.jp2"),
        ("rgb16.tif", tiff_bytes(rgb16, 16), rgb16, 16, "tif48.j2k"),
    ]


def outputs(name, channels, bits):
    base = os.path.splitext(name)[0]
    outs = [base + (".out.pgm" if channels == 1 else ".out.ppm"), base + ".out.tif"]
    if bits == 8:
        outs.append(base + ".out.bmp")
    return outs


def check_program_roundtrip(program, work, case):
    name, data, samples, bits, stream = case
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)
    rc, _, err = run(program, ["-i", name, "-o", stream, "-a", "rev"], work)
    if rc != 0:
        return ["%s: encoding exit %d: %s" % (name, rc, err.strip())]
    problems = []
    for out in outputs(name, len(samples[0][0]), bits):
        rc, _, err = run(program, ["-i", stream, "-o", out], work)
        if rc != 0:
            problems.append("%s -> %s: exit %d: %s" % (stream, out, rc, err.strip()))
            continue
        image, maxval = read_image(os.path.join(work, out))
        if image != samples:
            problems.append("%s -> %s: samples differ" % (stream, out))
        want = (1 << bits) - 1 if out.endswith((".pgm", ".ppm")) else (255 if bits == 8 else 65535)
        if maxval != want:
            problems.append("%s -> %s: maxval %d, expected %d" % (stream, out, maxval, want))
    return problems


def check_foreign(program, work, tool, name, samples, maxval, lossy, extra=(), modes=([],)):
    """The tool's stream decodes through the program in each mode (a list of extra arguments)."""
    problems = []
    for mode in modes:
        problems += check_foreign_mode(program, work, tool, name, samples, maxval, lossy, extra, mode)
    return problems


def check_foreign_mode(program, work, tool, name, samples, maxval, lossy, extra, mode):
    src = "%s_%s" % (tool, name)
    write_pnm(os.path.join(work, src), samples, maxval)
    stream = src + (".irr.j2k" if lossy else ".j2k")
    args = [tool, "-i", src, "-o", stream] + (["-I", "-r", "8"] if lossy else []) + list(extra)
    proc = subprocess.run(args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if proc.returncode != 0:
        return ["%s: %s failed: %s" % (src, tool, proc.stderr.decode(errors="replace"))]
    out = stream + "".join(mode) + (".pgm" if len(samples[0][0]) == 1 else ".ppm")
    rc, _, err = run(program, ["-i", stream, "-o", out] + mode, work)
    if rc != 0:
        return ["%s %s: exit %d: %s" % (stream, " ".join(mode), rc, err.strip())]
    image, got_max = read_pnm(os.path.join(work, out))
    if not lossy:
        return [] if image == samples and got_max == maxval else ["%s: samples differ from the source" % stream]
    reference, _ = decode("opj", stream, stream + ".opj" + out[-4:], work)
    quality = psnr(image, reference, maxval)
    return [] if quality >= 45 else ["%s: %.1f dB against opj_decompress" % (stream, quality)]


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    for tool in ("opj_compress", "grk_compress", "opj_decompress"):
        if not shutil.which(tool):
            print("%s not found: skipped" % tool)
            return 77
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vexa_decode_rt_")
    try:
        if decoder_pending(program, work):
            print("decoding is not built yet: skipped")
            return 77
        foreign = []
        for tool in ("opj_compress", "grk_compress"):
            foreign += [(tool, "g8.pgm", pattern(W, H, 1, 255, 7), 255, False),
                        (tool, "c8.ppm", pattern(W, H, 3, 255, 8), 255, False),
                        (tool, "g12.pgm", pattern(W, H, 1, 4095, 9), 4095, False)]
        foreign.append(("opj_compress", "lossy8.ppm", pattern(W, H, 3, 255, 10), 255, True))
        # RGB without a colour transform in a bare codestream: the components are R, G and B.
        foreign.append(("opj_compress", "nomct8.ppm", pattern(W, H, 3, 255, 11), 255, False, ("-mct", "0")))
        # A tile as large as the image (or larger) whose grid offset still splits the image into 2
        # or 4 tiles: the image information reads as untiled. Single, batch and multithreaded runs.
        modes = ([], ["-b", "2"], ["-thread", "2"])
        for tool, label, tiling in (("grk_compress", "off4", ("-d", "5,3", "-t", "%d,%d" % (W, H))),
                                    ("opj_compress", "off4", ("-d", "30,20", "-T", "10,10", "-t", "%d,%d" % (W, H))),
                                    ("grk_compress", "off2", ("-d", "%d,0" % (W - 1), "-t", "%d,%d" % (W + 8, H)))):
            foreign.append((tool, label + ".ppm", pattern(W, H, 3, 255, 12), 255, False, tiling + ("-n", "2"), modes))
        # Precincts that make code-blocks smaller than the main coding style's.
        foreign.append(("opj_compress", "prec.ppm", pattern(300, 200, 3, 255, 13), 255, False,
                        ("-p", "CPRL", "-c", "[64,64],[32,32],[16,16]"), modes))
        with ThreadPoolExecutor(max_workers=4) as pool:
            jobs = [pool.submit(check_program_roundtrip, program, work, c) for c in sources()]
            jobs += [pool.submit(check_foreign, program, work, *c) for c in foreign]
            problems = [p for j in jobs for p in j.result()]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish(problems)


if __name__ == "__main__":
    sys.exit(main())
