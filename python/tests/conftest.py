import os
import sys

# The package from this source tree, the library from the build tree unless
# the caller names one.
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
if "OMX_MP3ENC_TAVO_LIBRARY" not in os.environ:
    built = os.path.join(here, "..", "..", "build", "libomx_mp3enc_tavo.so.1")
    if os.path.exists(built):
        os.environ["OMX_MP3ENC_TAVO_LIBRARY"] = os.path.abspath(built)
