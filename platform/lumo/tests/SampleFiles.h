// A Python program (zlib and struct only) that writes small pictures of
// every PNG colour type and depth, TIFF sample layouts and layered PSDs, each
// beside the 8-bit RGBA its samples mean (NAME.rgba: the pixels, then one
// byte, whether the file has alpha; NAME.layers for a PSD: per layer its
// rectangle and RGBA), and partly transparent PNGs without one (mix-*).
// Arguments: folder, width, height, and "large" for
// three large pictures in small files instead.
#pragma once

// Holds a Python program as one raw string, which generates test pictures together with the pixel
// values a decoder should return for them. Without a fourth argument the PNG, mixed-alpha PNG,
// TIFF and PSD writers run in that order; with one, only the large-picture writer runs. The
// writers build samples first, then derive both the encoded file and the expected RGBA from those
// same samples, so the two don't depend on a decoder. The PNG, TIFF and PSD writers share one
// random stream with a fixed seed, so an extra draw or a changed order in an earlier writer
// changes the pictures of the later ones. The mixed-alpha writer has its own stream for that
// reason.
inline constexpr const char* kSampleFilesScript = R"PY(
import os, random, struct, sys, zlib

folder = sys.argv[1]
W, H = int(sys.argv[2]), int(sys.argv[3])
rand = random.Random(7)


