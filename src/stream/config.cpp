// The stream configuration: defaults and the rules a configuration must
// meet. Unlike the frame API, which clamps, this layer refuses a bit rate
// that the rate's MPEG version does not have.
#include "state/context.h"
#include "state/export.h"
#include "stream/stream.h"

namespace mp3stream {

namespace {

// Profiles the frame encoder offers (0 .. kProfiles - 1) and the one a
// default configuration asks for.
constexpr int32_t kProfiles = 2;
constexpr int32_t kDefaultProfile = 1;
// The rate each quality level stands for on the usual VBR ladder (44.1 kHz
// stereo, scaled to the stream), kbit/s: it sets the low-pass and the
// nominal rate the frame encoder derives its defaults from. The rates the
// levels really reach depend on the content.
int32_t quality_kbps(int32_t quality, int32_t rate, int32_t channels) {
    static const int32_t stereo_44k[10] = {245, 225, 190, 175, 165, 130, 115, 100, 85, 65};
    int64_t k = static_cast<int64_t>(stereo_44k[quality]) * rate / 44100;
    if (channels == 1) k = k * 6 / 10;
    const int64_t lo = bitrate_of_index(rate, 1) / 1000, hi = bitrate_of_index(rate, 14) / 1000;
    return static_cast<int32_t>(k < lo ? lo : k > hi ? hi : k);
}

bool is_cbr_rate(int32_t rate, int32_t bit_rate) {
    for (int i = 1; i <= 14; ++i)
        if (bitrate_of_index(rate, i) == bit_rate) return true;
    return false;
}

// The index of a rate of the version; 0 when it is none.
int index_of(int32_t rate, int32_t bit_rate) {
    for (int i = 1; i <= 14; ++i)
        if (bitrate_of_index(rate, i) == bit_rate) return i;
    return 0;
}

// VBR's least and greatest frame rates as indexes.
bool bound_rates(const mp3_stream_config &cfg, Params *p) {
    p->min_index = 1;
    p->max_index = 14;
    if (cfg.min_bit_rate == 0 && cfg.max_bit_rate == 0) return true;
    if (cfg.vbr == MP3_STREAM_CBR) return false;
    if (cfg.min_bit_rate != 0) p->min_index = index_of(p->rate, cfg.min_bit_rate);
    if (cfg.max_bit_rate != 0) p->max_index = index_of(p->rate, cfg.max_bit_rate);
    return p->min_index != 0 && p->max_index != 0 && p->min_index <= p->max_index;
}

// The rate per channel the default low-pass is chosen by. The policy may
// take a part of it for a mono stream of at most 32 kbit/s at 16-24 kHz:
// coded to the full band the voices of the development corpus kept their
// top 3 kHz at 1-2 dB SNR and lost 2-4 dB of SNR below it (fr 16 kHz at
// 24 kbit/s: 15.2 dB / ODG -2.63 at 8 kHz, 16.1 / -2.25 at 5.5 kHz).
int32_t lowpass_kbps(const Params &p) {
    const bool mpeg2 = p.rate >= 16000 && p.rate <= 24000;
    const int32_t thirds = rate_policy(p.profile).mono_lsf_lowpass_thirds;
    if (thirds != 0 && p.channels == 1 && mpeg2 && p.kbps <= 32) return p.kbps * thirds / 3;
    return p.kbps / p.channels;
}

int check_rates(const mp3_stream_config &cfg, Params *p) {
    p->bit_rate = cfg.vbr == MP3_STREAM_VBR ? quality_kbps(cfg.quality, p->rate, p->channels) * 1000
                  : cfg.bit_rate == 0      ? default_kbps(p->rate, p->channels) * 1000
                                           : cfg.bit_rate;
    p->kbps = p->bit_rate / 1000;
    if (cfg.bit_rate < 0) return MP3_STREAM_ERR_BIT_RATE;
    if (cfg.vbr == MP3_STREAM_CBR && cfg.bit_rate != 0 && !is_cbr_rate(p->rate, cfg.bit_rate))
        return MP3_STREAM_ERR_BIT_RATE;
    if (cfg.vbr == MP3_STREAM_ABR && cfg.bit_rate != 0 &&
        (cfg.bit_rate < bitrate_of_index(p->rate, 1) || cfg.bit_rate > bitrate_of_index(p->rate, 14)))
        return MP3_STREAM_ERR_BIT_RATE;
    if (!bound_rates(cfg, p)) return MP3_STREAM_ERR_BIT_RATE;
    if (cfg.lowpass_hz < -1) return MP3_STREAM_ERR_LOWPASS;
    int32_t lowpass = cfg.lowpass_hz >= 0 ? cfg.lowpass_hz : default_lowpass(lowpass_kbps(*p));
    if (lowpass == 0 || lowpass > p->rate / 2) lowpass = p->rate / 2;
    p->lowpass_hz = lowpass;
    // The longest frame: the CBR rate's, or the version's highest rate.
    p->max_frame = 0;
    for (int i = 1; i <= 14; ++i)
        if (cfg.vbr != MP3_STREAM_CBR || bitrate_of_index(p->rate, i) == p->kbps * 1000)
            p->max_frame = frame_bytes(p->rate, i) + 1;
    return MP3_STREAM_OK;
}

}  // namespace

int32_t default_kbps(int32_t rate, int32_t channels) {
    const int v = mpeg_version(rate);
    const int32_t stereo = v == 1 ? 128 : v == 2 ? 64 : 32;
    return channels == 1 ? stereo / 2 : stereo;
}

int32_t default_lowpass(int32_t kbps_per_channel) {
    for (int32_t i = 0; i < lowpass_row_count; ++i)
        if (kbps_per_channel <= lowpass_rows[i][0]) return lowpass_rows[i][1];
    return lowpass_top;
}

int resolve_config(const mp3_stream_config &cfg, Params *p) {
    *p = Params{};
    if (mpeg_version(cfg.sample_rate) == 0) return MP3_STREAM_ERR_SAMPLE_RATE;
    if (cfg.channels != 1 && cfg.channels != 2) return MP3_STREAM_ERR_CHANNELS;
    if (cfg.mode < MP3_STREAM_JOINT || cfg.mode > MP3_STREAM_MONO) return MP3_STREAM_ERR_MODE;
    if (cfg.vbr < MP3_STREAM_CBR || cfg.vbr > MP3_STREAM_VBR) return MP3_STREAM_ERR_VBR;
    if (cfg.quality < 0 || cfg.quality > 9) return MP3_STREAM_ERR_QUALITY;
    if (cfg.profile < 0 || cfg.profile >= kProfiles) return MP3_STREAM_ERR_PROFILE;
    // Quality VBR is a profile 1 rate control; the reference has none.
    if (cfg.vbr == MP3_STREAM_VBR && cfg.profile == 0) return MP3_STREAM_ERR_VBR;
    if (cfg.source_rate < 0) return MP3_STREAM_ERR_SAMPLE_RATE;
    if (cfg.crc != 0 && cfg.crc != 1) return MP3_STREAM_ERR_ARGUMENT;
    if (cfg.tracks != 0 && cfg.tracks != 1) return MP3_STREAM_ERR_ARGUMENT;
    if (cfg.threads < 0) return MP3_STREAM_ERR_ARGUMENT;
    if (cfg.input_frames < 0) return MP3_STREAM_ERR_ARGUMENT;
    p->rate = cfg.sample_rate;
    p->in_channels = cfg.channels;
    p->channels = cfg.mode == MP3_STREAM_MONO ? 1 : cfg.channels;
    p->joint = p->channels == 2 && cfg.mode == MP3_STREAM_JOINT;
    p->ms_enabled = cfg.mode == MP3_STREAM_JOINT;
    p->vbr = cfg.vbr;
    p->quality = cfg.quality;
    p->profile = cfg.profile;
    p->source_rate = cfg.source_rate ? cfg.source_rate : cfg.sample_rate;
    p->crc = cfg.crc == 1;
    p->spf = samples_per_frame(cfg.sample_rate);
    return check_rates(cfg, p);
}

}  // namespace mp3stream

MP3_EXPORT void mp3_stream_config_default(mp3_stream_config *cfg) {
    if (cfg == nullptr) return;
    *cfg = mp3_stream_config{};
    cfg->sample_rate = 44100;
    cfg->channels = 2;
    cfg->bit_rate = 0;
    cfg->mode = MP3_STREAM_JOINT;
    cfg->vbr = MP3_STREAM_CBR;
    cfg->quality = 4;
    cfg->lowpass_hz = -1;
    cfg->profile = mp3stream::kDefaultProfile;
    cfg->source_rate = 0;
    cfg->crc = 0;
    cfg->tracks = 0;
    cfg->input_frames = 0;
    cfg->min_bit_rate = 0;
    cfg->max_bit_rate = 0;
    cfg->threads = 0;
}
