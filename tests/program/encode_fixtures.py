"""Small image fixtures and readers shared by the encoding black-box tests (standard library only).

Images are lists of rows of pixels; a pixel is a tuple of samples (one for grey, three for RGB).
"""
import os
import struct
import subprocess

PENDING = "is not available in this build of the program."
EXIT_FAILURE = 255


def run(program, args, cwd, timeout=600, address_space=None):
    """Runs the program; address_space (bytes) limits the child's address space when given."""
    def limit():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    proc = subprocess.run([program] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, preexec_fn=limit if address_space else None)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def encoder_pending(program, cwd):
    """True while the program is built without its encoding driver."""
    path = os.path.join(cwd, "probe.pgm")
    write_pnm(path, pattern(4, 4, 1, 255))
    rc, out, err = run(program, ["-i", "probe.pgm", "-o", "probe.j2k", "-discard"], cwd)
    return PENDING in err


def pattern(width, height, channels, maxval, seed=1):
    """A smooth gradient with some texture, so both lossless and lossy coding have work to do."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            px = []
            for c in range(channels):
                v = (x * (3 + c) + y * (5 + 2 * c) + ((x * y * (seed + c)) % 17)) * (maxval + 1) // (
                    3 * (width + height) + 17)
                px.append(min(maxval, max(0, v)))
            row.append(tuple(px))
        rows.append(row)
    return rows


def pnm_bytes(image, maxval=255, magic=None, little_endian=False):
    height, width, channels = len(image), len(image[0]), len(image[0][0])
    magic = magic or ("P5" if channels == 1 else "P6")
    head = b"%s\n%d %d\n%d\n" % (magic.encode(), width, height, maxval)
    if magic == "P2":
        return head + b"\n".join(b" ".join(b"%d" % px[0] for px in row) for row in image) + b"\n"
    fmt = ("<" if little_endian else ">") + ("H" if maxval > 255 else "B")
    return head + b"".join(struct.pack(fmt, s) for row in image for px in row for s in px)


def write_pnm(path, image, maxval=255, magic=None, little_endian=False):
    with open(path, "wb") as f:
        f.write(pnm_bytes(image, maxval, magic, little_endian))


def bmp_bytes(image):
    """24-bit (RGB pixels, stored blue first) or 8-bit grey-palette BMP, bottom-up."""
    height, width, channels = len(image), len(image[0]), len(image[0][0])
    bits = 24 if channels == 3 else 8
    row_bytes = (bits * width + 31) // 32 * 4
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256)) if bits == 8 else b""
    offset = 54 + len(palette)
    data = b""
    for row in reversed(image):
        line = b"".join(bytes((px[2], px[1], px[0])) if channels == 3 else bytes((px[0],)) for px in row)
        data += line + b"\0" * (row_bytes - len(line))
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835,
                       256 if bits == 8 else 0, 0)
    return head + info + palette + data


def tiff_bytes(image, bits=8):
    """An uncompressed little-endian TIFF with one strip (grey BlackIsZero or RGB)."""
    height, width, channels = len(image), len(image[0]), len(image[0][0])
    fmt = "<" + ("H" if bits == 16 else "B")
    data = b"".join(struct.pack(fmt, s) for row in image for px in row for s in px)
    entries = []
    bps_offset = 8 + len(data)
    extra = struct.pack("<HHH", bits, bits, bits) if channels == 3 else b""
    ifd_offset = bps_offset + len(extra)
    entries.append((256, 4, 1, width))
    entries.append((257, 4, 1, height))
    entries.append((258, 3, channels, bps_offset if channels == 3 else bits))
    entries.append((259, 3, 1, 1))
    entries.append((262, 3, 1, 2 if channels == 3 else 1))
    entries.append((273, 4, 1, 8))
    entries.append((277, 3, 1, channels))
    entries.append((278, 4, 1, height))
    entries.append((279, 4, 1, len(data)))
    entries.append((284, 3, 1, 1))
    ifd = struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        if typ == 3 and count == 1:
            ifd += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            ifd += struct.pack("<HHII", tag, typ, count, value)
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", ifd_offset) + data + extra + ifd


def read_pnm(path):
    """(image, maxval) of a P5/P6 file."""
    with open(path, "rb") as f:
        data = f.read()
    tokens, pos = [], 0
    while len(tokens) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        tokens.append(data[start:pos])
    pos += 1
    magic, width, height, maxval = tokens[0].decode(), int(tokens[1]), int(tokens[2]), int(tokens[3])
    channels = 1 if magic == "P5" else 3
    size = 2 if maxval > 255 else 1
    count = width * height * channels
    samples = struct.unpack(">" + ("H" if size == 2 else "B") * count, data[pos:pos + count * size])
    image = [[tuple(samples[(y * width + x) * channels:(y * width + x + 1) * channels]) for x in range(width)]
             for y in range(height)]
    return image, maxval


def decode(tool, codestream, out_path, cwd):
    """Decodes with an independent decoder; returns (image, maxval) or raises with its output."""
    if tool == "opj":
        args = ["opj_decompress", "-i", codestream, "-o", out_path]
    else:
        args = ["grk_decompress", "-H", "1", "-i", codestream, "-o", out_path]
    proc = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if proc.returncode != 0 or not os.path.exists(os.path.join(cwd, out_path)):
        raise RuntimeError("%s failed: %s %s" % (tool, proc.stdout.decode(errors="replace"),
                                                 proc.stderr.decode(errors="replace")))
    return read_pnm(os.path.join(cwd, out_path))


def psnr(a, b, maxval):
    total, count = 0, 0
    for ra, rb in zip(a, b):
        for pa, pb in zip(ra, rb):
            for sa, sb in zip(pa, pb):
                total += (sa - sb) ** 2
                count += 1
    if total == 0:
        return float("inf")
    import math
    return 10 * math.log10(maxval * maxval * count / total)
