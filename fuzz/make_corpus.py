#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: make_corpus.py <out_dir>.

<out_dir>/wav        canonical WAV files, well formed and damaged
<out_dir>/cli_input  WAV variants (chunk orders, extensible, float, 8/24/32
                     bit, odd rates, many channels), AIFF, AU, and FLAC/Ogg
                     when ffmpeg is present
<out_dir>/encoder    configurations of every version, channel count, mode and
                     rate control, and some invalid ones, each with a few
                     frames of varied signals

Everything is generated from fixed seeds, so the corpus is the same on every
run.
"""
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

RATES = [8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000]


def tone(n, ch, rate, seed, bits=16):
    rnd = random.Random(seed)
    f = [220.0 * (1 + c) + rnd.random() * 50 for c in range(ch)]
    out = []
    for i in range(n):
        for c in range(ch):
            v = 0.6 * math.sin(2 * math.pi * f[c] * i / rate) + 0.1 * (rnd.random() - 0.5)
            out.append(v)
    return out


def pcm_bytes(samples, bits, fmt="int"):
    if fmt == "float":
        return b"".join(struct.pack("<f", v) for v in samples)
    if bits == 8:
        return bytes(max(0, min(255, int(128 + v * 127))) for v in samples)
    scale = (1 << (bits - 1)) - 1
    b = bytearray()
    for v in samples:
        x = int(v * scale) & ((1 << bits) - 1)
        b += x.to_bytes(bits // 8, "little")
    return bytes(b)


def chunk(cid, body):
    pad = b"\0" if len(body) & 1 else b""
    return cid + struct.pack("<I", len(body)) + body + pad


def fmt_body(tag, ch, rate, bits, extensible=False):
    align = ch * bits // 8
    body = struct.pack("<HHIIHH", tag if not extensible else 0xFFFE, ch, rate, rate * align, align, bits)
    if extensible:
        guid = struct.pack("<I", tag) + b"\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        body += struct.pack("<HHI", 22, bits, (1 << ch) - 1 if ch < 32 else 0) + guid
    return body


def wav(ch, rate, bits, data, tag=1, extensible=False, order="fd", extra=b""):
    fmt = chunk(b"fmt ", fmt_body(tag, ch, rate, bits, extensible))
    dat = chunk(b"data", data)
    parts = {"f": fmt, "d": dat, "x": extra}
    body = b"WAVE" + b"".join(parts[k] for k in order)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def canonical(ch, rate, bits, n, seed):
    return wav(ch, rate, bits, pcm_bytes(tone(n, ch, rate, seed), bits))


def aiff(ch, rate, n, seed):
    samples = tone(n, ch, rate, seed)
    data = b"".join(struct.pack(">h", int(v * 32767)) for v in samples)
    # 80-bit extended sample rate.
    e = 16383 + int(math.floor(math.log2(rate)))
    mant = int(rate * (1 << 63) / (1 << (e - 16383)))
    ext = struct.pack(">HQ", e, mant)
    comm = b"COMM" + struct.pack(">IhIh", 18, ch, n, 16) + ext
    ssnd_body = struct.pack(">II", 0, 0) + data
    ssnd = b"SSND" + struct.pack(">I", len(ssnd_body)) + ssnd_body
    body = b"AIFF" + comm + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def au(ch, rate, n, seed):
    samples = tone(n, ch, rate, seed)
    data = b"".join(struct.pack(">h", int(v * 32767)) for v in samples)
    return b".snd" + struct.pack(">IIIII", 24, len(data), 3, rate, ch) + data


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def wav_corpus(d):
    for i, (ch, rate, bits) in enumerate([(1, 44100, 16), (2, 44100, 16), (2, 8000, 16), (1, 22050, 8),
                                          (2, 48000, 24), (6, 32000, 16), (2, 11025, 32)]):
        write(d, "wav_%d" % i, canonical(ch, rate, bits, 700 + 300 * i, i))
    good = canonical(2, 44100, 16, 1200, 99)
    write(d, "truncated_header", good[:30])
    write(d, "truncated_data", good[:1000])
    big = bytearray(good)
    struct.pack_into("<i", big, 40, -5)  # negative data size
    write(d, "negative_size", bytes(big))
    big = bytearray(good)
    struct.pack_into("<h", big, 22, 0)  # no channels
    write(d, "zero_channels", bytes(big))
    big = bytearray(good)
    struct.pack_into("<h", big, 22, -3)
    struct.pack_into("<H", big, 32, 0xFFFF)
    write(d, "negative_channels", bytes(big))
    big = bytearray(good)
    struct.pack_into("<I", big, 4, 0x7FFFFFFF)
    struct.pack_into("<h", big, 34, 1)  # one bit per sample
    write(d, "one_bit", bytes(big))


def cli_corpus(d):
    wav_corpus(d)
    data = pcm_bytes(tone(900, 2, 44100, 5), 16)
    write(d, "chunks_reordered", wav(2, 44100, 16, data, order="dxf", extra=chunk(b"LIST", b"INFOjunk")))
    write(d, "extra_chunk_first", wav(2, 44100, 16, data, order="xfd", extra=chunk(b"JUNK", b"\0" * 27)))
    write(d, "extensible", wav(2, 48000, 16, data, extensible=True))
    write(d, "float", wav(2, 44100, 32, pcm_bytes(tone(700, 2, 44100, 6), 32, "float"), tag=3))
    write(d, "float_loud", wav(1, 16000, 32, pcm_bytes([4.0 * v for v in tone(900, 1, 16000, 7)], 32, "float"),
                               tag=3))
    write(d, "u8_mono", wav(1, 8000, 8, pcm_bytes(tone(1500, 1, 8000, 8), 8)))
    write(d, "odd_rate", canonical(2, 37800, 16, 1000, 9))
    write(d, "low_rate", canonical(1, 4000, 16, 600, 10))
    write(d, "high_rate", canonical(2, 96000, 16, 1500, 11))
    write(d, "many_channels", canonical(8, 44100, 16, 300, 12))
    stream = bytearray(canonical(2, 44100, 16, 800, 13))
    struct.pack_into("<I", stream, 40, 0xFFFFFFFF)  # streaming writer's unknown length
    write(d, "unknown_length", bytes(stream))
    write(d, "aiff", aiff(2, 44100, 800, 14))
    write(d, "au", au(1, 22050, 900, 15))
    write(d, "riff_not_wave", b"RIFF\x10\0\0\0AVI LIST\0\0\0\0")
    write(d, "text", b"not audio at all\n" * 8)
    # Big-endian RIFF whose LIST chunk claims 1.2 GiB: told of a longer
    # stream than it holds, libsndfile allocates what the chunk claims.
    write(d, "rifx_huge_list", b"RIFX\xe4\x12\0\0WAVELIST")
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg:
        with tempfile.TemporaryDirectory() as t:
            src = os.path.join(t, "in.wav")
            write(t, "in.wav", canonical(2, 44100, 16, 4000, 16))
            for name, args in [("flac", ["-c:a", "flac"]), ("ogg", ["-c:a", "libvorbis", "-q:a", "0"])]:
                dst = os.path.join(t, "out." + name)
                r = subprocess.run([ffmpeg, "-v", "quiet", "-y", "-i", src] + args + [dst])
                if r.returncode == 0 and os.path.exists(dst):
                    shutil.copy(dst, os.path.join(d, name))


class Provider:
    """Builds input for FuzzedDataProvider: integers are taken from the end
    of the data (most significant byte last in the file), byte arrays from
    the front."""

    def __init__(self):
        self.front = bytearray()
        self.tail = bytearray()

    def u8(self, v):
        self.tail.append(v & 0xFF)

    def int(self, v, lo, hi):
        # ConsumeIntegralInRange(lo, hi): as many bytes as the range needs.
        r = hi - lo
        x = v - lo
        nbytes = 0
        while nbytes < 8 and (r >> (8 * nbytes)) > 0:
            nbytes += 1
        for k in reversed(range(nbytes)):
            self.tail.append((x >> (8 * k)) & 0xFF)

    def raw(self, b):
        self.front += b

    def data(self):
        return bytes(self.front) + bytes(reversed(self.tail))


def encoder_seed(rate, bit_rate, channels, ms, vbr, bandwidth, frames, rnd, rate_raw=False, ch_raw=False):
    p = Provider()
    if rate_raw:
        p.u8(0x0F)
        p.int(rate, -2**31, 2**31 - 1)
    else:
        p.u8(RATES.index(rate))
    p.u8(170)
    p.int(bit_rate, 1, 400000)
    if ch_raw:
        p.u8(255)
        p.int(channels, 0, 65535)
    else:
        p.u8(channels - 1)
    p.u8((1 if ms else 0) | (2 if vbr else 0))
    p.int(bandwidth, 0, 24000)
    p.int(len(frames), 0, 24)
    spf = 1152 if rate >= 32000 else 576
    for kinds in frames:
        for c in range(max(1, min(channels, 2))):
            kind = kinds[c % len(kinds)]
            p.u8(kind)
            if kind == 0:
                p.raw(bytes(rnd.getrandbits(8) for _ in range(2 * min(spf, 160))))
            elif kind == 2:
                p.u8(rnd.randrange(256))
            elif kind == 3:
                p.int(rnd.choice([32767, -32768, 1000]), -32768, 32767)
            elif kind == 5:
                p.u8(rnd.randrange(256))
            elif kind == 6:
                p.int(rnd.getrandbits(26), 0, 2**32 - 1)
                p.u8(rnd.randrange(4))
            elif kind in (7, 8):
                p.int(rnd.randrange(spf), 0, spf - 1)
                p.u8(rnd.randrange(2))
            elif kind == 9:
                p.int(rnd.randrange(-32768, 32768), -32768, 32767)
        p.u8(0)  # the frame's sample count is right
    return p.data()


def encoder_corpus(d):
    rnd = random.Random(1234)
    kbps = {1: [32, 64, 128, 192, 320], 2: [8, 32, 64, 160], 25: [8, 16, 32, 64]}
    signal_sets = [[[6], [1], [6], [2]], [[5], [8], [4], [7]], [[0], [3], [6], [9]]]
    i = 0
    for rate in RATES:
        version = 1 if rate >= 32000 else 2 if rate >= 16000 else 25
        for channels in (1, 2):
            for vbr in (0, 1):
                rates = kbps[version]
                br = rates[(i * 3 + channels) % len(rates)] * 1000
                frames = [s[0] for s in signal_sets[i % 3]]
                frames = [[f, (f + 3) % 10] for f in frames] + [[6, 6], [1, 1]]
                write(d, "cfg_%d_%d_%s_%d" % (rate, channels, "vbr" if vbr else "cbr", br),
                      encoder_seed(rate, br, channels, channels == 2 and i % 2 == 0, vbr,
                                   rnd.choice([0, 4000, rate // 2, 24000]), frames, rnd))
                i += 1
    write(d, "bad_rate", encoder_seed(44000, 128000, 2, 0, 0, 16000, [[6]], rnd, rate_raw=True))
    write(d, "bad_channels", encoder_seed(44100, 128000, 3, 0, 0, 16000, [[6]], rnd, ch_raw=True))
    write(d, "tiny_rate", encoder_seed(48000, 1, 2, 1, 0, 0, [[5, 5]] * 4, rnd))
    write(d, "huge_rate", encoder_seed(8000, 400000, 2, 1, 1, 24000, [[0, 5]] * 4, rnd))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_corpus.py <out_dir>")
    out = sys.argv[1]
    for sub, fn in [("wav", wav_corpus), ("cli_input", cli_corpus), ("encoder", encoder_corpus)]:
        d = os.path.join(out, sub)
        os.makedirs(d, exist_ok=True)
        fn(d)


if __name__ == "__main__":
    main()
