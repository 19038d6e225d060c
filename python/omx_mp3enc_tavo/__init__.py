"""MP3 encoding through the omx_mp3enc_tavo library's stream API.

    with Encoder(44100, 2, bitrate=192) as enc:
        data = enc.info_frame() + enc.encode(pcm) + enc.finish()
        final_info = enc.info_frame()   # write it over the first bytes

encode() takes interleaved signed 16-bit samples (bytes in the machine's
byte order, array('h'), any buffer of int16), floating-point samples
(array('f'), NumPy float32/float64: full scale +-1.0, rounded, held at full
scale, counted in .clipped; binary32 goes to the library's own float input)
or NumPy int16 arrays, and returns the MP3 bytes completed so far.
"""

import ctypes
import threading
import wave

from ._lib import StreamConfig, lib, native_little_endian

try:
    import numpy as _np
except ImportError:  # NumPy is optional
    _np = None

__all__ = ["Encoder", "Mp3Error", "encode_file", "library_version"]
__version__ = "1.0.0"

_MODES = {"joint": 0, "stereo": 1, "mono": 2}
_CBR, _ABR, _VBR = 0, 1, 2
# Sample frames handed to the library per call; bounds the output buffer.
_CHUNK = 1 << 16


class Mp3Error(Exception):
    """A stream call failed; code is the library's mp3_stream_error value and
    the message its text."""

    def __init__(self, code):
        self.code = code
        super().__init__(lib.mp3_stream_strerror(code).decode())


def library_version():
    """The loaded library's version, "MAJOR.MINOR.PATCH"."""
    return lib.mp3_enc_version().decode()


def _check(code):
    if code != 0:
        raise Mp3Error(code)


def _int32(name, value):
    v = int(value)
    if not -(1 << 31) <= v < (1 << 31):
        raise ValueError("%s out of range: %r" % (name, value))
    return v


def _float_to_int16(x):
    """Floating-point samples scaled from +-1.0 to 16 bits, rounded (ties to
    even), held to full scale (never wrapped), NaN as 0: the library's rule
    for its binary32 input. Returns the bytes and the samples held."""
    if _np is not None:
        y = _np.nan_to_num(_np.asarray(x, dtype=_np.float64), nan=0.0, posinf=2.0, neginf=-2.0)
        y = _np.rint(y * 32768.0)
        held = int(_np.count_nonzero((y < -32768) | (y > 32767)))
        return _np.clip(y, -32768, 32767).astype(_np.int16).tobytes(), held
    import array
    out, held = array.array("h"), 0
    for v in x:
        v = 0.0 if v != v else round(v * 32768.0) if abs(v) < 2.0 else (65536 if v > 0 else -65536)
        if not -32768 <= v <= 32767:
            held += 1
            v = 32767 if v > 0 else -32768
        out.append(int(v))
    return out.tobytes(), held


# The library's own binary32 input, where it has it.
_lib_float = getattr(lib, "mp3_stream_encode_float", None)


