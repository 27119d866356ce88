"""tools/check_ptxas_report.py on small ptxas reports: each limit fails alone, kernels within
their limits pass. usage: test_check_ptxas_report.py SOURCE_DIR"""
import pathlib
import subprocess
import sys
import tempfile

SCRIPT = pathlib.Path(sys.argv[1]) / "tools" / "check_ptxas_report.py"


def entry(name, stack=0, spills=0, registers=32, arch="sm_75"):
    return (f"ptxas info    : Compiling entry function '{name}' for '{arch}'\n"
            f"ptxas info    : Function properties for {name}\n"
            f"    {stack} bytes stack frame, {spills} bytes spill stores, {spills} bytes spill loads\n"
            f"ptxas info    : Used {registers} registers, used 0 barriers, 380 bytes cmem[0]\n")


def run(report, source):
    with tempfile.TemporaryDirectory() as d:
        (pathlib.Path(d) / "k.cu").write_text(source)
        log = pathlib.Path(d) / "report.txt"
        log.write_text(report)
        r = subprocess.run([sys.executable, str(SCRIPT), str(log), d, "--local-budget", "2048"],
                           capture_output=True, text=True)
        return r.returncode, r.stderr


SOURCE = ("template <int N> __global__ void __launch_bounds__(N * 2)\n    kernel_Bounded(int* p) {}\n"
          "void Launch() { VEXA_RECORD_LAUNCH_BOUNDS(ns::kernel_Bounded<8>, 16); }\n")
CASES = [
    # (what, report, fails, message)
    ("within limits", entry("_Z10kernel_Okayv", stack=2048, registers=64), False, ""),
    ("spills", entry("_Z11kernel_Spillv", spills=8), True, "kernel_Spill"),
    ("local memory over budget", entry("_ZN2ns10kernel_BigILi4EEEvv", stack=2056), True, "kernel_Big"),
    ("unbounded kernel above 64 registers", entry("_Z12kernel_Greedyv", registers=72), True, "kernel_Greedy"),
    ("bounded kernel above 64 registers", entry("_ZN2ns14kernel_BoundedILi8EEEvPi", registers=128), False, ""),
    ("empty report", "", True, "no kernels"),
]

failures = 0
for what, report, fails, message in CASES:
    code, err = run(report, SOURCE)
    if (code != 0) != fails or message not in err:
        print(f"FAIL {what}: exit {code}, stderr: {err}")
        failures += 1
code, err = run(entry("_Z10kernel_Okayv"), "__global__ void __launch_bounds__(64) kernel_Unrecorded() {}\n")
if code != 0 or "kernel_Unrecorded" not in err:
    print(f"FAIL a bound the CPU build does not record is named: exit {code}, stderr: {err}")
    failures += 1
sys.exit(1 if failures else 0)
