#!/usr/bin/env python3
"""Output regression check: the program's codestreams for a fixed set of small inputs and options,
and the images it decodes from them, are byte-identical to the ones it wrote when the hashes below
were taken. A speed change anywhere in the encoder or the decoder must leave every byte of their
output as it was (also between builds for different instruction sets).

A deliberate change of the output (a new marker, a fixed rounding) updates the table: run
`VEXA_PRINT_HASHES=1 python3 test_output_hashes.py <program>` and paste what it prints (the
codestreams' table, then the decoded images'), saying why in the commit.

argv[1]: the program; argv[2]: the shared test-data folder (unused). Exit 0 when every output
matches, 1 otherwise, 77 when the program or its encoder is missing.
"""
import hashlib
import os
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from encode_fixtures import encoder_pending, pattern, pnm_bytes, run

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "sample.ppm")


def inputs():
    """name -> file bytes. Sizes are odd on purpose: code-blocks, precincts and tiles are clipped."""
    return {
        "g8.pgm": pnm_bytes(pattern(61, 37, 1, 255, 1)),
        "c8.ppm": pnm_bytes(pattern(45, 33, 3, 255, 2)),
        "g12.pgm": pnm_bytes(pattern(40, 27, 1, 4095, 3), 4095),
        "c12.ppm": pnm_bytes(pattern(33, 20, 3, 4095, 4), 4095),
        "g16.pgm": pnm_bytes(pattern(29, 41, 1, 65535, 5), 65535),
        "c16.ppm": pnm_bytes(pattern(19, 23, 3, 65535, 6), 65535),
        "wide.ppm": pnm_bytes(pattern(133, 70, 3, 255, 7)),
        "dot.pgm": pnm_bytes(pattern(1, 1, 1, 255, 8)),
        "strip.ppm": pnm_bytes(pattern(5, 3, 3, 255, 9)),
    }


# (input, output extension, options)
CASES = [
    ("g8.pgm", "j2k", ["-a", "rev"]),
    ("g8.pgm", "jp2", []),
    ("g8.pgm", "j2k", ["-a", "rev", "-c", "8", "-l", "3"]),
    ("g8.pgm", "j2k", ["-q", "40", "-c", "16"]),
    ("c8.ppm", "jp2", ["-a", "rev"]),
    ("c8.ppm", "j2k", []),
    ("c8.ppm", "j2k", ["-a", "rev", "-nomct"]),
    ("c8.ppm", "j2k", ["-cr", "10"]),
    ("c8.ppm", "jp2", ["-q", "90", "-s", "420"]),
    ("g12.pgm", "j2k", ["-a", "rev", "-l", "1"]),
    ("g12.pgm", "jp2", ["-q", "75"]),
    ("c12.ppm", "j2k", ["-a", "rev", "-c", "16"]),
    ("c12.ppm", "jp2", ["-cr", "6"]),
    ("g16.pgm", "j2k", ["-a", "rev"]),
    ("g16.pgm", "j2k", []),
    ("c16.ppm", "jp2", ["-a", "rev", "-l", "2"]),
    ("c16.ppm", "j2k", ["-q", "60"]),
    ("wide.ppm", "j2k", ["-a", "rev", "-c", "64"]),
    ("wide.ppm", "j2k", ["-c", "64", "-l", "4"]),
    ("wide.ppm", "jp2", ["-a", "rev", "-tileWidth", "48", "-tileHeight", "32"]),
    ("wide.ppm", "j2k", ["-tileWidth", "40", "-tileHeight", "40", "-c", "16"]),
    ("wide.ppm", "j2k", ["-cr", "20", "-c", "32"]),
    ("dot.pgm", "j2k", ["-a", "rev"]),
    ("dot.pgm", "j2k", []),
    ("strip.ppm", "jp2", ["-a", "rev"]),
    ("strip.ppm", "j2k", ["-q", "30"]),
    ("sample.ppm", "j2k", ["-a", "rev", "-l", "6", "-c", "64"]),
    ("sample.ppm", "jp2", []),
    ("sample.ppm", "j2k", ["-cr", "10"]),
    ("sample.ppm", "j2k", ["-q", "50", "-tileWidth", "128", "-tileHeight", "100"]),
]

