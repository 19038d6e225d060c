import array
import ctypes
import io
import math
import os
import threading
import wave

import pytest

import omx_mp3enc_tavo as mp3
from mpg123 import decode, frame_bitrates

try:
    import numpy as np
except ImportError:
    np = None
needs_numpy = pytest.mark.skipif(np is None, reason="NumPy not installed")


def signal(rate, channels, seconds=1.1):
    """A chirp and a slower tone per channel, an odd number of frames."""
    n = int(rate * seconds) | 1
    out = array.array("h")
    for i in range(n):
        t = i / rate
        out.append(int(9000 * math.sin(2 * math.pi * (200 + 900 * t) * t)))
        if channels == 2:
            out.append(int(6000 * math.sin(2 * math.pi * 330 * t)))
    return out


def whole_file(enc, pcm):
    """A complete file: the final Info frame over the placeholder."""
    head = enc.info_frame()
    body = enc.encode(pcm) + enc.finish()
    final = enc.info_frame()
    assert len(final) == len(head)
    return final + body


def chunked_file(enc, raw, sizes):
    """The same from byte chunks of the given sizes, cut anywhere, even
    inside a sample."""
    head, body, pos, k = enc.info_frame(), [], 0, 0
    while pos < len(raw):
        body.append(enc.encode(raw[pos:pos + sizes[k % len(sizes)]]))
        pos += sizes[k % len(sizes)]
        k += 1
    body.append(enc.finish())
    return enc.info_frame() + b"".join(body)


def assert_aligned(decoded, pcm, channels):
    """The decoded signal lines up with the input: the correlation of the
    first channel is highest at lag 0."""
    if np is None:
        return
    a = np.frombuffer(pcm.tobytes(), np.int16)[::channels].astype(np.float64)
    b = np.frombuffer(decoded.tobytes(), np.int16)[::channels].astype(np.float64)
    mid = slice(2000, len(a) - 2000)
    corr = {lag: float(np.dot(a[mid], np.roll(b, -lag)[mid])) for lag in range(-40, 41)}
    assert max(corr, key=corr.get) == 0


ROUND_TRIPS = [
    (44100, 2, dict(bitrate=128)),
    (22050, 1, dict(bitrate=48)),
    (8000, 2, dict(bitrate=24)),
    (8000, 1, dict(bitrate=16, profile=0)),
]


@pytest.mark.parametrize("rate,channels,options", ROUND_TRIPS)
def test_decodes_to_the_input_samples_chunked_or_whole(rate, channels, options):
    pcm = signal(rate, channels)
    with mp3.Encoder(rate, channels, **options) as enc:
        whole = whole_file(enc, pcm)
    with mp3.Encoder(rate, channels, **options) as enc:
        chunked = chunked_file(enc, pcm.tobytes(), [1, 4095, 3, 20000, 577])
    assert chunked == whole
    with mp3.Encoder(rate, channels, **options) as enc:
        frames = len(enc.encode(pcm) + enc.finish()) and enc.frame_count
        # Every sample of the frames is delay, input or padding.
        granules = 2 if rate >= 32000 else 1
        assert enc.delay + len(pcm) // channels + enc.padding == frames * 576 * granules
    decoded = decode(whole, rate, channels)
    assert len(decoded) == len(pcm)
    assert_aligned(decoded, pcm, channels)


def test_input_types_give_the_same_stream():
    pcm = signal(32000, 2, 0.3)
    forms = [pcm, pcm.tobytes(), bytearray(pcm.tobytes()), memoryview(pcm)]
    if np is not None:
        a = np.frombuffer(pcm.tobytes(), np.int16)
        forms += [a, a.reshape(-1, 2), np.asfortranarray(a.reshape(-1, 2))]
    streams = set()
    for data in forms:
        with mp3.Encoder(32000, 2) as enc:
            streams.add(whole_file(enc, data))
    assert len(streams) == 1


@pytest.mark.parametrize("options,tag", [(dict(quality=2), b"Xing"), (dict(bitrate=96, abr=True), b"Xing"),
                                         (dict(bitrate=96), b"Info")])
def test_rate_modes(options, tag):
    rate, channels = 44100, 2
    pcm = signal(rate, channels, 2.0)
    with mp3.Encoder(rate, channels, **options) as enc:
        stream = whole_file(enc, pcm)
    assert tag in stream[:64]
    rates = set(frame_bitrates(stream))
    assert (len(rates) > 1) == (tag == b"Xing"), rates
    assert len(decode(stream, rate, channels)) == len(pcm)


@needs_numpy
@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_float_input_is_scaled_and_clipped(dtype):
    n = 20000
    t = np.arange(2 * n) / 44100.0
    x = (1.6 * np.sin(2 * np.pi * 440 * t)).astype(dtype)  # well past full scale
    x[:10] = [1.0, -1.0, 2.0, -2.0, 0.5, -0.5, 1e9, -1e9, np.nan, np.inf]
    # Reference: round(x * 32768), ties to even, held to the 16-bit range, NaN 0.
    scaled = np.rint(np.nan_to_num(x.astype(np.float64), nan=0.0, posinf=2.0, neginf=-2.0) * 32768)
    ref = np.clip(scaled, -32768, 32767).astype(np.int16)
    with mp3.Encoder(44100, 2) as enc:
        got = whole_file(enc, x)
        assert enc.clipped == np.count_nonzero((scaled < -32768) | (scaled > 32767))
    with mp3.Encoder(44100, 2) as enc:
        want = whole_file(enc, ref)
    assert got == want
    with mp3.Encoder(44100, 2) as enc:
        wrapped = whole_file(enc, scaled.astype(np.int64).astype(np.int16))
    assert wrapped != got
    # Cut inside a sample frame, the same stream.
    with mp3.Encoder(44100, 2) as enc:
        head = enc.info_frame()
        body = enc.encode(x[:1001]) + enc.encode(x[1001:]) + enc.finish()
        assert enc.info_frame() + body == got