class Encoder:
    """One MP3 stream.

    rate: Hz (8000 ... 48000, the nine MPEG rates); channels: of the input,
    1 or 2. bitrate: kbit/s, the fixed rate, or the mean with abr=True;
    None: the library's default for the rate. quality: VBR level 0 (best)
    to 9 instead of a bit rate. mode: "joint", "stereo" or "mono" (downmix).
    profile: 0 the reference rate control, 1 (default) the tuned one.
    lowpass: Hz, 0 for none, None to choose from the bit rate. crc: protect
    every frame. source_rate: Hz recorded in the Info frame.
    """

    def __init__(self, rate=44100, channels=2, bitrate=None, quality=None, mode="joint", profile=1,
                 abr=False, lowpass=None, crc=False, source_rate=None):
        cfg = StreamConfig()
        lib.mp3_stream_config_default(ctypes.byref(cfg))
        cfg.sample_rate = _int32("rate", rate)
        cfg.channels = _int32("channels", channels)
        if quality is not None:
            if bitrate is not None or abr:
                raise ValueError("quality (VBR) excludes bitrate and abr")
            cfg.vbr, cfg.quality = _VBR, _int32("quality", quality)
        else:
            cfg.vbr = _ABR if abr else _CBR
            cfg.bit_rate = 0 if bitrate is None else _int32("bitrate", int(bitrate) * 1000)
        if isinstance(mode, str):
            if mode not in _MODES:
                raise ValueError("mode must be one of %s" % ", ".join(_MODES))
            mode = _MODES[mode]
        cfg.mode = _int32("mode", mode)
        cfg.profile = _int32("profile", profile)
        cfg.lowpass_hz = -1 if lowpass is None else _int32("lowpass", lowpass)
        cfg.crc = 1 if crc else 0
        cfg.source_rate = 0 if source_rate is None else _int32("source_rate", source_rate)
        self.rate, self.channels = cfg.sample_rate, cfg.channels
        handle = ctypes.c_void_p()
        _check(lib.mp3_stream_open(ctypes.byref(handle), ctypes.byref(cfg)))
        self._s = handle
        self._cap = lib.mp3_stream_max_output(self._s, _CHUNK)
        self._out = ctypes.create_string_buffer(self._cap)
        self._written = ctypes.c_size_t()
        self._pending = b""  # the bytes of an incomplete sample frame
        self._clipped = 0  # floating-point samples held here at full scale
        self._lock = threading.Lock()

    # -- input -------------------------------------------------------------

    def _convert(self, data):
        """(kind, bytes): "s16" for 16-bit samples, "f32" for binary32 ones
        the library reads itself; wider floating point is converted here."""
        if _np is not None and isinstance(data, _np.ndarray):
            if data.ndim == 2 and data.shape[1] != self.channels:
                raise ValueError("a 2-D array must be (frames, %d)" % self.channels)
            if data.ndim > 2:
                raise ValueError("samples must be 1-D (interleaved) or (frames, channels)")
            if data.dtype == _np.float32 and _lib_float is not None:
                return "f32", _np.ascontiguousarray(data, dtype=_np.float32).tobytes()
            if data.dtype.kind == "f":
                return self._held(_float_to_int16(data.reshape(-1)))
            if data.dtype != _np.int16:
                raise TypeError("NumPy samples must be int16 or floating point, not %s" % data.dtype)
            return "s16", _np.ascontiguousarray(data, dtype=_np.int16).tobytes()
        view = memoryview(data)
        fmt = view.format.lstrip("@=")
        if fmt == "f" and _lib_float is not None:
            return "f32", view.tobytes()
        if fmt in ("f", "d"):
            return self._held(_float_to_int16(view.cast("B").cast(fmt)))
        if view.itemsize == 2 and fmt in ("h", "<h" if native_little_endian else ">h"):
            return "s16", view.tobytes()
        if view.itemsize == 1:
            return "s16", view.tobytes()
        raise TypeError("samples must be bytes or a buffer of int16, not format %r" % view.format)

    def _held(self, converted):
        raw, held = converted
        self._clipped += held
        return "s16", raw

    # -- calls -------------------------------------------------------------

    def _handle(self):
        if self._s is None:
            raise ValueError("the encoder is closed")
        return self._s

    def encode(self, data):
        """Encodes interleaved samples; returns the MP3 bytes completed."""
        kind, raw = self._convert(data)
        if kind == "f32":
            if not self._pending and len(raw) % (4 * self.channels) == 0:
                return self._run(_lib_float, raw, 4 * self.channels)
            # Not whole sample frames: the same rule here, kept with the rest.
            raw = self._held(_float_to_int16(memoryview(raw).cast("f")))[1]
        raw = self._pending + raw
        frame_bytes = 2 * self.channels
        whole = len(raw) - len(raw) % frame_bytes
        self._pending = raw[whole:]
        return self._run(lib.mp3_stream_encode, raw[:whole], frame_bytes)

    def _run(self, call, raw, frame_bytes):
        out = []
        with self._lock:
            s = self._handle()
            base = ctypes.cast(ctypes.c_char_p(raw), ctypes.c_void_p).value
            for start in range(0, len(raw), _CHUNK * frame_bytes):
                frames = min(_CHUNK, (len(raw) - start) // frame_bytes)
                _check(call(s, base + start, frames, self._out, self._cap, ctypes.byref(self._written)))
                out.append(ctypes.string_at(self._out, self._written.value))
        return b"".join(out)

    def finish(self):
        """Encodes what is left (an incomplete last sample frame is dropped)
        and returns the rest of the stream; later encode() calls fail."""
        with self._lock:
            self._pending = b""
            _check(lib.mp3_stream_finish(self._handle(), self._out, self._cap, ctypes.byref(self._written)))
            return ctypes.string_at(self._out, self._written.value)

    def info_frame(self):
        """The Info/Xing frame: before finish() a placeholder to write first,
        after it the final frame to write over the placeholder."""
        return self._info(lambda s, buf, n, w: lib.mp3_stream_info_frame(s, buf, n, w))

    def info_frame_for_length(self, frames):
        """For an output that cannot seek back: the Info frame to write first
        for an input of exactly `frames` sample frames."""
        return self._info(lambda s, buf, n, w: lib.mp3_stream_info_frame_for_length(s, frames, buf, n, w))

    def _info(self, call):
        buf = ctypes.create_string_buffer(1441)
        n = ctypes.c_size_t()
        with self._lock:
            _check(call(self._handle(), buf, len(buf), ctypes.byref(n)))
        return buf.raw[:n.value]

    @property
    def frame_count(self):
        """MP3 frames written so far (the Info frame not counted)."""
        with self._lock:
            return lib.mp3_stream_frame_count(self._handle())

    @property
    def clipped(self):
        """Floating-point input samples held at full scale so far."""
        with self._lock:
            lib_count = lib.mp3_stream_clipped(self._handle()) if hasattr(lib, "mp3_stream_clipped") else 0
        return lib_count + self._clipped

    @property
    def delay(self):
        """Encoder delay as the Info frame records it; delay + input +
        padding fill the stream's frames exactly."""
        with self._lock:
            return lib.mp3_stream_delay(self._handle())

    @property
    def padding(self):
        """Samples after the last input sample, as the Info frame records it;
        final after finish()."""
        with self._lock:
            return lib.mp3_stream_padding(self._handle())

    def close(self):
        with self._lock:
            if self._s is not None:
                lib.mp3_stream_close(self._s)
                self._s = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_s", None) is not None:
            lib.mp3_stream_close(self._s)
            self._s = None


def _wav_reader(enc, width):
    """A function encoding one readframes() chunk of `width`-byte samples:
    16 bits as they are, 24 and 32 bits through the library's wider inputs
    (rounded to 16 bits, held at full scale), 8 bits (unsigned) widened."""
    def s16(chunk):
        return enc.encode(chunk if native_little_endian else _byteswap16(chunk))

    def u8(chunk):
        import array
        return enc.encode(array.array("h", ((b - 128) << 8 for b in chunk)))

    def wide(call, frame_bytes, swap):
        def run(chunk):
            if swap and not native_little_endian:
                import array
                a = array.array("i", chunk)
                a.byteswap()
                chunk = a.tobytes()
            return enc._run(call, chunk, frame_bytes)
        return run

    if width == 2:
        return s16
    if width == 1:
        return u8
    call = getattr(lib, {3: "mp3_stream_encode_s24", 4: "mp3_stream_encode_int32"}.get(width, ""), None)
    if call is None:
        raise ValueError("%d-bit WAV samples are not supported by this library" % (8 * width))
    return wide(call, width * enc.channels, width == 4)


def encode_file(src, dst, **options):
    """Encodes a PCM WAV file (8, 16, 24 or 32 bits; a path or a binary file
    object) to an MP3 file (a path or a binary file object); options go to
    Encoder. A seekable output gets the final Info frame written over the
    placeholder; one that cannot seek gets the frame made from the WAV's
    length first. Returns the bytes written."""
    with wave.open(src, "rb") as w:
        with Encoder(w.getframerate(), w.getnchannels(), **options) as enc:
            encode_chunk = _wav_reader(enc, w.getsampwidth())
            own = isinstance(dst, (str, bytes)) or hasattr(dst, "__fspath__")
            f = open(dst, "wb") if own else dst
            try:
                seekable = f.seekable()
                start = f.tell() if seekable else 0
                head = enc.info_frame() if seekable else enc.info_frame_for_length(w.getnframes())
                total = f.write(head)
                while True:
                    chunk = w.readframes(1152 * 32)
                    if not chunk:
                        break
                    total += f.write(encode_chunk(chunk))
                total += f.write(enc.finish())
                if seekable:
                    end = f.tell()
                    f.seek(start)
                    f.write(enc.info_frame())
                    f.seek(end)
            finally:
                if own:
                    f.close()
    return total


def _byteswap16(b):
    import array
    a = array.array("h", b)
    a.byteswap()
    return a.tobytes()