HASHES = {
    "g8.pgm j2k -a rev": "d9416a7543ae8c80743de5e2915727dea8ea07516c773f99b16f110ddc1fb5fb",
    "g8.pgm jp2": "7aee3ab1f2e72e84757e17160d7b008680b640408d924c1e7a61a4365d96ed74",
    "g8.pgm j2k -a rev -c 8 -l 3": "79411b618ef96df03b7b82724ebd7ba81c1e89825f71aad4e56664a6c2e334a9",
    "g8.pgm j2k -q 40 -c 16": "66493f838d3f3c5aa9365bd0ca8d8fbd400b01b031b04a921a39dc451acbad7b",
    "c8.ppm jp2 -a rev": "3a859c6770ef3e4adf3463f1c26030373741d3b49e9a426f5af7b929f0fb94e0",
    "c8.ppm j2k": "44c111c6ef39ebc1aaca82fe95b394bfdfcb42d865788564a113ea1e551152ee",
    "c8.ppm j2k -a rev -nomct": "763009eb1529c1dc1d1a3c8e06768f601ca900f47adfe301743f1a0c2eb647e9",
    "c8.ppm j2k -cr 10": "00ec957dbc9f243406a78e9bf1b43ee8edd48a89f593741ebc9cf2b50514a7b9",
    "c8.ppm jp2 -q 90 -s 420": "86bedf3decf687f5d69ec50e8a2bbaf442d2f2121824d7e39c96e5da6dfece52",
    "g12.pgm j2k -a rev -l 1": "54108572ce2612b9796ecb2ddc97f8e7e95fdf3a9dd38b8d4f3e86cf77ddad9f",
    "g12.pgm jp2 -q 75": "3b62ba1dc56289018a44034cce3fba1523f9db2efc66c9a8977cd22ac29627d2",
    "c12.ppm j2k -a rev -c 16": "1b82aba00f2420559b863c87091ea1123f6ad7f430ac68d1c45ee83326fffac4",
    "c12.ppm jp2 -cr 6": "619887999a275d618b946baaf29b8fe38757886781dcba37594a16e73f7a88f7",
    "g16.pgm j2k -a rev": "d08bd9110a7bd3a4a2f6f6d5f90a11ca0b7cd84530e3926f0f5a1c1769d05688",
    "g16.pgm j2k": "9de993ee6549a4728a00596117038ae39373723d2652488682705efdbc9f1a32",
    "c16.ppm jp2 -a rev -l 2": "6a3d141207cef06851f8aab8c1e017ff46504e0f2109bbba9a11d2a84c88f571",
    "c16.ppm j2k -q 60": "4530d209bd458d4bcf33d266e07b649860b6bf99658474029bbd9b977cc7630a",
    "wide.ppm j2k -a rev -c 64": "c9588cfa30c8ea3be0fc3894da6c2f1b1885556fcf1e4eb7453d857369e8e26c",
    "wide.ppm j2k -c 64 -l 4": "20fe1c9193a4d124aecddb4e4747f9d47ae3785fb5365f89bc0067ad50e4c80f",
    "wide.ppm jp2 -a rev -tileWidth 48 -tileHeight 32": "9fe19e86fe5e90bd30851027e3a9501dc2b5ce402ee97617c4d2556e7c5c23c6",
    "wide.ppm j2k -tileWidth 40 -tileHeight 40 -c 16": "75f131a4ab5f2b658f3b99c0c29787d5e5298baae9a2ee5322d825c2881a9562",
    "wide.ppm j2k -cr 20 -c 32": "555aab49808fe54804b7c883d63429ded9b2c4c7047d61c015887bc10f910881",
    "dot.pgm j2k -a rev": "4c2563ec5b14815b7d774a81c261a4aac8a17364bdd7f00c08b15e9ccef91b02",
    "dot.pgm j2k": "4c0fb95cf48071763eb1526e7103076c1cf196e5aff76787fc20be5af28b6c16",
    "strip.ppm jp2 -a rev": "d3da43aff94f8adca90c3dc054e5ce47b0606431e5ae0db3155df53d745a2cf0",
    "strip.ppm j2k -q 30": "ffedaa14b42b8407d9ff077bb1c9a596ff417d318e579daa50c36148ddc9d8a4",
    "sample.ppm j2k -a rev -l 6 -c 64": "a2349de18e7c5c39cc406c6c7da3488369db841f571c45142df4f7545e487135",
    "sample.ppm jp2": "7c60ec9a4b81bcfb5879e76c0bd0fa93256a6392fb684a94a2f034442d36be28",
    "sample.ppm j2k -cr 10": "c0f28491ebd163bbea03bebc1447a39ef1226bd096231d564c5ae8767ee88344",
    "sample.ppm j2k -q 50 -tileWidth 128 -tileHeight 100": "1bfa0c64361ea737b9aa25742e6e0197c747b4cffbed14c2de2f159af745732f",
}


