/*
 * Synthesizes an eight-second stereo piece and returns it as a complete WAV file in memory. The
 * tone, kick and click generators each add their samples into one shared buffer of doubles, so
 * sounds may overlap freely. Only when everything is mixed does demo_wav measure the peak, scale
 * to 16 bits and write the header and samples. The noise generator starts from a fixed state, so a
 * given build makes the same piece on each call.
 */
#include "demo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mp3enc {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSeconds = 8.0;

struct Stereo {
    std::vector<double> l, r;
    explicit Stereo(size_t n) : l(n), r(n) {}
    // Equal-power panning: the squares of the two gains add up to 1, so loudness does not depend
    // on the position. A pan of -0.4 gives sqrt(0.7) = 0.84 left and sqrt(0.3) = 0.55 right.
    // Samples past the end are dropped, which cuts the last melody note, due to run to 8.05 s.
    void add(size_t i, double v, double pan) {  // pan -1 left .. +1 right
        if (i >= l.size()) return;
        l[i] += v * std::sqrt(0.5 * (1 - pan));
        r[i] += v * std::sqrt(0.5 * (1 + pan));
    }
};

double note_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Plucked-string-like tone: a few harmonics, quick attack, exponential decay.
void tone(Stereo *s, double start, double len, double hz, double amp, double pan) {
    const size_t a = static_cast<size_t>(start * kDemoRate), n = static_cast<size_t>(len * kDemoRate);
    for (size_t k = 0; k < n; ++k) {
        double t = static_cast<double>(k) / kDemoRate;
        // A 5 ms rise, a decay to exp(-3), about 5 %, over the note, and a linear fade in the last
        // 20 ms. The two ramps reach zero at the ends so that notes do not click.
        double env = std::min(1.0, t / 0.005) * std::exp(-3.0 * t / len) * std::min(1.0, (len - t) / 0.02);
        double v = std::sin(2 * kPi * hz * t) + 0.4 * std::sin(4 * kPi * hz * t) + 0.15 * std::sin(6 * kPi * hz * t);
        s->add(a + k, amp * env * v, pan);
    }
}

// Deterministic noise.
struct Noise {
    uint32_t state = 0x12345678;
    double next() {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits, scaled to -1 up to just below 1.
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

void kick(Stereo *s, double start, double amp) {
    const size_t a = static_cast<size_t>(start * kDemoRate);
    double phase = 0;
    for (size_t k = 0; k < static_cast<size_t>(0.25 * kDemoRate); ++k) {
        double t = static_cast<double>(k) / kDemoRate;
        // The pitch falls from 140 Hz towards 50 Hz, so the phase is summed step by step;
        // multiplying the current frequency by t would bend the sweep.
        phase += 2 * kPi * (50 + 90 * std::exp(-t * 30)) / kDemoRate;
        s->add(a + k, amp * std::exp(-t * 14) * std::sin(phase), 0);
    }
}

// A castanet-like click: a few milliseconds of bright, fast-decaying noise.
void click(Stereo *s, Noise *nz, double start, double amp, double pan, double decay_ms) {
    const size_t a = static_cast<size_t>(start * kDemoRate);
    double prev = 0;
    // Eight decay constants, after which the level is exp(-8), about 0.0003. A 4 ms click thus
    // lasts 32 ms and ends before the next one, 40 ms later.
    for (size_t k = 0; k < static_cast<size_t>(decay_ms * 8e-3 * kDemoRate); ++k) {
        double t = static_cast<double>(k) / kDemoRate;
        double x = nz->next();
        double hp = x - prev;  // brighten
        prev = x;
        s->add(a + k, amp * std::exp(-t * 1000 / decay_ms) * hp, pan);
    }
}

}  // namespace

std::vector<uint8_t> demo_wav() {
    const size_t n = static_cast<size_t>(kSeconds * kDemoRate);
    Stereo s(n);
    // One generator serves all clicks, so adding or reordering click calls changes the noise in
    // those that follow.
    Noise nz;
    // 0-2 s: a melody.
    const int melody[] = {72, 76, 79, 84, 83, 79, 76, 74};
    for (int i = 0; i < 8; ++i) tone(&s, 0.25 * i, 0.3, note_hz(melody[i]), 0.3, -0.4);
    // 2-4 s: a sustained C major chord, spread across the stereo field.
    const int chord[] = {48, 60, 64, 67, 72};
    const double pans[] = {0, -0.6, 0.6, -0.2, 0.3};
    for (int i = 0; i < 5; ++i) tone(&s, 2.0, 2.0, note_hz(chord[i]), 0.18, pans[i]);
    // 4-8 s: drums and castanet clicks, with the melody coming back.
    for (int beat = 0; beat < 8; ++beat) {
        double t = 4.0 + 0.5 * beat;
        kick(&s, t, 0.5);
        click(&s, &nz, t + 0.25, 0.25, 0.5, 30);  // hat on the off-beat
        for (int c = 0; c < 3; ++c) click(&s, &nz, t + 0.125 + 0.04 * c, 0.4, -0.5, 4);
    }
    for (int i = 0; i < 8; ++i) tone(&s, 6.0 + 0.25 * i, 0.3, note_hz(melody[7 - i]), 0.25, 0.4);
    tone(&s, 7.0, 1.0, note_hz(60), 0.15, -0.3);
    tone(&s, 7.0, 1.0, note_hz(64), 0.15, 0.3);
    tone(&s, 7.0, 1.0, note_hz(67), 0.15, 0.0);
    click(&s, &nz, 7.97, 0.6, 0, 3);  // a transient at the very end

    // The tiny floor keeps the division below defined even for a silent mix.
    double peak = 1e-9;
    for (size_t i = 0; i < n; ++i) peak = std::max({peak, std::abs(s.l[i]), std::abs(s.r[i])});
    // The loudest sample lands at 80 % of full scale, about 26214, so the conversion to int16_t
    // cannot overflow.
    const double gain = 0.8 * 32767 / peak;

    std::vector<uint8_t> wav(44 + n * 4);
    auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&wav[off], &v, 4); };
    auto put16 = [&](size_t off, uint16_t v) { std::memcpy(&wav[off], &v, 2); };
    std::memcpy(&wav[0], "RIFF", 4);
    put32(4, static_cast<uint32_t>(36 + n * 4));
    std::memcpy(&wav[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, kDemoRate);
    put32(28, kDemoRate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(&wav[36], "data", 4);
    put32(40, static_cast<uint32_t>(n * 4));
    for (size_t i = 0; i < n; ++i) {
        int16_t l = static_cast<int16_t>(std::lround(s.l[i] * gain));
        int16_t r = static_cast<int16_t>(std::lround(s.r[i] * gain));
        wav[44 + 4 * i] = static_cast<uint8_t>(l & 0xFF);
        wav[45 + 4 * i] = static_cast<uint8_t>((l >> 8) & 0xFF);
        wav[46 + 4 * i] = static_cast<uint8_t>(r & 0xFF);
        wav[47 + 4 * i] = static_cast<uint8_t>((r >> 8) & 0xFF);
    }
    return wav;
}

}  // namespace mp3enc
