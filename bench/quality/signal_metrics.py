#!/usr/bin/env python3
"""Signal measurements of the quality benchmark (bench/quality.sh).

  signal_metrics.py tones OUT.wav
      writes the two-tone item: 10 s, 44.1 kHz stereo, 700 Hz and 3100 Hz at
      -12 dBFS each, both channels equal.
  signal_metrics.py sidebands REF.wav DECODED.wav
      largest spectral line 15 to 300 Hz either side of each tone, in dB
      relative to that tone (Blackman-Harris window, 2^16 points, averaged
      over the steady middle of the item): frame-rate modulation of the
      quantization shows up there.
  signal_metrics.py sine OUT.wav
      writes a 997 Hz sine at -3 dBFS: 10 s, 44.1 kHz stereo, both channels
      equal.
  signal_metrics.py sweep OUT.wav RATE lin|log
      writes a sweep at -6 dBFS from 20 Hz to 0.995 of half the rate: 10 s,
      linear or exponential in frequency, 50 ms raised-cosine fades and a
      quarter second of silence at each end (an abrupt end is a click whose
      coding swamps what the low-pass does), stereo, both channels equal.
  signal_metrics.py snr REF.wav DECODED.wav
      SNR of the decoded item over its steady middle (the first and last
      second left out), dB, and the largest spurious line: the strongest
      spectral line of the decoded signal more than 40 Hz from every tone of
      REF, in dB against the strongest tone (Kaiser window, beta 20, 2^16
      points, averaged). Prints "SNR SPUR".
  signal_metrics.py preecho REF.wav DECODED.wav
      error energy in the 5 ms before each onset of REF (a rise of 20 dB or
      more from one 5 ms block to the next, after 20 ms of quiet), relative
      to the energy of REF in the 5 ms after it; mean over the onsets, dB.

Uses align.py of the quality kit (QUALITY_KIT, default ../../shared/quality)
to undo the codec delay.
"""
import os
import sys

import numpy as np

kit = os.environ.get("QUALITY_KIT", os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../shared/quality"))
sys.path.insert(0, kit)
import align  # noqa: E402

TONES = (700.0, 3100.0)


def write_pcm(path, x, rate):
    pcm = np.round(np.clip(x, -1, 1) * 32767).astype("<i2")
    st = np.repeat(pcm[:, None], 2, axis=1).tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + (36 + len(st)).to_bytes(4, "little") + b"WAVEfmt ")
        f.write((16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (2).to_bytes(2, "little"))
        f.write(rate.to_bytes(4, "little") + (rate * 4).to_bytes(4, "little") + (4).to_bytes(2, "little"))
        f.write((16).to_bytes(2, "little") + b"data" + len(st).to_bytes(4, "little") + st)


def write_tones(path, tones=TONES, amp=0.25):
    rate, n = 44100, 441000
    t = np.arange(n) / rate
    write_pcm(path, sum(amp * np.sin(2 * np.pi * f * t) for f in tones), rate)


def write_sweep(path, rate, kind):
    secs, f0, f1 = 10, 20.0, 0.995 * rate / 2
    t = np.arange(secs * rate) / rate
    if kind == "log":
        k = np.log(f1 / f0) / secs
        phase = 2 * np.pi * f0 * (np.exp(k * t) - 1) / k
    else:
        phase = 2 * np.pi * (f0 * t + (f1 - f0) * t * t / (2 * secs))
    x = 0.5 * np.sin(phase)
    fade = int(0.05 * rate)
    ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(fade) / fade)
    x[:fade] *= ramp
    x[-fade:] *= ramp[::-1]
    quiet = np.zeros(rate // 4)
    write_pcm(path, np.concatenate([quiet, x, quiet]), rate)


def aligned(ref_path, test_path):
    ref, rate = align.read_wav(ref_path)
    test, trate = align.read_wav(test_path)
    if trate != rate or test.shape[1] != ref.shape[1]:
        sys.exit("signal_metrics.py: rate or channels differ")
    d = align.find_delay(ref, test, rate)
    r, t = align.trim_to_common(ref, test, d)
    return r, t, rate


def sidebands(ref_path, test_path):
    _, t, rate = aligned(ref_path, test_path)
    x = t[:, 0]
    n = 1 << 16
    w = np.blackman(n) if False else bh_window(n)
    starts = range(rate, len(x) - n - rate, n // 2)
    spec = np.mean([np.abs(np.fft.rfft(x[s:s + n] * w)) ** 2 for s in starts], axis=0)
    f = np.fft.rfftfreq(n, 1 / rate)
    worst = -300.0
    for tone in TONES:
        peak = spec[np.abs(f - tone) < 5].max()
        side = spec[(np.abs(f - tone) > 15) & (np.abs(f - tone) < 300)].max()
        worst = max(worst, 10 * np.log10(side / peak))
    print("%.1f" % worst)


def snr(ref_path, test_path):
    r, t, rate = aligned(ref_path, test_path)
    r, t = r[rate:-rate, 0], t[rate:-rate, 0]
    e = t - r
    print_snr = 10 * np.log10((r ** 2).sum() / max((e ** 2).sum(), 1e-20))
    n = 1 << 16
    w = np.kaiser(n, 20)
    starts = range(0, len(t) - n, n // 2)
    f = np.fft.rfftfreq(n, 1 / rate)
    spec_r = np.mean([np.abs(np.fft.rfft(r[s:s + n] * w)) ** 2 for s in starts], axis=0)
    spec_t = np.mean([np.abs(np.fft.rfft(t[s:s + n] * w)) ** 2 for s in starts], axis=0)
    # The tones of REF: its lines within 30 dB of the strongest.
    tones = f[(spec_r > spec_r.max() * 1e-3) & (f > 20)]
    away = np.ones(len(f), bool)
    for tone in tones:
        away &= np.abs(f - tone) > 40
    away &= f > 20
    spur = 10 * np.log10(spec_t[away].max() / spec_t.max())
    print("%.1f %.1f" % (print_snr, spur))


def bh_window(n):
    k = np.arange(n) / (n - 1)
    a = (0.35875, 0.48829, 0.14128, 0.01168)
    return a[0] - a[1] * np.cos(2 * np.pi * k) + a[2] * np.cos(4 * np.pi * k) - a[3] * np.cos(6 * np.pi * k)


def preecho(ref_path, test_path):
    r, t, rate = aligned(ref_path, test_path)
    r = r.mean(axis=1)
    e = t.mean(axis=1) - r
    b = int(rate * 0.005)
    nb = len(r) // b
    en = (r[:nb * b].reshape(nb, b) ** 2).sum(axis=1) + 1e-12
    er = (e[:nb * b].reshape(nb, b) ** 2).sum(axis=1) + 1e-12
    vals = []
    for i in range(5, nb - 1):
        quiet = en[i - 4:i].max()
        if en[i] > 100 * quiet and en[i] > 1e-4 * b:
            vals.append(10 * np.log10(er[i - 1] / en[i]))
    if not vals:
        print("n/a")
    else:
        print("%.1f" % float(np.mean(vals)))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "tones":
        write_tones(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "sine":
        write_tones(sys.argv[2], (997.0,), 10 ** (-3 / 20))
    elif len(sys.argv) == 5 and sys.argv[1] == "sweep" and sys.argv[4] in ("lin", "log"):
        write_sweep(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 4 and sys.argv[1] in ("sidebands", "preecho", "snr"):
        {"sidebands": sidebands, "preecho": preecho, "snr": snr}[sys.argv[1]](sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
