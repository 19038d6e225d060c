/* Glue for the JavaScript API: opens a stream from plain arguments, so that
 * the script never depends on the configuration record's layout. A negative
 * argument keeps the default of mp3_stream_config_default. */
#include <stdlib.h>

#include "mp3_stream.h"

static void set(int32_t *field, int32_t v) {
    if (v >= 0) *field = v;
}

int mp3js_open(mp3_stream **s, int32_t sample_rate, int32_t channels, int32_t bit_rate, int32_t mode, int32_t vbr,
               int32_t quality, int32_t lowpass_hz, int32_t profile, int32_t crc, int32_t min_bit_rate,
               int32_t max_bit_rate) {
    mp3_stream_config cfg;
    mp3_stream_config_default(&cfg);
    set(&cfg.sample_rate, sample_rate);
    set(&cfg.channels, channels);
    set(&cfg.bit_rate, bit_rate);
    set(&cfg.mode, mode);
    set(&cfg.vbr, vbr);
    set(&cfg.quality, quality);
    /* -1 is the low-pass's own "chosen from the rate": any value is passed on. */
    cfg.lowpass_hz = lowpass_hz;
    set(&cfg.profile, profile);
    set(&cfg.crc, crc);
    set(&cfg.min_bit_rate, min_bit_rate);
    set(&cfg.max_bit_rate, max_bit_rate);
    return mp3_stream_open(s, &cfg);
}

/* The channels of the stream as opened (the input's). */
int32_t mp3js_default_channels(void) {
    mp3_stream_config cfg;
    mp3_stream_config_default(&cfg);
    return cfg.channels;
}
