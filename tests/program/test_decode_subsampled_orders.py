#!/usr/bin/env python3
"""Position-driven progressions over components of different subsampling: a lossless two-component
codestream (the second component subsampled 2 x 2, written by opj_compress from raw samples) with
precincts, in every progression order and with and without tiles, decodes its first component to
the source samples. Its packets are ordered on the reference grid, where the two components'
precinct grids interleave.

argv[1]: the program. Exit 0 when every case passes, 1 otherwise, 77 when a tool is missing.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from decode_fixtures import run_decoding_test
from encode_fixtures import read_pnm, run

W, H = 301, 203


def check(program, work, problems):
    grey = [[((x * 3 + y * 5) ^ (x * y)) & 255 for x in range(W)] for y in range(H)]
    cw, ch = (W + 1) // 2, (H + 1) // 2
    second = bytes((x * 7 + y) & 255 for y in range(ch) for x in range(cw))
    with open(os.path.join(work, "src.raw"), "wb") as f:
        f.write(bytes(v for row in grey for v in row) + second)
    for order in ("RPCL", "PCRL", "CPRL", "LRCP"):
        for label, tiling in (("untiled", []), ("tiled", ["-t", "150,100", "-d", "3,5", "-T", "1,2"])):
            name = "%s_%s.j2k" % (order, label)
            subprocess.run(["opj_compress", "-i", "src.raw", "-F", "%d,%d,2,8,u@1x1:2x2" % (W, H), "-o", name,
                            "-p", order, "-c", "[64,64],[32,32]", "-n", "4"] + tiling,
                           cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Two components come out in a colour image whose first channel is the first component.
            rc, _, err = run(program, ["-i", name, "-o", name + ".ppm"], work)
            if rc != 0:
                problems.append("%s: exit %d: %s" % (name, rc, err.strip()))
            elif [[p[0] for p in row] for row in read_pnm(os.path.join(work, name + ".ppm"))[0]] != grey:
                problems.append("%s: the first component differs from its source" % name)


if __name__ == "__main__":
    sys.exit(run_decoding_test(sys.argv, "vexa_subsampled_orders_", ["opj_compress"], check))
