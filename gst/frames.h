/* Reading back the encoder's own output: where each frame ends. */
#ifndef TAVO_GST_FRAMES_H
#define TAVO_GST_FRAMES_H

#include <stddef.h>
#include <stdint.h>

/* Synthesis delay that decoders reading the Info frame skip on top of the
 * encoder delay it records. */
#define TAVO_DECODER_DELAY 529

/* Length in bytes of the Layer III frame whose header starts at p; 0 when
 * the avail bytes there do not hold a whole frame. *samples: its samples per
 * channel (1152 or 576). */
size_t tavo_frame_bytes (const uint8_t * p, size_t avail, int *samples);

#endif
