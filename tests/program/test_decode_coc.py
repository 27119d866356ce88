#!/usr/bin/env python3
"""Components with their own coding style: a three-component codestream whose COC segments give
each component another number of decomposition levels (and QCC segments their own exponents)
decodes to its sources, exactly, as opj_decompress decodes it.

None of the encoders at hand writes COC segments, so the stream is put together here from three
single-component lossless codestreams of opj_compress in component-major (CPRL) order: with one
tile, one layer and no precinct partition, a CPRL tile body is component 0's packets, then
component 1's, then component 2's, so the bodies are concatenated under one main header.

argv[1]: the program. Exit 0 when every case passes, 1 otherwise, 77 when a tool is missing.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from decode_fixtures import decoder_pending, finish
from encode_fixtures import pattern, read_pnm, run, write_pnm

W, H = 61, 37


def segments(stream):
    """(marker, body) of each main-header segment up to the first SOT, and the tile body."""
    assert stream[:2] == b"\xff\x4f"
    pos, main = 2, []
    while True:
        marker = struct.unpack(">H", stream[pos:pos + 2])[0]
        if marker == 0xFF90:  # SOT
            break
        length = struct.unpack(">H", stream[pos + 2:pos + 4])[0]
        main.append((marker, stream[pos + 4:pos + 2 + length]))
        pos += 2 + length
    lsot, isot, psot, tpsot, tnsot = struct.unpack(">HHIBB", stream[pos + 2:pos + 12])
    assert isot == 0 and tpsot == 0 and tnsot == 1, "one tile in one tile-part expected"
    sod = pos + 2 + lsot
    assert stream[sod:sod + 2] == b"\xff\x93"
    end = pos + psot if psot else len(stream) - 2  # Psot 0: up to the EOC marker
    return main, stream[sod + 2:end]


def segment(marker, body):
    return struct.pack(">HH", marker, len(body) + 2) + body


def splice(streams):
    """One codestream of the single-component streams, component c coded as streams[c] is."""
    parts = [segments(s) for s in streams]
    headers = [dict(m) for m, _ in parts]
    siz = headers[0][0xFF51]
    fixed, component = siz[:34], siz[36:39]  # Rsiz and the eight sizes; one component's Ssiz, XRsiz, YRsiz
    new_siz = fixed + struct.pack(">H", len(streams)) + component * len(streams)
    cod = headers[0][0xFF52]
    scod, sgcod = cod[0], bytearray(cod[1:5])
    sgcod[3] = 0  # no multi-component transform
    main = segment(0xFF51, new_siz) + segment(0xFF52, bytes([scod]) + bytes(sgcod) + cod[5:])
    main += segment(0xFF5C, headers[0][0xFF5C])
    for c in range(1, len(streams)):
        coc = headers[c][0xFF52]
        main += segment(0xFF53, bytes([c, coc[0] & 1]) + coc[5:])
        main += segment(0xFF5D, bytes([c]) + headers[c][0xFF5C])
    body = b"".join(b for _, b in parts)
    sot = segment(0xFF90, struct.pack(">HIBB", 0, 12 + 2 + len(body), 0, 1))
    return b"\xff\x4f" + main + sot + b"\xff\x93" + body + b"\xff\xd9"


def check(program, work, levels):
    name = "coc_" + "_".join(map(str, levels))
    rgb = pattern(W, H, 3, 255, sum(levels))
    streams = []
    for c, n in enumerate(levels):
        plane = [[[px[c]] for px in row] for row in rgb]
        src = os.path.join(work, "%s_%d.pgm" % (name, c))
        write_pnm(src, plane, 255)
        out = src + ".j2k"
        proc = subprocess.run(["opj_compress", "-i", src, "-o", out, "-n", str(n + 1), "-p", "CPRL", "-b", "16,16"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        if proc.returncode != 0:
            return ["%s: opj_compress failed: %s" % (name, proc.stderr.decode(errors="replace"))]
        with open(out, "rb") as f:
            streams.append(f.read())
    stream = os.path.join(work, name + ".j2k")
    with open(stream, "wb") as f:
        f.write(splice(streams))
    problems = []
    reference = os.path.join(work, name + ".opj.ppm")
    proc = subprocess.run(["opj_decompress", "-i", stream, "-o", reference], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    if proc.returncode != 0 or read_pnm(reference)[0] != rgb:
        problems.append("%s: the spliced stream is not what opj_decompress reads back (fixture fault)" % name)
    rc, _, err = run(program, ["-i", stream, "-o", name + ".ppm"], work)
    if rc != 0:
        return problems + ["%s: exit %d: %s" % (name, rc, err.strip())]
    image, maxval = read_pnm(os.path.join(work, name + ".ppm"))
    if image != rgb or maxval != 255:
        problems.append("%s: samples differ from the sources" % name)
    return problems


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    for tool in ("opj_compress", "opj_decompress"):
        if not shutil.which(tool):
            print("%s not found: skipped" % tool)
            return 77
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vexa_decode_coc_")
    try:
        if decoder_pending(program, work):
            print("decoding is not built yet: skipped")
            return 77
        problems = []
        for levels in ((5, 1, 3), (0, 4, 2), (2, 2, 5)):
            problems += check(program, work, levels)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish(problems)


if __name__ == "__main__":
    sys.exit(main())