# The images decoded from those codestreams (PGM or PPM, as the input).
DECODED_HASHES = {
    "g8.pgm j2k -a rev": "da29c3078c888cf33864781f2a254116c226042a4f68fc605f2afa9e31c35046",
    "g8.pgm jp2": "aecf08b446e650b64980fb2bbf80308bdde5a119ec5629fc4dfadb3142719af5",
    "g8.pgm j2k -a rev -c 8 -l 3": "da29c3078c888cf33864781f2a254116c226042a4f68fc605f2afa9e31c35046",
    "g8.pgm j2k -q 40 -c 16": "3515b970fd125f98f793cb6fa1904b7d5c52684f6d48f5b202b849c7f24d244f",
    "c8.ppm jp2 -a rev": "e8db6b1100ec197a5b0ff9a24f38c293ea4da558ac923017cc0b960fcaa96db7",
    "c8.ppm j2k": "43c04ae157bc8eb9e23db2e733e83b5043d816e5621d2eba59eb155ae4bd4342",
    "c8.ppm j2k -a rev -nomct": "e8db6b1100ec197a5b0ff9a24f38c293ea4da558ac923017cc0b960fcaa96db7",
    "c8.ppm j2k -cr 10": "37fe428e89a304ea5172f0343c8d4bc1492fea9917cbc33dc33ef1c2bd75111a",
    "c8.ppm jp2 -q 90 -s 420": "fa0f31795b484206d409dd339b5ea2e05b2862e036727771666f89f62c7c93b8",
    "g12.pgm j2k -a rev -l 1": "3473d99bca94e1c463878fb7c777cd67db704512d4530076f13a767317fa6261",
    "g12.pgm jp2 -q 75": "23d5d19ebd1d05ed21f400503f82fbcfdf9cae35e72c82fa18084436417cc779",
    "c12.ppm j2k -a rev -c 16": "e95ecdef62db77a3ced2a9a61ddf4a1e70b99eff05f5b0b18add2b748b922670",
    "c12.ppm jp2 -cr 6": "30b5867e7deb1b6a9236e19764f86d65f92fb7279477e6ccba75cdd9875650aa",
    "g16.pgm j2k -a rev": "f90aaa87dd33c02b0f67890ff6538f884755d1cd0bea82fc7c70ee7b7e1bfaeb",
    "g16.pgm j2k": "9146e5538bf304c7e1f97735879db2945eefc6f9c8b479ea76a721fe7bd6210d",
    "c16.ppm jp2 -a rev -l 2": "67bbdf82c96063cfba4eebd42876653d0ed7a8ab9afae8b87c5b689f1b90a494",
    "c16.ppm j2k -q 60": "3bb496704e402e960daf13a556621f194d4c3837a70c16ff6724c14d53c98321",
    "wide.ppm j2k -a rev -c 64": "5a2f9c1d8b224958aae15f5acea4417d5bd4625e078b7c9ff72e9b86464ad228",
    "wide.ppm j2k -c 64 -l 4": "93d56e57eb6f1e56a56e3ba856a9a725dbb3f3e72a09b9629b601fa643486e45",
    "wide.ppm jp2 -a rev -tileWidth 48 -tileHeight 32": "5a2f9c1d8b224958aae15f5acea4417d5bd4625e078b7c9ff72e9b86464ad228",
    "wide.ppm j2k -tileWidth 40 -tileHeight 40 -c 16": "d557b4af5ef97f2db1f2569f00db0fa1e0b5fac5627cf87e0e1e371bf3ac0afd",
    "wide.ppm j2k -cr 20 -c 32": "75bb929f3fd8258abd46bf3c52bb198ba3a3ee310baf049719970e4a56e246b1",
    "dot.pgm j2k -a rev": "750fb5ffcb012c14e2bd3c20af293322b6da030e034d5cbc43f0bb5293f41baa",
    "dot.pgm j2k": "750fb5ffcb012c14e2bd3c20af293322b6da030e034d5cbc43f0bb5293f41baa",
    "strip.ppm jp2 -a rev": "7584a5fefa549237f361a650078d00bdca3f834fb02790990619c2d8d135bb6f",
    "strip.ppm j2k -q 30": "bec2ae80ef084e66725ae077213a56e82fa247a3ef44fac853da383b5d74997b",
    "sample.ppm j2k -a rev -l 6 -c 64": "df7e893537035a81b739870c7438e8a5472fa88f8ae6cd046a148b64b20003a3",
    "sample.ppm jp2": "2be3199a4b3e33dc026c85c264559952665b462b772f0fec53e0e7fa2255f938",
    "sample.ppm j2k -cr 10": "f1b822db096d780e24cd882988fb758f9d44bc2d9f095c8181fb6352cd547299",
    "sample.ppm j2k -q 50 -tileWidth 128 -tileHeight 100": "50aad1c20da0321011e1075469ab30bb683f70f06f684c9e4116ad176732375e",
}

