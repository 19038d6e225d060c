// The stream configuration: defaults and the rules a configuration must
// meet. Unlike the frame API, which clamps, this layer refuses a bit rate
// that the rate's MPEG version does not have.
#include "state/export.h"
#include "stream/stream.h"

namespace mp3stream {

namespace {

// Profiles the frame encoder offers (0 .. kProfiles - 1) and the one a
// default configuration asks for.
constexpr int32_t kProfiles = 2;
constexpr int32_t kDefaultProfile = 1;
// Quality VBR (per-frame rate from a quality level) in the frame encoder.
constexpr bool kHaveQualityVbr = false;

bool is_cbr_rate(int32_t rate, int32_t bit_rate) {
    for (int i = 1; i <= 14; ++i)
        if (bitrate_of_index(rate, i) == bit_rate) return true;
    return false;
}

int check_rates(const mp3_stream_config &cfg, Params *p) {
    p->bit_rate = cfg.bit_rate == 0 ? default_kbps(p->rate, p->channels) * 1000 : cfg.bit_rate;
    p->kbps = p->bit_rate / 1000;
    if (cfg.bit_rate < 0) return MP3_STREAM_ERR_BIT_RATE;
    if (cfg.vbr == MP3_STREAM_CBR && cfg.bit_rate != 0 && !is_cbr_rate(p->rate, cfg.bit_rate))
        return MP3_STREAM_ERR_BIT_RATE;
    if (cfg.vbr == MP3_STREAM_ABR && cfg.bit_rate != 0 &&
        (cfg.bit_rate < bitrate_of_index(p->rate, 1) || cfg.bit_rate > bitrate_of_index(p->rate, 14)))
        return MP3_STREAM_ERR_BIT_RATE;
    if (cfg.lowpass_hz < -1) return MP3_STREAM_ERR_LOWPASS;
    int32_t lowpass = cfg.lowpass_hz >= 0 ? cfg.lowpass_hz : default_lowpass(p->kbps / p->channels);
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
    static const int32_t table[][2] = {{8, 3000},   {12, 4500},  {16, 5500},  {20, 7000},  {24, 8000},
                                       {32, 11000}, {40, 13500}, {48, 15000}, {56, 16000}, {64, 17000},
                                       {80, 18500}, {96, 19500}};
    for (const auto &row : table)
        if (kbps_per_channel <= row[0]) return row[1];
    return 20000;
}

int resolve_config(const mp3_stream_config &cfg, Params *p) {
    *p = Params{};
    if (mpeg_version(cfg.sample_rate) == 0) return MP3_STREAM_ERR_SAMPLE_RATE;
    if (cfg.channels != 1 && cfg.channels != 2) return MP3_STREAM_ERR_CHANNELS;
    if (cfg.mode < MP3_STREAM_JOINT || cfg.mode > MP3_STREAM_MONO) return MP3_STREAM_ERR_MODE;
    if (cfg.vbr < MP3_STREAM_CBR || cfg.vbr > MP3_STREAM_VBR || (cfg.vbr == MP3_STREAM_VBR && !kHaveQualityVbr))
        return MP3_STREAM_ERR_VBR;
    if (cfg.quality < 0 || cfg.quality > 9) return MP3_STREAM_ERR_QUALITY;
    if (cfg.profile < 0 || cfg.profile >= kProfiles) return MP3_STREAM_ERR_PROFILE;
    if (cfg.source_rate < 0) return MP3_STREAM_ERR_SAMPLE_RATE;
    p->rate = cfg.sample_rate;
    p->in_channels = cfg.channels;
    p->channels = cfg.mode == MP3_STREAM_MONO ? 1 : cfg.channels;
    p->joint = p->channels == 2 && cfg.mode == MP3_STREAM_JOINT;
    p->ms_enabled = cfg.mode == MP3_STREAM_JOINT;
    p->vbr = cfg.vbr;
    p->quality = cfg.quality;
    p->profile = cfg.profile;
    p->source_rate = cfg.source_rate ? cfg.source_rate : cfg.sample_rate;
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
}
