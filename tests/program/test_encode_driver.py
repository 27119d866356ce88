#!/usr/bin/env python3
"""Black-box tests of the single and batch encoding driver: repeat and batch counts, -discard,
-info reports, oversize and mismatched images, folder runs, the refusals before encoding and
hostile input files (a clean error, never a crash).

argv[1]: the program; argv[2]: the shared test-data folder. Exit 0 when every case passes, 1
otherwise, 77 when the program or its encoder is missing.
"""
import glob
import os
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from encode_fixtures import EXIT_FAILURE, bmp_bytes, encoder_pending, pattern, pnm_bytes, run

UNAPPROPRIATE = "Input file has unappropriate format\n"
JP2_SIGNATURE = b"\x00\x00\x00\x0cjP  \r\n\x87\n"
SOC_SIZ = b"\xff\x4f\xff\x51"


def files(work, mask):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(work, mask)))


def head(work, name, n=12):
    with open(os.path.join(work, name), "rb") as f:
        return f.read(n)


def setup(work):
    def put(name, data):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    put("a.ppm", pnm_bytes(pattern(32, 24, 3, 255)))
    put("big.pgm", pnm_bytes(pattern(40, 30, 1, 255)))
    os.makedirs(os.path.join(work, "set"))
    for i in range(3):
        put(os.path.join("set", "img%d.ppm" % i), pnm_bytes(pattern(20 + i, 16, 3, 255, i + 1)))
    os.makedirs(os.path.join(work, "crset"))
    for i in range(3):
        put(os.path.join("crset", "c%d.ppm" % i), pnm_bytes(pattern(64 + 8 * i, 48, 3, 255, i + 1)))
    os.makedirs(os.path.join(work, "pair"))
    for i in range(2):
        put(os.path.join("pair", "p%d.pgm" % i), pnm_bytes(pattern(16, 16, 1, 255, i + 1)))
    os.makedirs(os.path.join(work, "mixed"))
    put(os.path.join("mixed", "m0.ppm"), pnm_bytes(pattern(16, 16, 3, 255)))
    # Grey samples behind a colour extension: the reader goes by the magic.
    put(os.path.join("mixed", "m1.ppm"), pnm_bytes(pattern(16, 16, 1, 255)))
    put(os.path.join("mixed", "m2.ppm"), pnm_bytes(pattern(16, 12, 3, 255, 2)))
    os.makedirs(os.path.join(work, "empty"))
    # Hostile and broken inputs: (name, bytes).
    hostile = {
        "trunc.bmp": bmp_bytes(pattern(16, 16, 3, 255))[:-40],
        "hdr.bmp": b"BM\x00\x00",
        "small_bisize.bmp": bmp_bytes(pattern(4, 4, 3, 255)).replace(b"\x28\x00\x00\x00", b"\x0c\x00\x00\x00", 1),
        "huge.bmp": bmp_bytes(pattern(4, 4, 3, 255))[:18] + b"\xff\xff\xff\x7f\xff\xff\xff\x7f" +
        bmp_bytes(pattern(4, 4, 3, 255))[26:],
        "token.pgm": b"P2\n2 2\n255\n1 2 x 4\n",
        "zero.pgm": b"P5\n0 0\n255\n",
        "maxval0.pgm": b"P5\n2 2\n0\n\0\0\0\0",
        "maxval_big.ppm": b"P6\n2 2\n70000\n" + b"\0" * 24,
        "short.ppm": b"P6\n100 100\n255\n" + b"\0" * 100,
        "huge.ppm": b"P6\n4000000000 4000000000\n255\n\0\0\0",
        "magic.pgm": b"P9\n2 2\n255\n\0\0\0\0",
        "junk.tif": b"II*\x00\x08\x00\x00\x00\xff\xff",
        "empty.tif": b"",
    }
    for name, data in hostile.items():
        put(name, data)
    return sorted(hostile)


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vexa_encdrv_")
    try:
        if encoder_pending(program, work):
            print("encoding driver not built yet: skipped")
            return 77
        hostile = setup(work)

        def expect(rc=0, out=(), err=(), no_err=False, check=None):
            return {"rc": rc, "out": list(out), "err": list(err), "no_err": no_err, "check": check}

        def outputs(names, mask):
            def check(w):
                got = files(w, mask)
                return [] if got == names else ["outputs %r, expected %r" % (got, names)]
            return check

        def is_jp2(name, want):
            def check(w):
                h = head(w, name)
                ok = h.startswith(JP2_SIGNATURE) if want else h.startswith(SOC_SIZ)
                return [] if ok else ["%s starts %r" % (name, h)]
            return check

        def has_comment(name, text):
            def check(w):
                with open(os.path.join(w, name), "rb") as f:
                    data = f.read()
                return [] if (b"\xff\x64" in data and text.encode() in data) else ["no COM marker with the text"]
            return check

        def within_target(ratio):
            # Each image's own file size sets its budget (a folder mask has no size of its own).
            def check(w):
                problems = []
                for i in range(3):
                    size = os.path.getsize(os.path.join(w, "crset", "c%d.ppm" % i))
                    out = os.path.join(w, "g_%d.j2k" % i)
                    if not os.path.exists(out):
                        problems.append("no output g_%d.j2k" % i)
                    elif os.path.getsize(out) > size // ratio:
                        problems.append("g_%d.j2k has %d bytes, budget %d" % (i, os.path.getsize(out), size // ratio))
                return problems
            return check

        long_comment = "c" * 65532
        # (name, arguments, expectation); each case runs in its own folder copy of the fixtures.
        cases = [
            ("repeat 3 single", ["-i", "a.ppm", "-o", "r.jp2", "-repeat", "3"],
             expect(out=["Input image: a.ppm (32x24 pixels; 3x8-bit channel(s)) - ", "Tile size: 32x24\n",
                         "Total encode time excluding host-to-device transfer for 3 images = "],
                    no_err=True, check=outputs(["r.jp2"], "r.*"))),
            ("jp2 by default", ["-i", "a.ppm", "-o", "w.j2k"], expect(check=is_jp2("w.j2k", True))),
            ("noHeader bare codestream", ["-i", "a.ppm", "-o", "n.jp2", "-noHeader"],
             expect(check=is_jp2("n.jp2", False))),
            ("comment", ["-i", "a.ppm", "-o", "c.j2k", "-comment", "made by a test"],
             expect(check=has_comment("c.j2k", "made by a test"))),
            ("info report", ["-i", "a.ppm", "-o", "i.j2k", "-info", "-a", "rev"],
             expect(out=["Reversible (lossless) compression\n", "File read time: ",
                         " ms 1) Preprocessing time (byte->int, DC-shift, MCT)\n", " ms 2) DWT time\n",
                         " ms 3) Tier-1 time (", "           4) PCRD is disabled\n",
                         " ms 5) Buffers gathering time\n", " ms 6) GPU->CPU copy time (", " ms 7) Tier-2 time\n",
                         "(excluded) 8) Buffer write time = ", " ms Total time\n", "Encode time = ",
                         "Requested GPU memory size: ", "Total encode time for 1 images = "])),
            ("info pcrd", ["-i", "a.ppm", "-o", "p.j2k", "-info", "-cr", "8"],
             expect(out=[" ms 4) PCRD time\n", "8:1 Compression ratio\n"])),
            ("discard", ["-i", "a.ppm", "-o", "d.j2k", "-discard", "-info"],
             expect(out=["(excluded) 8) Buffer write disabled; size = "], check=outputs([], "d.*"))),
            ("oversize single", ["-i", "big.pgm", "-o", "o.j2k", "-maxWidth", "20", "-maxHeight", "20"],
             expect(rc=EXIT_FAILURE, err=["ERROR: Image size exceeds the specified maximum size\n"],
                    check=outputs([], "o.*"))),
            ("unknown algorithm", ["-i", "a.ppm", "-o", "u.j2k", "-a", "REV"],
             expect(rc=EXIT_FAILURE, err=["Unknown algorithm.\n"])),
            ("comment too long", ["-i", "a.ppm", "-o", "l.j2k", "-comment", long_comment],
             expect(rc=EXIT_FAILURE, err=["comment is too long"], check=outputs([], "l.*"))),
            ("comment at the limit", ["-i", "a.ppm", "-o", "l2.j2k", "-comment", long_comment[:-1]],
             expect(check=outputs(["l2.j2k"], "l2.*"))),
            ("folder", ["-if", "set/*.ppm", "-o", "f_*.j2k", "-maxWidth", "22", "-maxHeight", "16"],
             expect(out=["for 3 images"], check=outputs(["f_0.j2k", "f_1.j2k", "f_2.j2k"], "f_*"))),
            ("folder cr uses each size", ["-if", "crset/*.ppm", "-o", "g_*.j2k", "-maxWidth", "80",
                                          "-maxHeight", "48", "-cr", "8", "-noHeader"],
             expect(check=within_target(8))),
            ("folder nothing", ["-if", "empty/*.ppm", "-o", "e_*.j2k", "-maxWidth", "8", "-maxHeight", "8"],
             expect(rc=EXIT_FAILURE, err=["No input files found\n"])),
            ("folder template without star", ["-if", "set/*.ppm", "-o", "one.j2k", "-maxWidth", "22",
                                              "-maxHeight", "16"],
             expect(rc=EXIT_FAILURE, err=['"*"'], check=outputs([], "one.*"))),
            ("folder without star discarded", ["-if", "set/*.ppm", "-o", "one.j2k", "-maxWidth", "22",
                                               "-maxHeight", "16", "-discard"],
             expect(out=["for 3 images"], check=outputs([], "one.*"))),
            ("folder mixed formats", ["-if", "mixed/*.ppm", "-o", "x_*.j2k", "-maxWidth", "16", "-maxHeight", "16"],
             expect(rc=EXIT_FAILURE, err=["format differs", "File format is unsupported by the current version\n"],
                    out=["for 2 images"], check=outputs(["x_0.j2k", "x_2.j2k"], "x_*"))),
            ("batch mixed formats", ["-if", "mixed/*.ppm", "-o", "y_*.j2k", "-maxWidth", "16", "-maxHeight", "16",
                                     "-b", "2"],
             expect(rc=EXIT_FAILURE, err=["format differs"], out=["for 2 images"],
                    check=outputs(["y_0.j2k", "y_2.j2k"], "y_*"))),
            ("folder oversize skipped", ["-if", "set/*.ppm", "-o", "s_*.j2k", "-maxWidth", "21", "-maxHeight", "16"],
             expect(rc=EXIT_FAILURE, err=["ERROR: Image size exceeds the specified maximum size\n"],
                    out=["for 2 images"], check=outputs(["s_0.j2k", "s_1.j2k"], "s_*"))),
            ("batch 4 of 3 images", ["-if", "set/*.ppm", "-o", "b_*.j2k", "-maxWidth", "22", "-maxHeight", "16",
                                     "-b", "4"],
             expect(out=["for 12 images"], check=outputs(["b_0.j2k", "b_1.j2k", "b_2.j2k"], "b_*"))),
            ("batch 4 of 2 images repeat 2", ["-if", "pair/*.pgm", "-o", "q_*.jp2", "-maxWidth", "16",
                                              "-maxHeight", "16", "-b", "4", "-repeat", "2"],
             expect(out=["for 4 images"], check=outputs(["q_0.jp2", "q_1.jp2"], "q_*"))),
            ("batch 2 partial flush", ["-if", "set/*.ppm", "-o", "h_*.j2k", "-maxWidth", "22", "-maxHeight", "16",
                                       "-b", "2", "-info"],
             expect(out=["Total encode time for 3 images = "],
                    check=outputs(["h_0.j2k", "h_1.j2k", "h_2.j2k"], "h_*"))),
            ("batch single image repeat", ["-i", "a.ppm", "-o", "k.j2k", "-b", "3"],
             expect(out=["for 3 images"], check=outputs(["k.j2k"], "k.*"))),
        ]
        for name in hostile:
            cases.append(("hostile " + name, ["-i", name, "-o", name + ".j2k"],
                          expect(rc=EXIT_FAILURE, check=outputs([], name + ".j2k"))))

        def one(case):
            name, args, e = case
            folder = os.path.join(work, "case_%s" % name.replace(" ", "_").replace("*", "s"))
            shutil.copytree(work, folder, ignore=shutil.ignore_patterns("case_*"))
            rc, out, err = run(program, args, folder)
            problems = []
            if rc != e["rc"]:
                problems.append("exit %d, expected %d" % (rc, e["rc"]))
            if rc < 0 or rc in (134, 139):
                problems.append("crashed")
            problems += ["stdout lacks %r" % t for t in e["out"] if t not in out]
            problems += ["stderr lacks %r" % t for t in e["err"] if t not in err]
            if e["no_err"] and err:
                problems.append("stderr not empty: %r" % err)
            if e["check"]:
                problems += e["check"](folder)
            if "terminate" in err or "Aborted" in err:
                problems.append("uncaught exception: %r" % err)
            return ["%s: %s (stderr %r)" % (name, p, err[-300:]) for p in problems]

        with ThreadPoolExecutor(max_workers=6) as pool:
            problems = [p for r in pool.map(one, cases) for p in r]
        for p in problems:
            print("FAIL", p)
        print("%d cases, %d problems" % (len(cases), len(problems)))
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
