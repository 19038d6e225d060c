"""The shared library and the prototypes of its stream calls (ctypes)."""

import ctypes
import os
import sys

ENV_VAR = "OMX_MP3ENC_TAVO_LIBRARY"
SONAME = "libomx_mp3enc_tavo.so.1"


class StreamConfig(ctypes.Structure):
    """mp3_stream_config, field for field; the reserve absorbs fields a newer
    library adds at the end (mp3_stream_config_default fills them)."""

    _fields_ = [
        ("sample_rate", ctypes.c_int32),
        ("channels", ctypes.c_int32),
        ("bit_rate", ctypes.c_int32),
        ("mode", ctypes.c_int32),
        ("vbr", ctypes.c_int32),
        ("quality", ctypes.c_int32),
        ("lowpass_hz", ctypes.c_int32),
        ("profile", ctypes.c_int32),
        ("source_rate", ctypes.c_int32),
        ("crc", ctypes.c_int32),
        ("tracks", ctypes.c_int32),
        ("input_frames", ctypes.c_int64),
        ("_reserve", ctypes.c_int32 * 48),
    ]


def _candidates():
    path = os.environ.get(ENV_VAR)
    if path:
        yield path
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name in sorted(os.listdir(here)):
        if name.startswith("libomx_mp3enc_tavo.so"):
            yield os.path.join(here, name)
    yield SONAME


def load():
    """The library: $OMX_MP3ENC_TAVO_LIBRARY, else a copy beside this module,
    else libomx_mp3enc_tavo.so.1 on the system's search path."""
    errors = []
    for path in _candidates():
        try:
            lib = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        except OSError as e:
            errors.append(str(e))
            continue
        _declare(lib)
        return lib
    raise OSError("cannot load the omx_mp3enc_tavo library (set %s to its path): %s"
                  % (ENV_VAR, "; ".join(errors)))


def _declare(lib):
    p, sz, i = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int
    psz = ctypes.POINTER(ctypes.c_size_t)
    cfg = ctypes.POINTER(StreamConfig)
    protos = {
        "mp3_stream_config_default": (None, [cfg]),
        "mp3_stream_open": (i, [ctypes.POINTER(ctypes.c_void_p), cfg]),
        "mp3_stream_encode": (i, [p, p, sz, p, sz, psz]),
        "mp3_stream_finish": (i, [p, p, sz, psz]),
        "mp3_stream_info_frame": (i, [p, p, sz, psz]),
        "mp3_stream_info_frame_for_length": (i, [p, ctypes.c_uint64, p, sz, psz]),
        "mp3_stream_frame_count": (ctypes.c_uint64, [p]),
        "mp3_stream_max_output": (sz, [p, sz]),
        "mp3_stream_strerror": (ctypes.c_char_p, [i]),
        "mp3_enc_version": (ctypes.c_char_p, []),
        "mp3_stream_close": (None, [p]),
    }
    # Calls of newer libraries, used when present.
    optional = {
        "mp3_stream_delay": (ctypes.c_int32, [p]),
        "mp3_stream_padding": (ctypes.c_int32, [p]),
        "mp3_stream_encode_float": (i, [p, p, sz, p, sz, psz]),
        "mp3_stream_encode_s24": (i, [p, p, sz, p, sz, psz]),
        "mp3_stream_encode_int32": (i, [p, p, sz, p, sz, psz]),
        "mp3_stream_clipped": (ctypes.c_uint64, [p]),
    }
    for name, (restype, argtypes) in list(protos.items()) + list(optional.items()):
        try:
            f = getattr(lib, name)
        except AttributeError:
            if name in optional:
                continue
            raise
        f.restype = restype
        f.argtypes = argtypes


lib = load()
native_little_endian = sys.byteorder == "little"
