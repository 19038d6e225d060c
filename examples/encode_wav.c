/* Encodes a 16-bit PCM WAV file to MP3 with the stream API.
 * Usage: encode_wav IN.wav OUT.mp3 [KBIT/S] */
#include <mp3_stream.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned le(const unsigned char *p, int n) {
    unsigned v = 0;
    while (n--) v = v << 8 | p[n];
    return v;
}

/* Reads the header up to the data chunk and returns the chunk's size; 0
 * when it is not 16-bit PCM. */
static unsigned read_wav_header(FILE *f, int32_t *rate, int32_t *channels) {
    unsigned char h[12], c[8], fmt[16];
    if (fread(h, 1, 12, f) != 12 || memcmp(h, "RIFF", 4) || memcmp(h + 8, "WAVE", 4)) return 0;
    *rate = 0;
    while (fread(c, 1, 8, f) == 8) {
        unsigned size = le(c + 4, 4);
        if (!memcmp(c, "data", 4)) return *rate != 0 ? size : 0;
        if (!memcmp(c, "fmt ", 4) && size >= 16) {
            if (fread(fmt, 1, 16, f) != 16 || le(fmt, 2) != 1 || le(fmt + 14, 2) != 16) return 0;
            *channels = (int32_t)le(fmt + 2, 2);
            *rate = (int32_t)le(fmt + 4, 4);
            size -= 16;
        }
        if (fseek(f, (long)(size + (size & 1)), SEEK_CUR) != 0) return 0;
    }
    return 0;
}

int main(int argc, char **argv) {
    enum { CHUNK = 4096 };
    static int16_t pcm[CHUNK * 2];
    static uint8_t out[MP3_STREAM_INFO_FRAME_MAX];
    mp3_stream_config cfg;
    mp3_stream *s = NULL;
    FILE *in, *mp3;
    size_t got, n, cap, left;
    uint8_t *buf;
    int err;

    if (argc < 3 || !(in = fopen(argv[1], "rb")))
        return fprintf(stderr, "usage: encode_wav IN.wav OUT.mp3 [KBIT/S]\n"), 1;
    mp3_stream_config_default(&cfg);
    if (!(left = read_wav_header(in, &cfg.sample_rate, &cfg.channels)))
        return fprintf(stderr, "not a 16-bit WAV\n"), 1;
    if (argc > 3) cfg.bit_rate = atoi(argv[3]) * 1000;
    if ((err = mp3_stream_open(&s, &cfg)) != MP3_STREAM_OK)
        return fprintf(stderr, "%s\n", mp3_stream_strerror(err)), 1;
    if (!(mp3 = fopen(argv[2], "wb"))) return 1;

    /* A placeholder Info frame first; the final one goes over it. */
    mp3_stream_info_frame(s, out, sizeof out, &n);
    fwrite(out, 1, n, mp3);
    /* One buffer for every encode call of up to CHUNK frames and for finish. */
    cap = mp3_stream_max_output(s, CHUNK);
    if (!(buf = malloc(cap))) return 1;
    left /= 2 * (unsigned)cfg.channels;
    /* Samples are little-endian in the file: this assumes a little-endian host. */
    while (left > 0 && (got = fread(pcm, 2 * (size_t)cfg.channels, left < CHUNK ? left : CHUNK, in)) > 0) {
        left -= got;
        if ((err = mp3_stream_encode(s, pcm, got, buf, cap, &n)) != MP3_STREAM_OK) break;
        fwrite(buf, 1, n, mp3);
    }
    if (!err && (err = mp3_stream_finish(s, buf, cap, &n)) == MP3_STREAM_OK) fwrite(buf, 1, n, mp3);
    if (!err) {
        mp3_stream_info_frame(s, out, sizeof out, &n);
        fseek(mp3, 0, SEEK_SET);
        fwrite(out, 1, n, mp3);
    }
    if (err) fprintf(stderr, "%s\n", mp3_stream_strerror(err));
    mp3_stream_close(s);
    free(buf);
    fclose(in);
    return fclose(mp3) != 0 || err ? 1 : 0;
}
