"""Decoding through libmpg123 (ctypes), the peer decoder the tests trust:
gapless, so a stream with an Info frame gives back exactly its input's
sample count."""

import array
import ctypes
import os
import tempfile

_m = ctypes.CDLL("libmpg123.so.0")
_m.mpg123_new.restype = ctypes.c_void_p
_m.mpg123_new.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
for _name, _args in {
    "mpg123_open": [ctypes.c_void_p, ctypes.c_char_p],
    "mpg123_param": [ctypes.c_void_p, ctypes.c_int, ctypes.c_long, ctypes.c_double],
    "mpg123_format_none": [ctypes.c_void_p],
    "mpg123_format": [ctypes.c_void_p, ctypes.c_long, ctypes.c_int, ctypes.c_int],
    "mpg123_getformat": [ctypes.c_void_p, ctypes.POINTER(ctypes.c_long), ctypes.POINTER(ctypes.c_int),
                         ctypes.POINTER(ctypes.c_int)],
    "mpg123_read": [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)],
    "mpg123_close": [ctypes.c_void_p],
    "mpg123_delete": [ctypes.c_void_p],
}.items():
    getattr(_m, _name).argtypes = _args
_m.mpg123_init()

_ADD_FLAGS, _QUIET, _ENC_SIGNED_16 = 2, 0x20, 0xD0
_OK, _NEW_FORMAT, _DONE = 0, -11, -12


def decode(mp3, rate, channels):
    """The samples of an MP3 stream (bytes) as array('h'), interleaved; fails
    unless the stream decodes at `rate` with `channels`."""
    fd, path = tempfile.mkstemp(suffix=".mp3")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(mp3)
        err = ctypes.c_int()
        mh = _m.mpg123_new(None, ctypes.byref(err))
        assert mh, err.value
        try:
            _m.mpg123_param(mh, _ADD_FLAGS, _QUIET, 0.0)
            _m.mpg123_format_none(mh)
            assert _m.mpg123_format(mh, rate, channels, _ENC_SIGNED_16) == _OK
            assert _m.mpg123_open(mh, path.encode()) == _OK
            out = bytearray()
            buf = ctypes.create_string_buffer(1 << 16)
            done = ctypes.c_size_t()
            while True:
                ret = _m.mpg123_read(mh, buf, len(buf), ctypes.byref(done))
                out += buf.raw[:done.value]
                if ret == _DONE:
                    break
                assert ret in (_OK, _NEW_FORMAT), "mpg123_read: %d" % ret
            r, c, e = ctypes.c_long(), ctypes.c_int(), ctypes.c_int()
            assert _m.mpg123_getformat(mh, ctypes.byref(r), ctypes.byref(c), ctypes.byref(e)) == _OK
            assert (r.value, c.value) == (rate, channels)
            _m.mpg123_close(mh)
        finally:
            _m.mpg123_delete(mh)
        return array.array("h", bytes(out))
    finally:
        os.unlink(path)


def frame_bitrates(mp3):
    """The bit-rate index of every frame after the first (the Info frame),
    walking the headers by their lengths."""
    v1 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    v2 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
    rates = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
    pos, out = 0, []
    while pos + 4 <= len(mp3):
        h = int.from_bytes(mp3[pos:pos + 4], "big")
        assert h >> 21 == 0x7FF, "no frame header at %d" % pos
        version, index = (h >> 19) & 3, (h >> 12) & 15
        rate = rates[version][(h >> 10) & 3]
        kbps = (v1 if version == 3 else v2)[index]
        size = (144 if version == 3 else 72) * kbps * 1000 // rate + ((h >> 9) & 1)
        out.append(kbps)
        pos += size
    assert pos == len(mp3)
    return out[1:]