def case_key(case):
    name, ext, args = case
    return " ".join([name, ext] + args)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def encode(program, work, index, case):
    """(codestream sha256 or None, decoded image sha256 or None, error text)."""
    name, ext, args = case
    out = "out%02d.%s" % (index, ext)
    rc, _, err = run(program, ["-i", name, "-o", out] + args, work)
    path = os.path.join(work, out)
    if rc != 0 or not os.path.isfile(path):
        return None, None, "exit %d: %s" % (rc, err.strip())
    decoded = "dec%02d.%s" % (index, name.rsplit(".", 1)[1])
    rc, _, err = run(program, ["-i", out, "-o", decoded], work)
    if rc != 0 or not os.path.isfile(os.path.join(work, decoded)):
        return digest(path), None, "decoding: exit %d: %s" % (rc, err.strip())
    return digest(path), digest(os.path.join(work, decoded)), ""


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vexa_hashes_")
    try:
        if encoder_pending(program, work):
            print("encoding driver not built yet: skipped")
            return 77
        for name, data in inputs().items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        shutil.copyfile(SAMPLE, os.path.join(work, "sample.ppm"))
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda ic: encode(program, work, *ic), enumerate(CASES)))
        if os.environ.get("VEXA_PRINT_HASHES"):
            for column in (0, 1):
                for case, result in zip(CASES, results):
                    print('    "%s": "%s",' % (case_key(case), result[column] or result[2]))
                print()
            return 0
        problems = []
        for case, (stream, decoded, err) in zip(CASES, results):
            key = case_key(case)
            if stream is None or decoded is None:
                problems.append("%s: %s" % (key, err))
            if stream is not None and HASHES.get(key) != stream:
                problems.append("%s: output changed (sha256 %s, stored %s)" % (key, stream, HASHES.get(key)))
            if decoded is not None and DECODED_HASHES.get(key) != decoded:
                problems.append("%s: decoded image changed (sha256 %s, stored %s)" %
                                (key, decoded, DECODED_HASHES.get(key)))
        for p in problems:
            print("FAIL", p)
        print("%d differences in %d cases" % (len(problems), len(CASES)))
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
