/* Test items for bench/compare.sh: 16-bit stereo WAV of a generated signal.
 *
 * usage: gen_items music|speech|noise RATE SECONDS SEED OUT.wav
 *
 * music:  chords of harmonic notes changing every 0.4-0.8 s with plucked
 *         envelopes, a bass note, a kick every half second and hi-hat ticks;
 * speech: a glottal buzz with wandering pitch through two resonances, in
 *         syllables separated by short and long pauses, a little breath noise;
 * noise:  white noise under a slow envelope, partly correlated channels.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Generates one of three test signals into two buffers of doubles and writes them as a 16-bit
   stereo WAV. The generators work in floating point without limiting, and clipping happens only as
   samples are written. Every random draw advances this one state, seeded from the command line, so
   adding, removing or reordering a draw changes everything generated after it. */
static uint32_t rng_state;
static double urand(void) { /* [0, 1) */
    rng_state = rng_state * 1664525u + 1013904223u;
    /* The low bits of such a generator repeat quickly, so they are dropped. The 24 bits kept give
       at most 1 - 2^-24, so (int)(urand() * 3) never reaches 3 and is a valid index. */
    return (rng_state >> 8) / 16777216.0;
}
static double grand(void) {
    /* Box-Muller transform. The small offset keeps log() away from zero and limits the result to
       about 7.4 in magnitude. */
    double u = urand() + 1e-12, v = urand();
    return sqrt(-2 * log(u)) * cos(2 * M_PI * v);
}

/* Adds to the buffers, so they must be zero on entry. */
static void music(double *l, double *r, long n, int rate) {
    static const int scale[7] = {0, 2, 4, 5, 7, 9, 11};
    static const int roots[6] = {45, 48, 50, 52, 53, 55};
    static const double lens[3] = {0.4, 0.6, 0.8};
    for (long pos = 0; pos < n;) {
        long len = (long)(rate * lens[(int)(urand() * 3)]);
        if (len > n - pos) len = n - pos;
        int root = roots[(int)(urand() * 6)];
        for (int v = 0; v < 5; v++) {
            /* Voice 4 is the bass on the root. Voices 0 and 1 lie an octave above it, 2 and 3 two
               octaves: root 45, scale step 4 and voice 2 give note 73. */
            int note = v == 4 ? root : root + 12 + scale[(v + (int)(urand() * 7)) % 7] + 12 * (v / 2);
            double f = 440.0 * pow(2, (note - 69) / 12.0), amp = v == 4 ? 3500 : 1800, pan = urand();
            /* Harmonics at or above half the sample rate would alias, so they are left out. */
            for (int h = 1; h <= 6 && f * h < rate / 2.0; h++) {
                double a = amp / pow(h, 1.3), w = 2 * M_PI * f * h / rate, ph = urand() * 2 * M_PI;
                /* Multiplying by d for each sample replaces an exp() call. Harmonic h falls by
                   e^-(3 + h) per second, so higher ones die away sooner. */
                double d = exp(-(3.0 + h) / rate), e = 1;
                for (long i = 0; i < len; i++, e *= d) {
                    double s = sin(ph + w * i) * a * e;
                    /* The two gains add up to 2; pan 0.5 gives 1 on each side. */
                    l[pos + i] += s * 2 * (1 - pan);
                    r[pos + i] += s * 2 * pan;
                }
            }
        }
        pos += len;
    }
    for (long i = 0; i < n; i++) {
        long t = i % (rate / 2);
        if (t < rate / 20) { /* kick: falling sine plus a click of noise */
            double tt = (double)t / rate, k = sin(2 * M_PI * (50 + 60 * exp(-tt * 30)) * tt) * 9000 * exp(-tt * 25);
            /* One draw serves both channels, which centres the click; the hi-hat draws separately
               for each. */
            double c = (urand() - 0.5) * 6000 * exp(-tt * 300);
            l[i] += k + c;
            r[i] += k + c;
        }
        if (i % (rate / 4) < rate / 100) { /* hi-hat */
            double tt = (double)(i % (rate / 4)) / rate;
            l[i] += (urand() - 0.5) * 2500 * exp(-tt * 400);
            r[i] += (urand() - 0.5) * 2500 * exp(-tt * 400);
        }
    }
}

