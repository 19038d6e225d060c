/* The frame header fields this element needs, as the MPEG audio format
 * lays them out. */
#include "frames.h"

typedef struct
{
  int mpeg1;
  int rate;
  int kbps;
  int padding;
} Header;

static const int kbps_of[2][15] = {
  {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
  {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

static const int mpeg1_rate[3] = { 44100, 48000, 32000 };

static int
parse_header (const uint8_t * p, size_t avail, Header * h)
{
  if (avail < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
    return 0;
  /* version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; layer bits 1: Layer III */
  const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
  const int br = p[2] >> 4, sr = (p[2] >> 2) & 3;
  if (version == 1 || layer != 1 || br == 0 || br == 15 || sr == 3)
    return 0;
  h->mpeg1 = version == 3;
  h->rate = mpeg1_rate[sr] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  h->kbps = kbps_of[!h->mpeg1][br];
  h->padding = (p[2] >> 1) & 1;
  return 1;
}

size_t
tavo_frame_bytes (const uint8_t * p, size_t avail, int *samples)
{
  Header h;
  if (!parse_header (p, avail, &h))
    return 0;
  const size_t slots = h.mpeg1 ? 144000 : 72000;
  const size_t n = slots * (size_t) h.kbps / (size_t) h.rate + (size_t) h.padding;
  *samples = h.mpeg1 ? 1152 : 576;
  return n <= avail ? n : 0;
}