def out(name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def expected(name, rgba, alpha):
    # 8-bit R, G, B, A per pixel, then a byte: whether the file has alpha
    out(name + ".rgba", bytes(rgba) + bytes([alpha]))


def round8(v):
    return (v * 255 + 32767) // 65535


def samples(n, depth):
    top = (1 << depth) - 1
    return [rand.choice([0, top, rand.randint(0, top)]) for _ in range(n)]


# ---- PNG ----
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack(values, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    if depth == 8:
        return bytes(values)
    per = 8 // depth
    b = bytearray()
    for i in range(0, len(values), per):
        byte = 0
        for k in range(per):
            v = values[i + k] if i + k < len(values) else 0
            byte |= v << (8 - depth * (k + 1))
        b.append(byte)
    return bytes(b)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(kind, depth, pixels, interlace, extra=b""):
    H, W = len(pixels), len(pixels[0])
    raw = b""
    if interlace:
        for x0, y0, dx, dy in ADAM7:
            xs, ys = range(x0, W, dx), range(y0, H, dy)
            if not xs or not ys:
                continue
            for y in ys:
                raw += b"\0" + pack([s for x in xs for s in pixels[y][x]], depth)
    else:
        for y in range(H):
            raw += b"\0" + pack([s for p in pixels[y] for s in p], depth)
    head = struct.pack(">IIBBBBB", W, H, depth, kind, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def write_pngs():
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
    depths = {0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16]}
    for kind, ds in depths.items():
        for depth in ds:
            for trns in ([False, True] if kind in (0, 2, 3) else [False]):
                pixels = [[tuple(samples(channels[kind], depth)) for _ in range(W)] for _ in range(H)]
                extra, clear = b"", None
                if kind == 3:
                    entries = 1 << depth
                    palette = [tuple(rand.randint(0, 255) for _ in range(3)) for _ in range(entries)]
                    alphas = [rand.choice([0, 255, rand.randint(0, 255)]) for _ in range(entries)] if trns else []
                    extra = chunk(b"PLTE", bytes(c for p in palette for c in p))
                    if trns:
                        extra += chunk(b"tRNS", bytes(alphas[: max(1, entries - 1)]))
                elif trns:
                    clear = pixels[1][1]
                    extra = chunk(b"tRNS", b"".join(struct.pack(">H", v) for v in clear))
                rgba = []
                for row in pixels:
                    for p in row:
                        if kind == 3:
                            a = alphas[p[0]] if trns and p[0] < len(alphas[: max(1, (1 << depth) - 1)]) else 255
                            rgba += list(palette[p[0]]) + [a]
                            continue
                        if depth == 16:
                            v = [round8(s) for s in p]
                        elif depth < 8:
                            v = [s * 255 // ((1 << depth) - 1) for s in p]
                        else:
                            v = list(p)
                        if kind in (0, 4):
                            v = [v[0]] * 3 + v[1:]
                        if len(v) == 3:
                            v.append(0 if clear is not None and p == clear else 255)
                        rgba += v
                has_alpha = kind in (4, 6) or trns
                for interlace in (0, 1):
                    name = "png-t%d-d%d%s%s.png" % (kind, depth, "-trns" if trns else "", "-adam7" if interlace else "")
                    out(name, png(kind, depth, pixels, interlace, extra))
                    expected(name, rgba, has_alpha)
    # A file gamma other than sRGB's, with and without alpha: no expected
    # pixels, the test compares these with the reader they came from.
    for kind in (2, 6):
        pixels = [[tuple(samples(channels[kind], 8)) for _ in range(W)] for _ in range(H)]
        out("gamma-t%d.png" % kind, png(kind, 8, pixels, 0, chunk(b"gAMA", struct.pack(">I", 100000))))
        if kind == 6:  # its 16-bit twin: the same samples times 257
            twin = [[tuple(v * 257 for v in p) for p in row] for row in pixels]
            out("gamma16-t6.png", png(kind, 16, twin, 0, chunk(b"gAMA", struct.pack(">I", 100000))))


# Partly transparent grey+alpha and RGBA, 8- and 16-bit: a row per alpha
# (the edges, the middle, just under opaque), a column per colour (near
# black, middle, near white, random). No expected pixels: the test composes
# them with another reader.
def write_mix_pngs():
    mix = random.Random(11)  # the other samples keep their stream
    for depth, alphas, colours in (
            (8, [0, 1, 128, 250, 253, 254, 255], [0, 1, 13, 24, 40, 49, 127, 128, 129, 200, 254, 255]),
            (16, [0, 1, 257, 32896, 64000, 65348, 65534, 65535],
             [0, 1, 6290, 10280, 12593, 32767, 32896, 52000, 65280, 65535])):
        top = (1 << depth) - 1
        alphas = alphas + [mix.randint(top * 9 // 10, top) for _ in range(4)]
        colours = colours + [mix.randint(0, top) for _ in range(6)]
        for kind in (4, 6):
            pixels = [[(c, a) if kind == 4 else (c, mix.randint(0, top), top - c, a) for c in colours]
                      for a in alphas]
            for interlace in (0, 1):
                out("mix-t%d-d%d%s.png" % (kind, depth, "-adam7" if interlace else ""),
                    png(kind, depth, pixels, interlace))


# ---- TIFF (uncompressed, one strip, contiguous; tiffcp makes the rest) ----
def tiff(bits, spp, photometric, extra, data, colormap=None, planes=None):
    entries = []
    tail = b""
    base = 8

    def later(blob):
        nonlocal tail
        at = len(tail)
        tail += blob + (b"\0" if len(blob) % 2 else b"")
        return at

    # one strip, or with `planes` one strip a plane
    strips = [later(p) for p in planes] if planes else [later(data)]
    counts = [len(p) for p in planes] if planes else [len(data)]
    def short(tag, values):
        if len(values) <= 2:
            entries.append((tag, 3, len(values), struct.pack("<%dH" % len(values), *values).ljust(4, b"\0"), None))
        else:
            entries.append((tag, 3, len(values), None, later(struct.pack("<%dH" % len(values), *values))))

    def long(tag, value):
        entries.append((tag, 4, 1, struct.pack("<I", value), None))

    long(256, W)
    long(257, H)
    short(258, [bits] * spp)
    short(259, [1])
    short(262, [photometric])
    entries.append((273, 4, len(strips), None, ("strips", strips)))
    short(277, [spp])
    long(278, H)
    entries.append((279, 4, len(counts), None, later(struct.pack("<%dI" % len(counts), *counts)) if len(counts) > 1 else None))
    if len(counts) == 1:
        entries[-1] = (279, 4, 1, struct.pack("<I", counts[0]), None)
    short(284, [2 if planes else 1])
    if colormap:
        short(320, colormap)
    if extra:
        short(338, [extra])
    entries.sort(key=lambda e: e[0])
    ifd_at = 8
    ifd_size = 2 + 12 * len(entries) + 4
    tail_at = ifd_at + ifd_size
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, inline, offset in entries:
        if isinstance(offset, tuple):
            offsets = [tail_at + at for at in offset[1]]
            inline = struct.pack("<I", offsets[0]) if len(offsets) == 1 else struct.pack("<I", tail_at + later(struct.pack("<%dI" % len(offsets), *offsets)))
        elif offset is not None:
            inline = struct.pack("<I", tail_at + offset)
        ifd += struct.pack("<HHI", tag, kind, count) + inline
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", ifd_at) + ifd + tail


def write_tiffs():
    for bits in (8, 16):
        top = (1 << bits) - 1
        for photometric, spp, extra in ((1, 1, 0), (1, 2, 2), (2, 3, 0), (2, 4, 2), (2, 4, 1)):
            rgba, values = [], []
            for _ in range(W * H):
                colour = samples(1 if photometric == 1 else 3, bits)
                a = rand.choice([0, 1, 2, top, rand.randint(0, top)]) if spp in (2, 4) else top
                stored = colour
                if extra == 1:
                    stored = [(c * a + top // 2) // top for c in colour]
                    colour = [min(top, (s * top + a // 2) // a) if a else 0 for s in stored]
                values += stored + ([a] if spp in (2, 4) else [])
                v = [round8(c) for c in colour] if bits == 16 else colour
                if photometric == 1:
                    v = v * 3
                rgba += v + [round8(a) if bits == 16 else a]
            data = pack(values, bits) if bits == 8 else struct.pack("<%dH" % len(values), *values)
            name = "tif-b%d-p%d-s%d-x%d.tif" % (bits, photometric, spp, extra)
            out(name, tiff(bits, spp, photometric, extra, data))
            expected(name, rgba, spp in (2, 4))
            if spp > 1:  # the same samples plane by plane
                planes = [values[k::spp] for k in range(spp)]
                planes = [pack(p, 8) if bits == 8 else struct.pack("<%dH" % len(p), *p) for p in planes]
                name = "tif-b%d-p%d-s%d-x%d-planar.tif" % (bits, photometric, spp, extra)
                out(name, tiff(bits, spp, photometric, extra, b"", planes=planes))
                expected(name, rgba, spp in (2, 4))
    for bits in (4, 8):
        entries = 1 << bits
        palette = [[rand.randint(0, 65535) for _ in range(entries)] for _ in range(3)]
        index = samples(W * H, bits)
        rgba = []
        for i in index:
            rgba += [palette[c][i] >> 8 for c in range(3)] + [255]
        data = b"".join(pack(index[y * W:(y + 1) * W], bits) for y in range(H))
        name = "tif-b%d-palette.tif" % bits
        out(name, tiff(bits, 1, 3, 0, data, palette[0] + palette[1] + palette[2]))
        expected(name, rgba, False)


# ---- PSD: two layers and the composite ----
def packbits(row):
    outb = bytearray()
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 128 and row[i + run] == row[i]:
            run += 1
        if run > 1:
            outb += bytes([257 - run, row[i]])
            i += run
        else:
            j = i + 1
            while j < len(row) and j - i < 128 and (j + 1 >= len(row) or row[j + 1] != row[j]):
                j += 1
            outb += bytes([j - i - 1]) + bytes(row[i:j])
            i = j
    return bytes(outb)


def channel(plane, w, h, compression):
    rows = [bytes(plane[y * w:(y + 1) * w]) for y in range(h)]
    if compression == 0:
        return struct.pack(">H", 0) + b"".join(rows)
    if compression == 1:
        packed = [packbits(r) for r in rows]
        return struct.pack(">H", 1) + b"".join(struct.pack(">H", len(p)) for p in packed) + b"".join(packed)
    data = bytearray(b"".join(rows))
    if compression == 3:
        for y in range(h):
            for x in range(w - 1, 0, -1):
                data[y * w + x] = (data[y * w + x] - data[y * w + x - 1]) & 255
    return struct.pack(">H", compression) + zlib.compress(bytes(data))


def write_psds():
    for compression in (0, 1, 2, 3):
        layers = [(0, 0, H, W), (3, 5, H - 2, W - 4)]
        records, data, expect = b"", b"", b""
        for top, left, bottom, right in layers:
            w, h = right - left, bottom - top
            planes = {c: [rand.choice([0, 255, rand.randint(0, 255)]) for _ in range(w * h)] for c in (-1, 0, 1, 2)}
            chans = [(c, channel(planes[c], w, h, compression)) for c in (-1, 0, 1, 2)]
            records += struct.pack(">iiiiH", top, left, bottom, right, len(chans))
            for c, blob in chans:
                records += struct.pack(">hI", c, len(blob))
            name = b"\x03abc"
            extra_data = struct.pack(">II", 0, 0) + name
            records += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">I", len(extra_data)) + extra_data
            data += b"".join(blob for _, blob in chans)
            expect += struct.pack("<iiii", left, top, right, bottom)
            expect += bytes(v for i in range(w * h) for v in (planes[0][i], planes[1][i], planes[2][i], planes[-1][i]))
        info = struct.pack(">h", len(layers)) + records + data
        if len(info) % 2:
            info += b"\0"
        section = struct.pack(">I", len(info)) + info  # the layer info, inside the layer section
        merged = [[rand.randint(0, 255) for _ in range(W * H)] for _ in range(4)]
        composite_kind = 1 if compression else 0
        if composite_kind == 0:
            composite = struct.pack(">H", 0) + b"".join(bytes(p) for p in merged)
        else:
            rows = [packbits(bytes(p[y * W:(y + 1) * W])) for p in merged for y in range(H)]
            composite = struct.pack(">H", 1) + b"".join(struct.pack(">H", len(r)) for r in rows) + b"".join(rows)
        head = b"8BPS" + struct.pack(">H", 1) + b"\0" * 6 + struct.pack(">HIIHH", 4, H, W, 8, 3)
        name = "psd-c%d.psd" % compression
        out(name, head + struct.pack(">I", 0) + struct.pack(">I", 0) + struct.pack(">I", len(section)) + section +
            composite)
        expected(name, [v for i in range(W * H) for v in (merged[0][i], merged[1][i], merged[2][i], merged[3][i])], True)
        out(name + ".layers", expect)


def write_large():
    # Large pictures in small files: bands of two colours, 16 rows each.
    rgb = [bytes([255, 64, 0]) * W, bytes([0, 64, 255]) * W]
    pack = zlib.compressobj(9)
    data = b"".join(pack.compress(b"\0" + rgb[(y // 16) % 2]) for y in range(H)) + pack.flush()
    out("large.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
        chunk(b"IDAT", data) + chunk(b"IEND", b""))
    band = [zlib.compress(r * 16, 9) for r in rgb]
    strips = [band[(y // 16) % 2] for y in range(0, H, 16)]
    ifd = [(256, 4, W), (257, 4, H), (258, 3, 8), (259, 3, 8), (262, 3, 2), (273, 4, None), (277, 3, 3),
           (278, 4, 16), (279, 4, None), (284, 3, 1)]
    count = len(strips)
    head = 8 + 2 + 12 * len(ifd) + 4
    offsets_at, counts_at = head, head + 4 * count
    bps_at = counts_at + 4 * count
    data_at = bps_at + 6
    offsets, at = [], data_at
    for s in strips:
        offsets.append(at)
        at += len(s)
    body = struct.pack("<H", len(ifd))
    for tag, kind, value in ifd:
        if tag == 273:
            body += struct.pack("<HHII", tag, 4, count, offsets_at)
        elif tag == 279:
            body += struct.pack("<HHII", tag, 4, count, counts_at)
        elif tag == 258:
            body += struct.pack("<HHII", tag, 3, 3, bps_at)
        elif kind == 3:
            body += struct.pack("<HHIHH", tag, 3, 1, value, 0)
        else:
            body += struct.pack("<HHII", tag, 4, 1, value)
    body += struct.pack("<I", 0)
    out("large.tif", b"II*\0" + struct.pack("<I", 8) + body + struct.pack("<%dI" % count, *offsets) +
        struct.pack("<%dI" % count, *map(len, strips)) + struct.pack("<3H", 8, 8, 8) + b"".join(strips))
    def solid(v):  # PackBits of a row of one value
        return bytes([129, v]) * (W // 128) + (bytes([257 - W % 128, v]) if W % 128 > 1 else bytes([0, v]) if W % 128 else b"")
    rows = [solid(rgb[(y // 16) % 2][c]) for c in range(3) for y in range(H)]
    composite = struct.pack(">H", 1) + b"".join(struct.pack(">H", len(r)) for r in rows) + b"".join(rows)
    head = b"8BPS" + struct.pack(">H", 1) + b"\0" * 6 + struct.pack(">HIIHH", 3, H, W, 8, 3)
    out("large.psd", head + struct.pack(">III", 0, 0, 0) + composite)


if len(sys.argv) > 4:
    write_large()
else:
    write_pngs()
    write_mix_pngs()
    write_tiffs()
    write_psds()
)PY";
