// Test signals and decode measurements (see signals.h).
#include "support/signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace mp3test {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// Indexed by Signal, so the names must stay in the order of the enum.
const char *const kSignalName[kSignalCount] = {"sine", "sweep", "noise", "clicks", "speech", "silence", "square"};

// The seed depends only on the signal and channel, so repeated calls give the same samples while
// the two channels draw different noise.
std::vector<int16_t> make_signal(Signal s, int rate, int n, int ch) {
    std::vector<int16_t> v(n, 0);
    std::mt19937 rng(1234 + 77 * ch + s);
    std::normal_distribution<double> nd;
    double ph = 0;
    for (int i = 0; i < n; i++) {
        double t = (double)i / rate, x = 0;
        switch (s) {
        case kSine:
            x = 0.5 * std::sin(2 * kPi * (ch ? 1500.0 : 1000.0) * t);
            break;
        case kSweep: {
            // Exponential sweep over the signal, 50 Hz to 0.4 of the rate.
            double f0 = 50, f1 = 0.4 * rate, T = (double)n / rate;
            double k = std::log(f1 / f0) / T;
            // The phase is the integral of the frequency f0 * exp(k * t), which reaches f1 at t =
            // T. At 44100 Hz, f1 is 17640.
            x = 0.4 * std::sin(2 * kPi * f0 * (std::exp(k * t) - 1) / k + ch * 1.0);
            break;
        }
        case kNoise:
            x = 0.2 * nd(rng);
            break;
        case kClicks: {
            // Castanet-like: a decaying 2.5 kHz burst every 125 ms.
            double period = 0.125, u = std::fmod(t + ch * 0.03, period);
            x = 0.8 * std::exp(-u * 300) * std::sin(2 * kPi * 2500 * u) + 0.6 * std::exp(-u * 3000) * nd(rng);
            break;
        }
        case kSpeech: {
            // Voiced harmonics with a gliding pitch, formant weights and a
            // syllable envelope of 4 Hz.
            double f = (ch ? 180.0 : 120.0) * (1 + 0.15 * std::sin(2 * kPi * 1.3 * t));
            // The phase is accumulated because the pitch moves; computing it as f * t would
            // distort the glide. Harmonics use multiples of ph and so stay locked together.
            ph += 2 * kPi * f / rate;
            double env = 0.5 * (1 - std::cos(2 * kPi * 4 * t));
            for (int h = 1; h <= 25; h++) {
                double fh = f * h;
                double w = std::exp(-std::pow((fh - 500) / 300, 2)) + 0.6 * std::exp(-std::pow((fh - 1500) / 400, 2)) +
                           0.3 * std::exp(-std::pow((fh - 2500) / 500, 2));
                x += 0.12 * w * std::sin(h * ph);
            }
            x = x * env + 0.01 * nd(rng) * env;
            break;
        }
        case kSilence:
            x = 0;
            break;
        case kSquare:
            x = std::fmod(t * (ch ? 330.0 : 220.0), 1.0) < 0.5 ? 1.0 : -1.0;
            break;
        default:
            break;
        }
        double y = std::lround(x * 32767);
        // Noise and clicks can pass full scale: x = 1.2 gives 39320, stored as 32767 instead of
        // wrapping.
        v[i] = (int16_t)std::clamp(y, -32768.0, 32767.0);
    }
    return v;
}

// Takes bit/s and returns Hz, at most half the sample rate. 128000 over 2 channels is 64 per
// channel, so 16000, but 11025 at a rate of 22050.
int bandwidth_for(int rate, int bit_rate, int channels) {
    int per = bit_rate / channels / 1000;
    int bw = per >= 96 ? 19000 : per >= 64 ? 16000 : per >= 48 ? 13000 : per >= 32 ? 9000 : per >= 24 ? 7000
             : per >= 16 ? 5500 : 4000;
    return std::min(bw, rate / 2);
}

// Lags must not be negative, since i + d is unsigned. Every third input sample is enough to find
// the peak; ties keep the smaller lag, and silence returns lo.
int find_lag(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int lo, int hi) {
    double best = -1;
    int lag = lo;
    for (int d = lo; d <= hi; d++) {
        double s = 0;
        for (size_t i = 0; i + d < out.size() && i < in.size(); i += 3) s += (double)in[i] * out[i + d];
        if (s > best) {
            best = s;
            lag = d;
        }
    }
    return lag;
}

// No gain is matched, so a level change counts as error: output at half amplitude gives about 6
// dB. The values 200 and -200 stand for the infinite ratios.
double snr_db(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int lag, int skip) {
    double sig = 0, err = 0;
    for (size_t i = skip; i < in.size() && i + lag < out.size(); i++) {
        double d = (double)in[i] - out[i + lag];
        sig += (double)in[i] * in[i];
        err += d * d;
    }
    if (sig == 0) return err == 0 ? 200 : -200;
    return err == 0 ? 200 : 10 * std::log10(sig / err);
}

// Half amplitude gives about -6 dB. Silence decoded as silence is 0, and sound out of silence is
// 200.
double level_db(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int lag, int skip) {
    double sig = 0, dec = 0;
    for (size_t i = skip; i < in.size() && i + lag < out.size(); i++) {
        sig += (double)in[i] * in[i];
        dec += (double)out[i + lag] * out[i + lag];
    }
    if (sig == 0) return dec == 0 ? 0 : 200;
    return dec == 0 ? -200 : 10 * std::log10(dec / sig);
}

// The limits separate MPEG-1, MPEG-2 and MPEG-2.5 rates. Multiply an entry by 1000 before passing
// it to bandwidth_for.
std::vector<int> rates_for(int rate, int channels) {
    if (rate >= 32000) return channels == 2 ? std::vector<int>{96, 160, 320, 128} : std::vector<int>{48, 96, 192, 96};
    if (rate >= 16000) return channels == 2 ? std::vector<int>{32, 64, 160, 64} : std::vector<int>{16, 48, 128, 48};
    return channels == 2 ? std::vector<int>{24, 48, 128, 48} : std::vector<int>{8, 32, 64, 24};
}

}  // namespace mp3test
