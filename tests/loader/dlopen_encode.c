/* Loads the shared library at run time, as plugin hosts and language
 * bindings do (this program is not linked to it), and encodes one second of
 * a tone through the stream API in the main thread and in a thread started
 * after the load. Both streams must be the same bytes and start with a frame
 * header. The library's per-thread state must come up in either thread.
 * Usage: dlopen_encode LIBRARY [OUT.mp3] */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mp3_stream.h"

#define RATE 44100
#define OUT_CAP (1 << 20)

static struct {
    void (*config_default)(mp3_stream_config *);
    int (*open)(mp3_stream **, const mp3_stream_config *);
    int (*encode)(mp3_stream *, const int16_t *, size_t, uint8_t *, size_t, size_t *);
    int (*finish)(mp3_stream *, uint8_t *, size_t, size_t *);
    void (*close)(mp3_stream *);
} api;

typedef struct {
    uint8_t *out;
    size_t len;
    int err;
} job;

static void *encode_tone(void *arg) {
    job *j = arg;
    static const size_t chunk = 1000;
    int16_t pcm[2 * 1000];
    mp3_stream_config cfg;
    mp3_stream *s = NULL;
    size_t w = 0;
    api.config_default(&cfg);
    j->len = 0;
    j->err = api.open(&s, &cfg);
    for (size_t n = 0; !j->err && n < RATE; n += chunk) {
        for (size_t k = 0; k < chunk; ++k) {
            int v = (int)(((n + k) * 2 * 440 / RATE) & 1) ? 7000 : -7000;
            pcm[2 * k] = (int16_t)v;
            pcm[2 * k + 1] = (int16_t)(v / 2);
        }
        j->err = api.encode(s, pcm, chunk, j->out + j->len, OUT_CAP - j->len, &w);
        j->len += w;
    }
    if (!j->err) j->err = api.finish(s, j->out + j->len, OUT_CAP - j->len, &w);
    j->len += w;
    api.close(s);
    return NULL;
}

static int resolve(void *lib) {
    void **slots[] = {(void **)&api.config_default, (void **)&api.open, (void **)&api.encode,
                      (void **)&api.finish, (void **)&api.close};
    const char *names[] = {"mp3_stream_config_default", "mp3_stream_open", "mp3_stream_encode",
                           "mp3_stream_finish", "mp3_stream_close"};
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i) {
        *slots[i] = dlsym(lib, names[i]);
        if (!*slots[i]) {
            fprintf(stderr, "missing symbol %s\n", names[i]);
            return 0;
        }
    }
    return 1;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    if (!resolve(lib)) return 1;
    job a = {malloc(OUT_CAP), 0, 0}, b = {malloc(OUT_CAP), 0, 0};
    pthread_t t;
    encode_tone(&a);
    if (pthread_create(&t, NULL, encode_tone, &b) != 0) return 1;
    pthread_join(t, NULL);
    if (a.err || b.err) {
        fprintf(stderr, "encode failed: %d %d\n", a.err, b.err);
        return 1;
    }
    if (a.len < 4 || a.out[0] != 0xFF || (a.out[1] & 0xE0) != 0xE0) {
        fprintf(stderr, "no frame header at the start (%zu bytes)\n", a.len);
        return 1;
    }
    if (a.len != b.len || memcmp(a.out, b.out, a.len) != 0) {
        fprintf(stderr, "the thread's stream differs (%zu vs %zu bytes)\n", a.len, b.len);
        return 1;
    }
    if (argc > 2) {
        FILE *f = fopen(argv[2], "wb");
        if (!f || fwrite(a.out, 1, a.len, f) != a.len || fclose(f) != 0) return 1;
    }
    free(a.out);
    free(b.out);
    if (dlclose(lib) != 0) return 1;
    printf("%zu bytes\n", a.len);
    return 0;
}
