#!/usr/bin/env python3
"""Tiles with their own coding style: a two-tile codestream whose second tile-part header carries a
COD segment with other precincts than the main header's (declared in one, not in the other, both
ways) decodes to its source.

No encoder at hand writes tile COD segments, so the stream is put together here from two lossless
opj_compress codestreams of the same image and tiling, one with precincts and one without: the
main header and first tile of one, then the second tile of the other with that stream's COD
inserted into its tile-part header.

argv[1]: the program. Exit 0 when every case passes, 1 otherwise, 77 when a tool is missing.
"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from decode_fixtures import run_decoding_test
from encode_fixtures import pattern, read_pnm, run, write_pnm

W, H, TILE = 300, 120, 150


def parts(stream):
    """Main header bytes, its COD segment, and each tile-part (SOT to its end), for one tile-part
    per tile."""
    pos, cod = 2, None
    while True:
        marker, length = struct.unpack(">HH", stream[pos:pos + 4])
        if marker == 0xFF90:  # SOT
            break
        if marker == 0xFF52:
            cod = stream[pos:pos + 2 + length]
        pos += 2 + length
    main, tiles = stream[:pos], []
    while stream[pos:pos + 2] == b"\xff\x90":
        psot = struct.unpack(">I", stream[pos + 6:pos + 10])[0]
        tiles.append(stream[pos:pos + psot])
        pos += psot
    return main, cod, tiles, stream[pos:]


def with_tile_cod(tile_part, cod):
    """The tile-part with `cod` right after its SOT segment and Psot grown by its length."""
    out = bytearray(tile_part[:12] + cod + tile_part[12:])
    struct.pack_into(">I", out, 6, len(out))
    return bytes(out)


def check(program, work, problems):
    image = pattern(W, H, 1, 255, 21)
    write_pnm(os.path.join(work, "src.pgm"), image)
    streams = {}
    for label, extra in (("prec", ["-c", "[32,32]"]), ("none", [])):
        out = os.path.join(work, label + ".j2k")
        subprocess.run(["opj_compress", "-i", "src.pgm", "-o", out, "-t", "%d,%d" % (TILE, H), "-n", "3"] + extra,
                       cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            streams[label] = parts(f.read())
    for first, second in (("prec", "none"), ("none", "prec")):
        main_header, _, tiles, tail = streams[first]
        _, cod, other_tiles, _ = streams[second]
        name = "%s_then_%s.j2k" % (first, second)
        with open(os.path.join(work, name), "wb") as f:
            f.write(main_header + tiles[0] + with_tile_cod(other_tiles[1], cod) + tail)
        rc, _, err = run(program, ["-i", name, "-o", name + ".pgm"], work)
        if rc != 0:
            problems.append("%s: exit %d: %s" % (name, rc, err.strip()))
        elif read_pnm(os.path.join(work, name + ".pgm"))[0] != image:
            problems.append("%s: samples differ from the source" % name)


if __name__ == "__main__":
    sys.exit(run_decoding_test(sys.argv, "vexa_tile_styles_", ["opj_compress"], check))
