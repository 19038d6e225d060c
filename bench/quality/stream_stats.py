#!/usr/bin/env python3
"""stream_stats.py FILE.mp3: how a stream spends its bits on short blocks.

Walks the frames of any Layer III stream (after an ID3v2 tag; an Info/Xing
first frame is left out) and prints one line:
  short_vs_mean R   coded bits (part2_3_length) of frames with a short block
                    against the mean of all frames
  onset_reservoir B mean main_data_begin, in bits, of the first frame of
                    each run of short-block frames (what the reservoir holds
                    when an onset comes)
  mean_reservoir B  mean main_data_begin over all frames, in bits
  short_frames N    frames with a short block
Reads the side information only, so it measures every encoder alike."""
import sys

BR = {1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
      2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}
SR = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


class Bits:
    def __init__(self, data, pos):
        self.d, self.p = data, pos * 8

    def read(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | ((self.d[self.p >> 3] >> (7 - (self.p & 7))) & 1)
            self.p += 1
        return v


def id3v2_size(d):
    if d[:3] == b"ID3" and len(d) >= 10:
        return 10 + ((d[6] & 127) << 21 | (d[7] & 127) << 14 | (d[8] & 127) << 7 | (d[9] & 127)) + (10 if d[5] & 0x10 else 0)
    return 0


def frames(path):
    """Yields (coded bits, has a short block, main_data_begin in bits) per audio frame."""
    d = open(path, "rb").read()
    i = id3v2_size(d)
    first = True
    while i + 4 <= len(d):
        h = int.from_bytes(d[i:i + 4], "big")
        if h >> 21 != 0x7FF:
            break
        ver, prot, br, sr, pad, mode = (h >> 19) & 3, (h >> 16) & 1, (h >> 12) & 15, (h >> 10) & 3, (h >> 9) & 1, (h >> 6) & 3
        if ver == 1 or br in (0, 15) or sr == 3:
            break
        mpeg1 = ver == 3
        n = (144000 if mpeg1 else 72000) * BR[1 if mpeg1 else 2][br] // SR[ver][sr] + pad
        if i + n > len(d):
            break
        nch = 1 if mode == 3 else 2
        side = (17 if nch == 1 else 32) if mpeg1 else (9 if nch == 1 else 17)
        body = d[i + 4 + (0 if prot else 2):i + n]
        if first and (b"Info" in body[:side + 8] or b"Xing" in body[:side + 8]):
            first = False
            i += n
            continue
        first = False
        b = Bits(d, i + 4 + (0 if prot else 2))
        mdb = b.read(9 if mpeg1 else 8)
        b.read((5 if nch == 1 else 3) if mpeg1 else (1 if nch == 1 else 2))
        if mpeg1:
            b.read(4 * nch)
        used, short = 0, False
        for _ in range(2 if mpeg1 else 1):
            for _ in range(nch):
                used += b.read(12)
                b.read(9 + 8 + (4 if mpeg1 else 9))
                if b.read(1):
                    short = short or b.read(2) == 2
                    b.read(1 + 10 + 9)
                else:
                    b.read(15 + 4 + 3)
                b.read(2 if mpeg1 else 1)
                b.read(1)
        yield used, short, mdb * 8
        i += n


def main(path):
    fr = list(frames(path))
    if not fr:
        sys.exit("stream_stats.py: no frames in " + path)
    mean = sum(u for u, _, _ in fr) / len(fr)
    short = [u for u, s, _ in fr if s]
    onset = [m for k, (_, s, m) in enumerate(fr) if s and (k == 0 or not fr[k - 1][1])]
    ratio = sum(short) / len(short) / mean if short and mean > 0 else 0.0
    print("short_vs_mean %.2f onset_reservoir %.0f mean_reservoir %.0f short_frames %d" %
          (ratio, sum(onset) / len(onset) if onset else 0.0, sum(m for _, _, m in fr) / len(fr), len(short)))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