static void speech(double *l, double *r, long n, int rate) {
    static const double pauses[3] = {0.02, 0.05, 0.25};
    for (long pos = 0; pos < n;) {
        /* The pause is only skipped over, so its silence relies on the buffers being zero. It may
           carry pos past n, which ends the loop. */
        long syl = (long)(rate * (0.12 + 0.18 * urand())), pause = (long)(rate * pauses[(int)(urand() * 3)]);
        if (syl > n - pos) syl = n - pos;
        double f0 = 95 + 85 * urand(), fm0 = 300 + 600 * urand(), fm1 = 900 + 1700 * urand();
        double ph = 0;
        for (long i = 0; i < syl; i++) {
            /* The envelope starts at zero and falls back towards it, so syllables join the pauses
               without a click. */
            double t = (double)i / syl, env = sqrt(sin(M_PI * t));
            double pitch = f0 * (1 + 0.15 * sin(2 * M_PI * t)), v = 0;
            /* Phase is accumulated because the pitch moves; computing it from i and the current
               pitch would distort the glide. */
            ph += 2 * M_PI * pitch / rate;
            for (int k = 1; k * pitch < 4000 && k * pitch < rate / 2.0; k++) {
                /* Each resonance has gain 1 at its centre and one half at 120 or 160 Hz away. */
                double fk = k * pitch, g0 = (fk - fm0) / 120, g1 = (fk - fm1) / 160;
                v += sin(k * ph) * (1 / (1 + g0 * g0) + 1 / (1 + g1 * g1)) / sqrt(k);
            }
            v = v * 2600 * env + (urand() - 0.5) * 300 * env;
            l[pos + i] = v;
            r[pos + i] = v * 0.8;
        }
        pos += syl + pause;
    }
}

static void noise(double *l, double *r, long n, int rate) {
    for (long i = 0; i < n; i++) {
        double env = 6000 * (1.2 + sin(2 * M_PI * i / rate / 3)), a = grand(), b = grand();
        l[i] = a * env;
        /* Since 0.36 + 0.64 = 1, the right channel is as loud as the left, with correlation 0.6. */
        r[i] = (0.6 * a + 0.8 * b) * env;
    }
}

/* Writes the low byte first, as WAV requires, whatever the host's byte order. */
static void put16(FILE *f, unsigned v) { fputc(v & 255, f), fputc(v >> 8 & 255, f); }
static void put32(FILE *f, unsigned long v) { put16(f, v & 0xFFFF), put16(f, v >> 16 & 0xFFFF); }
/* The range is tested before the conversion, because a double outside it has no defined 16-bit
   value. */
static int16_t clip(double v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : (int16_t)lrint(v); }

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: gen_items music|speech|noise RATE SECONDS SEED OUT.wav\n");
        return 1;
    }
    int rate = atoi(argv[2]);
    long n = (long)(rate * atof(argv[3]));
    rng_state = (uint32_t)atoi(argv[4]);
    double *l = calloc(n, sizeof *l), *r = calloc(n, sizeof *r);
    if (!l || !r) return 1;
    if (!strcmp(argv[1], "music")) music(l, r, n, rate);
    else if (!strcmp(argv[1], "speech")) speech(l, r, n, rate);
    else if (!strcmp(argv[1], "noise")) noise(l, r, n, rate);
    else return 1;
    FILE *f = fopen(argv[5], "wb");
    if (!f) return 1;
    unsigned long bytes = (unsigned long)n * 4;
    /* The RIFF size leaves out the first 8 bytes of the file: 36 bytes of remaining header plus
       the samples. */
    fwrite("RIFF", 1, 4, f), put32(f, 36 + bytes), fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16), put16(f, 1), put16(f, 2), put32(f, rate), put32(f, rate * 4ul), put16(f, 4), put16(f, 16);
    fwrite("data", 1, 4, f), put32(f, bytes);
    for (long i = 0; i < n; i++) put16(f, (uint16_t)clip(l[i])), put16(f, (uint16_t)clip(r[i]));
    /* Buffered data may fail to reach the disk only at this point, so the result of closing
       decides the exit code. */
    return fclose(f) != 0;
}
