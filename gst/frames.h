/* Reading back the encoder's own output: where each frame ends, and the
 * encoder delay its Info frame records. */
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

/* The encoder delay recorded in the Info/Xing frame of n bytes at frame;
 * -1 when it is not such a frame or the field is missing. */
int tavo_info_delay (const uint8_t * frame, size_t n);

#endif