def _strerror(code):
    lib = ctypes.CDLL(os.environ["OMX_MP3ENC_TAVO_LIBRARY"]) if "OMX_MP3ENC_TAVO_LIBRARY" in os.environ \
        else ctypes.CDLL("libomx_mp3enc_tavo.so.1")
    lib.mp3_stream_strerror.restype = ctypes.c_char_p
    return lib.mp3_stream_strerror(code).decode()


@pytest.mark.parametrize("args,options,code", [
    ((44000, 2), {}, 2),                    # sample rate
    ((44100, 3), {}, 3),                    # channels
    ((44100, 2), dict(bitrate=100), 4),     # not an MPEG-1 rate
    ((8000, 1), dict(bitrate=320), 4),      # not an MPEG-2.5 rate
    ((44100, 2), dict(mode=7), 5),
    ((44100, 2), dict(quality=2, profile=0), 6),
    ((44100, 2), dict(quality=10), 7),
    ((44100, 2), dict(lowpass=-5), 8),
    ((44100, 2), dict(profile=9), 9),
])
def test_bad_configuration_raises_the_library_text(args, options, code):
    with pytest.raises(mp3.Mp3Error) as e:
        mp3.Encoder(*args, **options)
    assert e.value.code == code
    assert str(e.value) == _strerror(code) != "unknown error"


def test_misuse_raises():
    with pytest.raises(ValueError):
        mp3.Encoder(44100 + (1 << 32), 2)  # must not wrap to 44100
    with pytest.raises(ValueError):
        mp3.Encoder(44100, 2, bitrate=128, quality=2)
    enc = mp3.Encoder(44100, 1)
    enc.encode(signal(44100, 1, 0.1))
    enc.finish()
    with pytest.raises(mp3.Mp3Error) as e:
        enc.encode(b"\0\0")
    assert str(e.value) == _strerror(e.value.code) and e.value.code == 12  # already finished
    enc.close()
    with pytest.raises(ValueError):
        enc.encode(b"\0\0")
    with pytest.raises(TypeError):
        mp3.Encoder(44100, 1).encode(array.array("i", [1, 2]))


def test_four_threads_equal_sequential():
    jobs = [(44100, 2, dict(bitrate=160)), (22050, 1, dict(quality=4)), (8000, 2, dict(bitrate=32)),
            (48000, 2, dict(bitrate=128, abr=True))]
    inputs = [signal(r, c, 1.5) for r, c, _ in jobs]

    def run(i):
        r, c, o = jobs[i]
        with mp3.Encoder(r, c, **o) as enc:
            return whole_file(enc, inputs[i])

    sequential = [run(i) for i in range(len(jobs))]
    parallel = [None] * len(jobs)
    barrier = threading.Barrier(len(jobs))

    def worker(i):
        barrier.wait()
        parallel[i] = run(i)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert parallel == sequential


class _Pipe(io.RawIOBase):
    """A write-only output that cannot seek."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def _write_wav(path, rate, channels, width, frames):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(frames)


@pytest.mark.parametrize("width", [1, 3, 4])
def test_encode_file_other_sample_widths(tmp_path, width):
    """8-bit WAV widened, 24 and 32 bits rounded to 16 (ties to even): the
    stream of the 16-bit samples so derived."""
    rate, channels = 16000, 2
    pcm = signal(rate, channels, 0.4)
    vals = list(pcm)
    vals[:6] = [32767, -32768, 1, -1, 3, -3]
    if width == 1:
        raw = bytes((v >> 8) + 128 for v in vals)
        ref = array.array("h", ((v >> 8) << 8 for v in vals))
    else:
        # 16-bit value v, then a fraction of one step: k / 4 of it (ties at 2).
        shift = 8 * (width - 2)
        wide = [(v << shift) + ((i % 4) << (shift - 2)) for i, v in enumerate(vals)]
        raw = b"".join(x.to_bytes(width, "little", signed=True) for x in wide)
        ref = array.array("h", (max(-32768, min(32767, round(x / (1 << shift)))) for x in wide))
    src = tmp_path / "in.wav"
    _write_wav(src, rate, channels, width, raw)
    dst = tmp_path / "out.mp3"
    mp3.encode_file(str(src), str(dst))
    with mp3.Encoder(rate, channels) as enc:
        assert dst.read_bytes() == whole_file(enc, ref)


def test_encode_file(tmp_path):
    rate, channels = 22050, 2
    pcm = signal(rate, channels)
    src = tmp_path / "in.wav"
    with wave.open(str(src), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())
    dst = tmp_path / "out.mp3"
    n = mp3.encode_file(str(src), dst, bitrate=64)
    with mp3.Encoder(rate, channels, bitrate=64) as enc:
        assert dst.read_bytes() == whole_file(enc, pcm)
    assert n == dst.stat().st_size
    # An output that cannot seek: the Info frame from the WAV's length (no
    # seek table, no byte count), then the same frames.
    pipe = _Pipe()
    mp3.encode_file(str(src), pipe, bitrate=64)
    info = len(mp3.Encoder(rate, channels, bitrate=64).info_frame())
    assert bytes(pipe.data[info:]) == dst.read_bytes()[info:]
    assert bytes(pipe.data[:info]) != dst.read_bytes()[:info]
    assert len(decode(bytes(pipe.data), rate, channels)) == len(pcm)
