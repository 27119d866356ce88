#!/usr/bin/env python3
"""Black-box tests of vexa_j2k's command line: help and exit statuses, the choice between encoding
and decoding by extension, option messages and their streams, device start-up and -log.

argv[1]: the program; argv[2]: the shared test-data folder. Exit 0 when every case passes, 1
otherwise, 77 when the program is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HELP = "Supported parameters"
INPUT_MSG = "Input file has unappropriate format.\nShould be pgm/ppm/bmp/tiff.\n"
OUTPUT_MSG = "Output file has unappropriate format.\nShould be j2k.\n"
BOTH_MSG = "Input and output file has unappropriate format.\nInput should be pgm or ppm, output should be j2k.\n"
BATCH_MSG = "The specified batch size is invalid. Setting it to default.\n"
LEVELS_MSG = "The specified number of resolution levels is out of range. Setting it to default.\n"
CODEBLOCK_MSG = "The specified codeblock size is invalid. Setting it to default.\n"
# What a run prints while its driver is not built yet (the program then exits 255).
PENDING = "is not available in this build of the program."

DEVICE_LINES = ["Processing unit: ", "Available GPU memory size: ", "PCI-Express bandwidth test (host to device): "]


def run(program, args, cwd):
    proc = subprocess.run([program] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=300)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def dispatched(out_name):
    """A run that reached its driver: either the pending-driver stop, or a real run that succeeded
    and wrote its output."""
    def check(rc, out, err, cwd):
        if PENDING in err:
            return [] if rc == 255 else ["pending driver must exit 255, got %d" % rc]
        problems = []
        if rc != 0:
            problems.append("driver run exited %d" % rc)
        if not os.path.exists(os.path.join(cwd, out_name)):
            problems.append("no output file " + out_name)
        return problems
    return check


def device_started(rc, out, err, cwd):
    problems = ["missing device line %r" % line for line in DEVICE_LINES if line not in out]
    if "MByte/s\n\n" not in out:
        problems.append("bandwidth line not followed by an empty line")
    return problems


def write_pgm(path, width=128, height=128):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height))
        f.write(bytes((x * 7 + y * 13) & 255 for y in range(height) for x in range(width)))


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    program = os.path.abspath(sys.argv[1])
    shared = sys.argv[2] if len(sys.argv) > 2 else ""
    work = tempfile.mkdtemp(prefix="vexa_cli_")
    try:
        write_pgm(os.path.join(work, "in.pgm"))
        jp2 = os.path.join(shared, "conformance", "file1.jp2")
        have_jp2 = os.path.isfile(jp2)
        if have_jp2:
            shutil.copy(jp2, os.path.join(work, "a.JP2"))

        # (name, arguments, exit status, exact stderr or None, texts stdout must hold,
        #  texts stderr must hold, {stdout text: count}, extra check or None)
        cases = [
            ("no arguments", [], 0, "", [HELP], [], {"Processing unit": 0}, None),
            ("help", ["-help"], 0, "", [HELP, "Compiled for Linux x86-64"], [], {}, None),
            ("help with =", ["--HELP=1", "-i", "in.pgm"], 0, "", [HELP], [], {}, None),
            ("missing -i", ["-o", "out.j2k"], 255, "Input path parameter is not found\n", [HELP], [], {}, None),
            ("missing -o", ["-i", "in.pgm"], 255, "Output file parameter is not found\n", [HELP], [], {}, None),
            ("-o as last argument", ["-i", "in.pgm", "-o"], 255, "Output file parameter is not found\n", [], [],
             {}, None),
            ("-o= form is no path", ["-i", "in.pgm", "-o=out.j2k"], 255, "Output file parameter is not found\n",
             [], [], {}, None),
            ("folder mode without sizes", ["-if", "*.pgm", "-o", "o_*.j2k"], 255,
             "maxWidth or maxHeight option was not set\n", [HELP], [], {}, None),
            ("encode pgm to j2k", ["-i", "in.pgm", "-o", "out.j2k"], None, None, [], [], {},
             dispatched("out.j2k")),
            ("jp2 to jp2", ["-i", "x.jp2", "-o", "y.jp2"], 255, INPUT_MSG, [], [], {}, device_started),
            ("pgm to pgm", ["-i", "in.pgm", "-o", "out.pgm"], 255, OUTPUT_MSG, [], [], {}, None),
            ("raw to raw", ["-i", "in.raw", "-o", "out.raw"], 255, BOTH_MSG, [], [], {}, None),
            ("tif.bak", ["-i", "a.tif.bak", "-o", "b.j2k"], 255, INPUT_MSG, [], [], {}, None),
            ("ppm16 is not encoded", ["-i", "in.ppm16", "-o", "out.j2k"], 255, INPUT_MSG, [], [], {}, None),
            ("dashes and case", ["---I", "x.JP2", "O", "y.jp2"], 255, INPUT_MSG, [], [], {}, None),
            ("-b 0 once in the common parse", ["-i", "x.jp2", "-o", "y.jp2", "-b", "0"], 255, INPUT_MSG, [], [],
             {BATCH_MSG: 1}, None),
            ("-b 0 thrice when encoding", ["-i", "in.pgm", "-o", "b0.j2k", "-b", "0"], None, None, [], [],
             {BATCH_MSG: 3}, dispatched("b0.j2k")),
            ("-l 0 and -q 200 when encoding", ["-i", "in.pgm", "-o", "l0.j2k", "-l", "0", "-q", "200"], None,
             None, [LEVELS_MSG], [], {LEVELS_MSG: 1, "quality": 0}, dispatched("l0.j2k")),
            ("-c 128 is accepted", ["-i", "in.pgm", "-o", "c.j2k", "-c", "128"], None, None, [], [],
             {CODEBLOCK_MSG: 0}, dispatched("c.j2k")),
            ("device id fallback", ["-i", "x.jp2", "-o", "y.jp2", "-d", "5"], 255,
             "Device id 5 is not found. Set to default\n" + INPUT_MSG, ["(device id = 0)"], [], {}, None),
            ("-log in a missing folder is silent", ["-i", "x.jp2", "-o", "y.jp2", "-log", "no/such/dir/t.log"],
             255, INPUT_MSG, [], [], {}, None),
        ]
        if have_jp2:
            cases += [
                ("decode JP2 to BMP", ["-i", "a.JP2", "-o", "b.BMP"], None, None, [], [], {},
                 dispatched("b.BMP")),
                ("-window with two numbers", ["-i", "a.JP2", "-o", "w.tif", "-window", "100x50"], None, None, [],
                 ["Incorrect -window option (-window 100x50)\n"], {}, dispatched("w.tif")),
            ]

        # Every case writes its own output name, so they may run side by side.
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda case: run(program, case[1], work), cases))
        failures = 0
        for (name, args, want_rc, want_err, out_has, err_has, out_counts, extra), (rc, out, err) in zip(cases, results):
            problems = []
            if rc < 0:
                problems.append("killed by signal %d" % -rc)
            elif want_rc is not None and rc != want_rc:
                problems.append("exit status %d, expected %d" % (rc, want_rc))
            if want_err is not None and err != want_err:
                problems.append("stderr %r, expected %r" % (err, want_err))
            problems += ["stdout lacks %r" % t for t in out_has if t not in out]
            problems += ["stderr lacks %r" % t for t in err_has if t not in err]
            for text, count in out_counts.items():
                if out.count(text) != count:
                    problems.append("%r printed %d times, expected %d" % (text, out.count(text), count))
            if extra and rc >= 0:
                problems += extra(rc, out, err, work)
            if problems:
                failures += 1
                print("FAIL %s: %s" % (name, "; ".join(problems)))
                print("  stdout: %r\n  stderr: %r" % (out[-400:], err[-400:]))

        # -log creates the trace file with the product lines, also on a run that fails later.
        log = os.path.join(work, "trace.log")
        rc, out, err = run(program, ["-i", "x.jp2", "-o", "y.jp2", "-log", log], work)
        text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else None
        if rc != 255 or text is None or "Product Name" not in text or "Orvanta SDK" not in text \
                or "Product Version" not in text:
            failures += 1
            print("FAIL -log: exit %d, trace %r" % (rc, text))

        total = len(cases) + 1
        print("%d of %d command-line cases passed" % (total - failures, total))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
