/* The frame header fields this element needs and the delay field of the
 * Info frame's extension, as the MPEG audio and Info-tag formats lay them
 * out. */
#include "frames.h"

#include <string.h>

typedef struct
{
  int mpeg1;
  int rate;
  int kbps;
  int padding;
  int mono;
  int crc;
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
  h->mono = (p[3] >> 6) == 3;
  h->crc = !(p[1] & 1);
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

static uint32_t
be32 (const uint8_t * p)
{
  return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3];
}

int
tavo_info_delay (const uint8_t * f, size_t n)
{
  Header h;
  if (!parse_header (f, n, &h))
    return -1;
  const size_t side = h.mpeg1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
  size_t at = 4 + (h.crc ? 2 : 0) + side;
  if (at + 8 > n || (memcmp (f + at, "Xing", 4) != 0 && memcmp (f + at, "Info", 4) != 0))
    return -1;
  const uint32_t flags = be32 (f + at + 4);
  at += 8;
  /* frames, bytes, seek table, quality: each present when its flag is set */
  at += (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
  /* extension: version text (9), method, lowpass, peak (4), two gains (2
   * each), flags, bit rate; then delay and padding, 12 bits each */
  at += 21;
  if (at + 3 > n)
    return -1;
  return f[at] << 4 | f[at + 1] >> 4;
}
