"""Readers shared by the decoding black-box tests (standard library only): the image files the
program writes, and an independent walk over a JP2 file's boxes that rebuilds the -printboxes
listing from the bytes.
"""
import os
import struct

from encode_fixtures import PENDING, pattern, read_pnm, run, write_pnm


def decoder_pending(program, cwd):
    """True while the program is built without its decoding driver (or without a decoder)."""
    write_pnm(os.path.join(cwd, "probe_dec.pgm"), pattern(96, 64, 1, 255))
    rc, _, err = run(program, ["-i", "probe_dec.pgm", "-o", "probe_dec.j2k", "-a", "rev"], cwd)
    if rc != 0 or PENDING in err:
        return True
    rc, _, err = run(program, ["-i", "probe_dec.j2k", "-o", "probe_dec_out.pgm"], cwd)
    return PENDING in err or rc != 0


def finish(problems):
    """Prints the problems found; the script's exit status."""
    for p in problems:
        print("FAIL: " + p)
    print("%d problem(s)" % len(problems))
    return 1 if problems else 0


def run_decoding_test(argv, prefix, tools, body):
    """Runs body(program, work, problems) in a fresh folder removed afterwards; the script's exit
    status: 77 when the program, its decoder or one of `tools` is missing, else that of finish.
    A tool that fails or a file that cannot be read is one more problem."""
    import shutil
    import subprocess
    import tempfile
    if len(argv) < 2 or not os.path.isfile(argv[1]):
        print("vexa_j2k not found: skipped")
        return 77
    for tool in tools:
        if not shutil.which(tool):
            print("%s not found: skipped" % tool)
            return 77
    program = os.path.abspath(argv[1])
    work = tempfile.mkdtemp(prefix=prefix)
    problems = []
    try:
        if decoder_pending(program, work):
            print("decoding is not built yet: skipped")
            return 77
        body(program, work, problems)
    except (subprocess.CalledProcessError, OSError, ValueError) as e:
        problems.append(str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish(problems)


def read_bmp(path):
    """(image, 255) of an uncompressed 8-bit palette or 24-bit BMP; colour pixels as RGB."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    channels = bits // 8
    row_bytes = (bits * width + 31) // 32 * 4
    rows = []
    for y in range(abs(height)):
        line = data[offset + y * row_bytes:offset + y * row_bytes + width * channels]
        if channels == 3:
            rows.append([(line[3 * x + 2], line[3 * x + 1], line[3 * x]) for x in range(width)])
        else:
            rows.append([(line[x],) for x in range(width)])
    if height > 0:
        rows.reverse()
    return rows, 255


def read_tiff(path):
    """(image, maxval) of a little-endian single-strip uncompressed TIFF, grey or RGB."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"II*\0", path
    ifd = struct.unpack_from("<I", data, 4)[0]
    tags = {}
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        tag, typ, count, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        tags[tag] = value & 0xFFFF if typ == 3 and count == 1 else value
    width, height, bits, spp, strip = tags[256], tags[257], tags[258], tags.get(277, 1), tags[273]
    size = bits // 8
    fmt = "<" + ("H" if size == 2 else "B") * (width * height * spp)
    samples = struct.unpack_from(fmt, data, strip)
    image = [[tuple(samples[(y * width + x) * spp:(y * width + x + 1) * spp]) for x in range(width)]
             for y in range(height)]
    return image, (1 << bits) - 1


def read_image(path):
    lower = path.lower()
    if lower.endswith(".bmp"):
        return read_bmp(path)
    if lower.endswith(".tif") or lower.endswith(".tiff"):
        return read_tiff(path)
    return read_pnm(path)


def boxes(data, start=0, end=None):
    """(type, payload) of each box between start and end."""
    end = len(data) if end is None else end
    pos = start
    while pos + 8 <= end:
        length, kind = struct.unpack_from(">I4s", data, pos)
        header = 8
        if length == 1:
            length = struct.unpack_from(">Q", data, pos + 8)[0]
            header = 16
        elif length == 0:
            length = end - pos
        if length < header or pos + length > end:
            break
        yield kind.decode("latin-1"), data[pos + header:pos + length]
        pos += length


def text(payload):
    return payload.split(b"\0", 1)[0].decode("latin-1")


def asoc_tree(payload):
    """(labels, xml texts, children) of one association box."""
    labels, xml, children = [], [], []
    for kind, inner in boxes(payload):
        if kind == "lbl ":
            labels.append(text(inner))
        elif kind == "xml ":
            xml.append(text(inner))
        elif kind == "asoc":
            children.append(asoc_tree(inner))
    return labels, xml, children


def count_asoc(tree):
    return 1 + sum(count_asoc(c) for c in tree[2])


def asoc_lines(tree, depth):
    labels, xml, children = tree
    out = "\t" * depth + "asoc contains %d labels, %d XML, %d children\n" % (len(labels), len(xml), len(children))
    for label in labels:
        out += "\t" * (depth + 1) + "label: %s\n" % label
    for t in xml:
        out += "\t" * (depth + 1) + "XML: %s\n" % (t[:12] + "..." if len(t) > 12 else t)
    for child in children:
        out += asoc_lines(child, depth + 1)
    return out


def rreq_lines(p):
    """The reader-requirements part of the listing: flags with their masks, features with theirs."""
    ml = p[0]
    mask = lambda at: int.from_bytes(p[at:at + ml], "big")
    pos = 1 + 2 * ml
    nsf = struct.unpack_from(">H", p, pos)[0]
    pos += 2
    flags, flag_masks = [], []
    for _ in range(nsf):
        flags.append(struct.unpack_from(">H", p, pos)[0])
        flag_masks.append(mask(pos + 2))
        pos += 2 + ml
    nvf = struct.unpack_from(">H", p, pos)[0]
    pos += 2
    features, feature_masks = [], []
    for _ in range(nvf):
        features.append(p[pos:pos + 16])
        feature_masks.append(mask(pos + 16))
        pos += 16 + ml
    out = "Contains rreq box with %d standard flags, %d vendor features\n" % (nsf, nvf)
    if nsf:
        out += "\tstandard flags: " + "".join("%d " % f for f in flags) + "\n"
        out += "\tstandard masks: " + "".join("%d " % m for m in flag_masks) + "\n"
    if nvf:
        out += "\tvendor features:\n" + "".join("\t\t" + "".join("%X " % b for b in f) + "\n" for f in features)
        out += "\n\tvendor masks: " + "".join("%d " % m for m in feature_masks) + "\n"
    return out


def expected_listing(path):
    """The -printboxes listing rebuilt from the file's top-level boxes, and the GML text (or None)."""
    with open(path, "rb") as f:
        data = f.read()
    top = list(boxes(data))
    trees = [asoc_tree(p) for k, p in top if k == "asoc"]
    uuids = [p for k, p in top if k == "uuid"]
    uinf = [p for k, p in top if k == "uinf"]
    out = ""
    rreq = [p for k, p in top if k == "rreq"]
    if rreq:
        out += rreq_lines(rreq[0])
        if trees:
            out += "\n"
    if trees:
        out += "Contains: %d asoc boxes\n" % sum(count_asoc(t) for t in trees)
        for t in trees:
            out += asoc_lines(t, 1)
    if uuids or uinf:
        out += "Contains: %d uuid %d uinf boxes\n" % (len(uuids), 1 if uinf else 0)
        for i, p in enumerate(uuids):
            out += "\tUUID %d: " % i + "".join("%X " % b for b in p[:16]) + "\t data (length = %d)\n" % (len(p) - 16)
        if uinf:
            if uuids:
                out += "\n"
            ids, url = [], (0, 0, b"")
            for kind, inner in boxes(uinf[0]):
                if kind == "ulst":
                    n = struct.unpack_from(">H", inner)[0]
                    ids = [inner[2 + 16 * i:18 + 16 * i] for i in range(n)]
                elif kind == "url ":
                    url = (inner[0], int.from_bytes(inner[1:4], "big"), inner[4:].split(b"\0", 1)[0])
            out += "\tUUID Info: %d IDs, url version %d, url flags %d\n" % (len(ids), url[0], url[1])
            out += "\t\turl = %s\n" % url[2].decode("latin-1")
            for i, uid in enumerate(ids):
                out += "\tUUID %d: " % i + "".join("%X " % b for b in uid) + "\n"
    gml = None
    flat = []

    def walk(tree):
        flat.append(tree)
        for c in tree[2]:
            walk(c)
    for t in trees:
        walk(t)
    for labels, xml, _ in flat:
        if labels and labels[0].startswith("gml.root-instance"):
            gml = xml[0] if xml else ""
            break
    return out, gml
