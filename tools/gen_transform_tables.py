#!/usr/bin/env python3
"""Generates src/transform/transform_tables.cpp: the constants of the MDCT
kernels, their inverses and the alias-reduction butterflies.

Windows (index 0 normal, 1 start, 2 stop; short window separately) are held
as mask + q16: value = (mask ? 1 : 0) + q16 / 65536, where windows of 0.5 and
more take mask -1 and a non-positive q16, so every constant has 17 bits of
precision and the exact 0 and 1 of the transition windows stay exact.

Forward long DCT-IV (18 points), computed as a 9-point complex DFT between
two rotations:
  mdct18_pre_q18[m] = (cos, sin)(pi (4m + 1) / 72) / 9 * 2^18, m = 0..8
  mdct18_post_q16[k-1] = (cos, sin)(pi k / 18) / 2 * 2^16, k = 1..8
  mdct_dft_const: the DFT's constants, each in the form of most precision:
    "+1": value = 1 + q16 / 65536 (values from 0.5 to 1), "-1": value =
    -1 + q16 / 65536, "q17": value = q17 / 2^17, "q16": value = q16 / 65536;
    in order cos(2pi/9) +1, sin(2pi/9) +1, cos(4pi/9) q17, sin(4pi/9) +1,
    cos(8pi/9) -1, sin(8pi/9) q16, sin(pi/3) +1.
Cosines of the DCT-IV (cos(pi/N (n + 1/2)(k + 1/2))):
  mdct_cos6_lo/hi: cos / 6 * 2^18 = hi * 32768 + lo  forward short, [k][n]
  imdct_cos18_q15, imdct_cos6_q15 = cos * 2^15       inverse, [n][k]
Half windows for the overlap carried by the inverse:
  imdct_lhalf_q16[t] = sin(pi/36 (18 + t + 1/2)) / 2 * 65536
  imdct_shalf_q16[t] = sin(pi/12 (t + 1/2)) / 2 * 65536
Alias butterflies, c_j the aliasing-reduction coefficients:
  cs[j] = (1/sqrt(1 + c_j^2) - 1) * 65536, cs[7] = 65536 (taken as 1, not read)
  ca[j] = c_j/sqrt(1 + c_j^2) * 65536, ca[0] offset by +65536
All values are rounded to nearest; the generator checks that none lies
within 1e-9 of a half.

usage: gen_transform_tables.py <repo_root> <output_file>
"""
import math
import sys

ALIAS_C = [-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037]


def rnd(x):
    f = x - math.floor(x)
    assert abs(f - 0.5) > 1e-9, x
    return int(math.floor(x + 0.5))


def long_window(kind):
    h = []
    for n in range(36):
        sl = math.sin(math.pi / 36 * (n + 0.5))
        if kind == 0:
            h.append(sl)
        elif kind == 1:
            if n < 18:
                h.append(sl)
            elif n < 24:
                h.append(1.0)
            elif n < 30:
                h.append(math.sin(math.pi / 12 * (n - 18 + 0.5)))
            else:
                h.append(0.0)
        else:
            if n < 6:
                h.append(0.0)
            elif n < 12:
                h.append(math.sin(math.pi / 12 * (n - 6 + 0.5)))
            elif n < 18:
                h.append(1.0)
            else:
                h.append(sl)
    return h


def short_window():
    return [math.sin(math.pi / 12 * (n + 0.5)) for n in range(12)]


def mask_form(h):
    masks, q = [], []
    for v in h:
        if v == 1.0:
            masks.append(-1)
            q.append(0)
        elif v >= 0.5:
            masks.append(-1)
            q.append(rnd((v - 1.0) * 65536))
        else:
            masks.append(0)
            q.append(rnd(v * 65536))
        assert -32768 <= q[-1] <= 32767
    return masks, q


def dct4(N):
    return [[math.cos(math.pi / N * (n + 0.5) * (k + 0.5)) for n in range(N)] for k in range(N)]


def rows(values, per_line=12, indent="    "):
    out = []
    for k in range(0, len(values), per_line):
        out.append(indent + ", ".join(str(v) for v in values[k:k + per_line]) + ",")
    return "\n".join(out)


def table2(name, ctype, m):
    body = "\n".join("    {\n" + rows(r, indent="        ") + "\n    }," for r in m)
    return f"const {ctype} {name}[{len(m)}][{len(m[0])}] = {{\n{body}\n}};\n"


def table1(name, ctype, v):
    return f"const {ctype} {name}[{len(v)}] = {{\n{rows(v)}\n}};\n"


