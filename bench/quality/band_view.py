#!/usr/bin/env python3
"""band_view.py: where a stream puts its noise and its steps, band by band.

  band_view.py noise REF.wav DECODED.wav...
      per long scalefactor band (44.1 kHz edges): the reference's level and
      each decoded file's error, dB (1152-point Hann spectra averaged over
      the item), after removing the best 31-tap linear filter from the
      reference to the decoded signal (a gain or phase change is not
      noise; one encoder here decodes 0.45 dB low). CH=0 or 1 picks a
      channel, CH=m or CH=s the mid or side signal (default 0).
  band_view.py steps FILE.mp3...
      from the side information and scalefactors of an MPEG-1 stream (any
      encoder's): per long band of channel 0, the mean effective step in
      quarter steps (global_gain less the band's amplification) over the
      long-block granules and the share of them whose scalefactor sits at
      the top of its range (15 for bands 0..10, 7 for 11..20); the mean
      part2 (scalefactor) and part3 bits, the share of granules with
      scalefac_scale and with preflag, and the share of mid/side frames.

An encoder that codes the loud bands coarser than another at the same rate
shows it in the steps; one whose low bands run out of scalefactor range
shows it in the top-of-range shares. Uses align.py of the quality kit
(QUALITY_KIT, default ../../../shared/quality) for the decoded files.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stream_stats import Bits  # noqa: E402

# Long-block band edges at 44.1 kHz, in lines of 22050/576 Hz.
EDGES = [0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576]
PRETAB = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2]
SLEN = [(0, 0), (0, 1), (0, 2), (0, 3), (3, 0), (1, 1), (1, 2), (1, 3),
        (2, 1), (2, 2), (2, 3), (3, 1), (3, 2), (3, 3), (4, 2), (4, 3)]
KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
RATES = [44100, 48000, 32000]


def pick(x, ch):
    if ch == "m":
        return (x[:, 0] + x[:, -1]) / 2
    if ch == "s":
        return (x[:, 0] - x[:, -1]) / 2
    return x[:, min(int(ch), x.shape[1] - 1)]


def noise(ref_path, dec_paths):
    kit = os.environ.get("QUALITY_KIT", os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../shared/quality"))
    sys.path.insert(0, kit)
    import align
    ch = os.environ.get("CH", "0")
    n, taps = 1152, 15
    ref, rate = align.read_wav(ref_path)
    cols, level = [], None
    for path in dec_paths:
        test, _ = align.read_wav(path)
        r, t = align.trim_to_common(ref, test, align.find_delay(ref, test, rate))
        r, t = pick(r.astype(float), ch), pick(t.astype(float), ch)
        X = np.stack([np.roll(r, k) for k in range(-taps, taps + 1)], axis=1)[taps:-taps]
        y = t[taps:-taps]
        h, *_ = np.linalg.lstsq(X[::7], y[::7], rcond=None)
        e, r = y - X @ h, r[taps:-taps]
        w = np.hanning(n)
        freq = np.fft.rfftfreq(n, 1 / rate)

        def bands(x):
            p = np.mean([np.abs(np.fft.rfft(x[s:s + n] * w)) ** 2 for s in range(0, len(x) - n, n // 2)], axis=0)
            return [10 * np.log10(p[(freq >= a * rate / 1152) & (freq < b * rate / 1152)].sum() + 1e-12)
                    for a, b in zip(EDGES, EDGES[1:])]
        if level is None:
            level = bands(r)
        cols.append(bands(e))
    print("band    Hz  level " + " ".join("%9s" % os.path.basename(p)[:9] for p in dec_paths))
    for b in range(len(EDGES) - 1):
        print("%4d %5d %6.1f " % (b, EDGES[b] * rate / 1152, level[b]) + " ".join("%9.1f" % c[b] for c in cols))


def granules(path):
    """Yields (mid/side, channel 0's granule record) per granule of an MPEG-1 stream."""
    d = open(path, "rb").read()
    i = 10 + ((d[6] & 127) << 21 | (d[7] & 127) << 14 | (d[8] & 127) << 7 | (d[9] & 127)) if d[:3] == b"ID3" else 0
    main, first = bytearray(), True
    while i + 4 <= len(d):
        h = int.from_bytes(d[i:i + 4], "big")
        if h >> 21 != 0x7FF or (h >> 19) & 3 != 3 or (h >> 12) & 15 in (0, 15) or (h >> 10) & 3 == 3:
            break
        n = 144000 * KBPS[(h >> 12) & 15] // RATES[(h >> 10) & 3] + ((h >> 9) & 1)
        nch = 1 if (h >> 6) & 3 == 3 else 2
        side = 17 if nch == 1 else 32
        body = d[i + 4 + (0 if (h >> 16) & 1 else 2):i + n]
        i += n
        if first and (b"Info" in body[:side + 8] or b"Xing" in body[:side + 8]):
            first = False
            continue
        first = False
        b = Bits(body, 0)
        mdb = b.read(9)
        b.read(5 if nch == 1 else 3)
        scfsi = [[b.read(1) for _ in range(4)] for _ in range(nch)]
        info = [[None] * nch for _ in range(2)]
        for g in range(2):
            for c in range(nch):
                x = {"p23": b.read(12)}
                b.read(9)
                x["gg"], x["sc"] = b.read(8), b.read(4)
                if b.read(1):
                    x["bt"] = b.read(2)
                    b.read(1 + 10 + 9)
                else:
                    x["bt"] = 0
                    b.read(15 + 4 + 3)
                x["pre"], x["scale"] = b.read(1), b.read(1)
                b.read(1)
                info[g][c] = x
        start = len(main) - mdb
        main += body[side:]
        if start < 0:
            continue
        m = Bits(main, start)
        prev = [None] * nch
        for g in range(2):
            for c in range(nch):
                x = info[g][c]
                s1, s2 = SLEN[x["sc"]]
                p0 = m.p
                if x["bt"] == 2:
                    x["sf"] = [m.read(s1) for _ in range(18)] + [m.read(s2) for _ in range(18)]
                else:
                    sf = []
                    for k, (a, z) in enumerate([(0, 6), (6, 11), (11, 16), (16, 21)]):
                        if g == 1 and scfsi[c][k]:
                            sf += prev[c][a:z]
                        else:
                            sf += [m.read(s1 if k < 2 else s2) for _ in range(z - a)]
                    prev[c] = x["sf"] = sf
                x["part2"] = m.p - p0
                m.p = p0 + x["p23"]
                if c == 0:
                    yield ((h >> 4) & 2) != 0 and (h >> 6) & 3 == 1, x


def steps(paths):
    for path in paths:
        rows, ms = [], []
        for is_ms, x in granules(path):
            ms.append(is_ms)
            if x["bt"] == 0:
                rows.append(x)
        if not rows:
            print(path, "no long-block granules")
            continue
        step = np.array([[x["gg"] - (x["sf"][b] + x["pre"] * PRETAB[b]) * (4 if x["scale"] else 2)
                          for b in range(21)] for x in rows])
        top = np.array([[x["sf"][b] >= (15 if b < 11 else 7) for b in range(21)] for x in rows])
        mean = lambda k: np.mean([x[k] for x in rows])
        print("%s: %d long granules, part2 %.0f part3 %.0f bits, scalefac_scale %.2f, preflag %.2f, mid/side %.2f"
              % (os.path.basename(path), len(rows), mean("part2"), np.mean([x["p23"] - x["part2"] for x in rows]),
                 mean("scale"), mean("pre"), np.mean(ms)))
        print("  band " + " ".join("%4d" % b for b in range(21)))
        print("  step " + " ".join("%4.0f" % v for v in step.mean(0)))
        print("  top% " + " ".join("%4.0f" % (100 * v) for v in top.mean(0)))


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "noise":
        noise(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) >= 3 and sys.argv[1] == "steps":
        steps(sys.argv[2:])
    else:
        sys.exit(__doc__)