def check16(m):
    for r in m:
        for v in r:
            assert -32768 <= v <= 32767, v


def main():
    out_path = sys.argv[2]
    parts = []

    wm, wq = [], []
    for kind in range(3):
        m, q = mask_form(long_window(kind))
        wm.append(m)
        wq.append(q)
    parts.append(table2("mdct_win_mask", "int32_t", wm))
    parts.append(table2("mdct_win_q16", "int16_t", wq))
    sm, sq = mask_form(short_window())
    parts.append(table1("mdct_swin_mask", "int32_t", sm))
    parts.append(table1("mdct_swin_q16", "int16_t", sq))

    c18 = dct4(18)
    c6 = dct4(6)

    def cs_pair(a, scale, q):
        return [rnd(math.cos(a) * scale * 2 ** q), rnd(math.sin(a) * scale * 2 ** q)]
    pre18 = [cs_pair(math.pi * (4 * m + 1) / 72, 1 / 9, 18) for m in range(9)]
    post18 = [cs_pair(math.pi * k / 18, 1 / 2, 16) for k in range(1, 9)]
    for t in (pre18, post18):
        check16(t)
    parts.append(table2("mdct18_pre_q18", "int16_t", pre18))
    parts.append(table2("mdct18_post_q16", "int16_t", post18))
    f6 = [[rnd(c6[k][n] / 6 * (1 << 18)) for n in range(6)] for k in range(6)]
    hi = [[(1 if v > 32767 else -1 if v < -32768 else 0) for v in r] for r in f6]
    lo = [[f6[k][n] - hi[k][n] * 32768 for n in range(6)] for k in range(6)]
    check16(lo)
    parts.append(table2("mdct_cos6_lo", "int16_t", lo))
    parts.append(table2("mdct_cos6_hi", "int32_t", hi))

    def form(v, kind):
        if kind == "+1":
            assert 0.5 <= v <= 1
            return rnd((v - 1) * 65536)
        if kind == "-1":
            assert -1 <= v <= -0.5
            return rnd((v + 1) * 65536)
        q = int(kind[1:])
        assert abs(v) * 2 ** q < 32767.5 and abs(v) * 2 ** (q + 1) >= 32767.5
        return rnd(v * 2 ** q)
    t9 = 2 * math.pi / 9
    dft = [form(math.cos(t9), "+1"), form(math.sin(t9), "+1"), form(math.cos(2 * t9), "q17"),
           form(math.sin(2 * t9), "+1"), form(math.cos(4 * t9), "-1"), form(math.sin(4 * t9), "q16"),
           form(math.sin(math.pi / 3), "+1")]
    check16([dft])
    parts.append(table1("mdct_dft_const", "int16_t", dft))

    i18 = [[rnd(c18[k][n] * 32768) for k in range(18)] for n in range(18)]
    i6 = [[rnd(c6[k][n] * 32768) for k in range(6)] for n in range(6)]
    check16(i18)
    check16(i6)
    parts.append(table2("imdct_cos18_q15", "int16_t", i18))
    parts.append(table2("imdct_cos6_q15", "int16_t", i6))
    lh = [rnd(math.sin(math.pi / 36 * (18 + t + 0.5)) / 2 * 65536) for t in range(18)]
    sh = [rnd(math.sin(math.pi / 12 * (t + 0.5)) / 2 * 65536) for t in range(12)]
    check16([lh, sh])
    parts.append(table1("imdct_lhalf_q16", "int16_t", lh))
    parts.append(table1("imdct_shalf_q16", "int16_t", sh))

    cs, ca = [], []
    for j, c in enumerate(ALIAS_C):
        s = 1 / math.sqrt(1 + c * c)
        a = c / math.sqrt(1 + c * c)
        cs.append(65536 if j == 7 else rnd((s - 1) * 65536))
        ca.append(rnd((a + (1 if j == 0 else 0)) * 65536))
    assert cs[:7] == [-9339, -7750, -3301, -1093, -294, -55, -7], cs
    assert ca == [31818, -30915, -20538, -11922, -6198, -2685, -931, -242], ca
    parts.append(table1("cs", "int32_t", cs, ))
    parts.append(table1("ca", "int32_t", ca))

    text = ("// generated by tools/gen_transform_tables.py, do not edit\n"
            "#include \"transform/transform.h\"\n"
            "#include \"transform/transform_tables.h\"\n\n" + "\n".join(parts))
    with open(out_path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
