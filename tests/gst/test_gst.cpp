// The GStreamer element in real pipelines: what reaches a file or a sink
// decodes with libmpg123 (gapless) to exactly the samples that entered the
// encoder, the buffers' timestamps and durations follow those samples, the
// final Info frame replaces the first where the sink can seek, and formats
// the encoder cannot take fail with a message that says why.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/decoder.h"
#include "support/signals.h"

// GLib keeps what its constructor and interned strings allocate for the
// life of the process, out of the leak checker's sight; it is told so, and
// still sees what the element and the pipelines allocate. GLib's frames are
// only seen with the slow unwinder.
extern "C" const char *__lsan_default_suppressions() { return "leak:g_intern_static_string\nleak:_dl_init\n"; }
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// What crossed the encoder's pads during one run.
struct Trace {
    std::vector<uint8_t> in;           // raw PCM into the sink pad
    int channels = 0, rate = 0;        // of the input
    std::vector<GstClockTime> pts, duration;
    std::vector<size_t> sizes;         // bytes of each of those buffers
    std::vector<uint8_t> out;          // every output buffer in a time segment, in order
    int byte_segments = 0;             // seeks back to the first byte
    std::vector<uint8_t> rewritten;    // what was written after such a seek
    std::string format = "S16LE";      // of the input: S16LE, S24LE, S32LE or F32LE
    size_t sample_bytes() const { return format == "S16LE" ? 2 : format == "S24LE" ? 3 : 4; }
    uint64_t in_frames() const { return channels ? in.size() / (sample_bytes() * channels) : 0; }
    // channel 0 of the input in 16 bits, for lining up with the decode
    std::vector<int16_t> in_channel0() const {
        std::vector<int16_t> c;
        const size_t step = sample_bytes() * static_cast<size_t>(channels);
        for (size_t at = 0; at + step <= in.size(); at += step) {
            const uint8_t *p = &in[at];
            if (format == "F32LE") {
                float f;
                std::memcpy(&f, p, 4);
                c.push_back(static_cast<int16_t>(std::clamp(f * 32768.0f, -32768.0f, 32767.0f)));
            } else {
                c.push_back(static_cast<int16_t>(p[sample_bytes() - 2] | p[sample_bytes() - 1] << 8));
            }
        }
        return c;
    }
};

struct Outcome {
    bool eos = false;
    std::string error;                 // the first error's text and details
    std::vector<std::string> warnings;
    Trace trace;
};

void append(std::vector<uint8_t> *to, GstBuffer *buf) {
    GstMapInfo m;
    if (!gst_buffer_map(buf, &m, GST_MAP_READ)) return;
    to->insert(to->end(), m.data, m.data + m.size);
    gst_buffer_unmap(buf, &m);
}

GstPadProbeReturn on_input(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
    auto *t = static_cast<Trace *>(data);
    if (GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info)) {
        if (t->channels == 0) {
            GstCaps *caps = gst_pad_get_current_caps(pad);
            const GstStructure *s = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(s, "channels", &t->channels);
            gst_structure_get_int(s, "rate", &t->rate);
            t->format = gst_structure_get_string(s, "format");
            gst_caps_unref(caps);
        }
        append(&t->in, buf);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_output(GstPad *, GstPadProbeInfo *info, gpointer data) {
    auto *t = static_cast<Trace *>(data);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
            const GstSegment *seg;
            gst_event_parse_segment(ev, &seg);
            if (seg->format == GST_FORMAT_BYTES && seg->start == 0) t->byte_segments++;
        }
    } else if (GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info)) {
        if (t->byte_segments > 0) {
            append(&t->rewritten, buf);
        } else {
            t->pts.push_back(GST_BUFFER_PTS(buf));
            t->duration.push_back(GST_BUFFER_DURATION(buf));
            t->sizes.push_back(gst_buffer_get_size(buf));
            append(&t->out, buf);
        }
    }
    return GST_PAD_PROBE_OK;
}

std::string error_text(GstMessage *msg) {
    GError *err = nullptr;
    gchar *dbg = nullptr;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR)
        gst_message_parse_error(msg, &err, &dbg);
    else
        gst_message_parse_warning(msg, &err, &dbg);
    std::string s = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(msg))) + ": " + (err ? err->message : "") +
                    " (" + (dbg ? dbg : "") + ")";
    g_clear_error(&err);
    g_free(dbg);
    return s;
}

// GStreamer with the build's plugin, a registry of the build's own, and
// plugins scanned in this process (a scanner helper of its own could not
// load a sanitizer build's plugin).
void init_gstreamer() {
    setenv("GST_PLUGIN_PATH", MP3_BINARY_DIR "/gst", 1);
    setenv("GST_REGISTRY", MP3_BINARY_DIR "/gst/registry.bin", 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    gst_init(nullptr, nullptr);
}

// Runs a pipeline in which the encoder is named "enc" until EOS or an error.
Outcome run(const std::string &desc) {
    static bool init = (init_gstreamer(), true);
    (void)init;
    Outcome r;
    GError *perr = nullptr;
    GstElement *pipe = gst_parse_launch(desc.c_str(), &perr);
    if (perr != nullptr) {
        r.error = perr->message;
        g_error_free(perr);
        if (pipe) gst_object_unref(pipe);
        return r;
    }
    if (GstElement *enc = gst_bin_get_by_name(GST_BIN(pipe), "enc")) {
        GstPad *sink = gst_element_get_static_pad(enc, "sink"), *src = gst_element_get_static_pad(enc, "src");
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, on_input, &r.trace, nullptr);
        gst_pad_add_probe(src, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          on_output, &r.trace, nullptr);
        gst_object_unref(sink);
        gst_object_unref(src);
        gst_object_unref(enc);
    }
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipe);
    for (;;) {
        GstMessage *msg = gst_bus_timed_pop_filtered(
            bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
        if (msg == nullptr) {
            r.error = "timed out";
            break;
        }
        const GstMessageType type = GST_MESSAGE_TYPE(msg);
        if (type == GST_MESSAGE_WARNING) r.warnings.push_back(error_text(msg));
        if (type == GST_MESSAGE_ERROR) r.error = error_text(msg);
        r.eos = type == GST_MESSAGE_EOS;
        gst_message_unref(msg);
        if (type != GST_MESSAGE_WARNING) break;
    }
    gst_object_unref(bus);
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(pipe);
    return r;
}

std::vector<int16_t> channel0(const std::vector<int16_t> &pcm, int channels) {
    std::vector<int16_t> c;
    for (size_t i = 0; i < pcm.size(); i += static_cast<size_t>(channels)) c.push_back(pcm[i]);
    return c;
}

// The bytes as a file, decoded gapless: exactly the input's sample frames,
// at its rate, in step with it (the largest correlation at lag 0).
void expect_decodes_to_input(const std::string &file, const Trace &t, int out_channels) {
    const cli::Pcm d = cli::decode_file(file, true);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.rate, t.rate);
    ASSERT_EQ(d.channels, out_channels);
    EXPECT_EQ(d.frames(), t.in_frames());
    if (t.in_frames() < 4000 || out_channels != t.channels) return;
    const auto a = t.in_channel0(), b = channel0(d.s, d.channels);
    EXPECT_EQ(mp3test::find_lag(a, b, 0, 200), 0);
    EXPECT_EQ(mp3test::find_lag(b, a, 0, 200), 0);
}

// The encoder delay the Info frame at the start of a stream records (the
// Info-tag extension: 12 bits after the version text, method, lowpass,
// peak, gains, flags and bit rate); -1 without one.
int info_delay(const std::vector<uint8_t> &s) {
    mp3test::FrameHeader h;
    if (!mp3test::parse_header(s.data(), s.size(), &h)) return -1;
    const size_t side = h.version == 1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    size_t at = 4 + (h.protection ? 0 : 2) + side;
    if (at + 8 > s.size() || (std::memcmp(&s[at], "Info", 4) != 0 && std::memcmp(&s[at], "Xing", 4) != 0))
        return -1;
    const uint8_t flags = s[at + 7];
    at += 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0) + 21;
    return at + 2 > s.size() ? -1 : s[at] << 4 | s[at + 1] >> 4;
}

// Output buffers in time: strictly increasing, each starting where the one
// before ended, from 0 to the input's duration; and each at the input
// position its first frame decodes to once a gapless decoder has skipped
// the recorded delay and its own 529 samples.
void expect_timeline(const Trace &t) {
    ASSERT_FALSE(t.pts.empty());
    EXPECT_EQ(t.pts[0], 0u);
    GstClockTime sum = 0;
    for (size_t i = 0; i < t.pts.size(); i++) {
        ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(t.pts[i]) && GST_CLOCK_TIME_IS_VALID(t.duration[i])) << i;
        if (i > 0) {
            EXPECT_GT(t.pts[i], t.pts[i - 1]) << i;
            EXPECT_EQ(t.pts[i], t.pts[i - 1] + t.duration[i - 1]) << i;
        }
        sum += t.duration[i];
    }
    if (t.in_frames() == 0) return;
    const GstClockTime total = gst_util_uint64_scale_round(t.in_frames(), GST_SECOND, t.rate);
    EXPECT_NEAR(static_cast<double>(sum), static_cast<double>(total), 1.0);

    const int delay = info_delay(t.out);
    ASSERT_GE(delay, 0);
    const mp3test::StreamWalk w = mp3test::walk_stream(t.out);
    ASSERT_TRUE(w.ok()) << w.report();
    size_t frame = 0, offset = 0;
    for (size_t i = 0; i < t.pts.size(); offset += t.sizes[i++]) {
        while (frame < w.frames.size() && w.frames[frame].offset < offset) frame++;
        ASSERT_LT(frame, w.frames.size());
        ASSERT_EQ(w.frames[frame].offset, offset) << "buffer " << i << " does not start at a frame";
        // frame 0 is the Info frame, which decodes to nothing
        const int64_t decoded = frame == 0 ? 0 : int64_t(frame - 1) * w.frames[frame].samples - delay - 529;
        const uint64_t at = std::min<uint64_t>(decoded < 0 ? 0 : uint64_t(decoded), t.in_frames());
        EXPECT_NEAR(double(t.pts[i]), double(gst_util_uint64_scale_round(at, GST_SECOND, t.rate)), 1.0) << i;
    }
}

// The Info frame at `at`: its byte count, or -1 without one.
long info_bytes(const std::vector<uint8_t> &file, size_t at) {
    mp3test::FrameHeader h;
    if (!mp3test::parse_header(file.data() + at, file.size() - at, &h)) return -1;
    const size_t side = h.version == 1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    const uint8_t *tag = file.data() + at + 4 + side;
    if (std::memcmp(tag, "Info", 4) != 0 && std::memcmp(tag, "Xing", 4) != 0) return -1;
    if (!(tag[7] & 2)) return -1;
    const uint8_t *b = tag + 8 + (tag[7] & 1 ? 4 : 0);
    return long(b[0]) << 24 | long(b[1]) << 16 | long(b[2]) << 8 | b[3];
}

size_t id3v2_size(const std::vector<uint8_t> &f) {
    if (f.size() < 10 || std::memcmp(f.data(), "ID3", 3) != 0) return 0;
    return 10 + (size_t(f[6]) << 21 | size_t(f[7]) << 14 | size_t(f[8]) << 7 | f[9]);
}

// The file holds the stream the encoder sent, with the final Info frame
// (byte count and all) written over the first, after any ID3v2 tag.
void expect_final_info_in_place(const std::string &file, const Trace &t) {
    const std::vector<uint8_t> f = cli::slurp(file);
    const size_t tag = id3v2_size(f);
    ASSERT_EQ(t.byte_segments, 1);
    ASSERT_FALSE(t.rewritten.empty());
    ASSERT_EQ(f.size(), tag + t.out.size());
    EXPECT_EQ(0, std::memcmp(f.data() + tag, t.rewritten.data(), t.rewritten.size()));
    EXPECT_EQ(0, std::memcmp(f.data() + tag + t.rewritten.size(), t.out.data() + t.rewritten.size(),
                             t.out.size() - t.rewritten.size()));
    EXPECT_EQ(info_bytes(f, tag), long(t.out.size()));
    const mp3test::StreamWalk w = mp3test::walk_stream(f.data() + tag, f.size() - tag);
    EXPECT_TRUE(w.ok()) << w.report();
}

std::string src_caps(int rate, int channels, const char *format = "S16LE") {
    return std::string("audio/x-raw,format=") + format + ",rate=" + std::to_string(rate) +
           ",channels=" + std::to_string(channels);
}

struct ToneCase {
    int rate, channels, out_channels;
    const char *format, *props;
};

// audiotestsrc through the element into a file, at each MPEG version, in
// each rate mode and sample format, with buffers that do not divide into
// frames.
TEST(GstElement, AudiotestsrcToFileDecodesToTheInput) {
    const ToneCase cases[] = {
        {44100, 2, 2, "S16LE", ""},
        {48000, 2, 1, "F32LE", "channel-mode=mono bitrate=64"},
        {22050, 1, 1, "S24LE", "rate-mode=vbr quality=2"},
        {8000, 2, 2, "S32LE", "rate-mode=abr bitrate=24 channel-mode=stereo"},
        {32000, 1, 1, "F32LE", "profile=0 lowpass=0 bitrate=96 crc=true"},
    };
    for (const ToneCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + " " + c.format + " " + c.props);
        const std::string file = cli::path("tone.mp3");
        const Outcome r = run("audiotestsrc wave=pink-noise volume=0.3 num-buffers=37 samplesperbuffer=1003 ! " +
                          src_caps(c.rate, c.channels, c.format) + " ! tavomp3enc name=enc " + c.props +
                          " ! filesink location=" + file);
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_EQ(r.trace.in_frames(), 37u * 1003u);
        expect_decodes_to_input(file, r.trace, c.out_channels);
        expect_timeline(r.trace);
        expect_final_info_in_place(file, r.trace);
    }
}

// 16-bit samples widened without loss (audioconvert to 24 and 32 bits and
// to floats) give the bytes the 16-bit input gives.
TEST(GstElement, WiderFormatsOfTheSameSamplesGiveTheSameStream) {
    std::vector<uint8_t> reference;
    for (const char *format : {"S16LE", "S24LE", "S32LE", "F32LE"}) {
        SCOPED_TRACE(format);
        const Outcome r = run("audiotestsrc wave=saw freq=441.3 volume=0.5 num-buffers=20 ! " + src_caps(44100, 2) +
                              " ! audioconvert dithering=none ! " + src_caps(44100, 2, format) +
                              " ! tavomp3enc name=enc ! fakesink");
        ASSERT_TRUE(r.eos) << r.error;
        ASSERT_EQ(r.trace.format, format);
        if (reference.empty()) reference = r.trace.out;
        EXPECT_EQ(r.trace.out, reference);
    }
    EXPECT_GT(reference.size(), 4000u);
}

// A FLAC file through decodebin, audioconvert and audioresample, tagged by
// id3v2mux: at its own rate, and at one the encoder must resample from.
TEST(GstElement, DecodedFlacThroughId3v2muxDecodesToTheInput) {
    for (int rate : {44100, 96000}) {
        SCOPED_TRACE(rate);
        const std::string flac = cli::path("in.flac"), file = cli::path("flac.mp3");
        const cli::Result made = cli::sh("sox -n -r " + std::to_string(rate) +
                                         " -c 2 -b 16 " + cli::q(flac) +
                                         " synth 1.3 pinknoise synth 1.3 sine amod 3 gain -8");
        ASSERT_EQ(made.code, 0) << made.err;
        const Outcome r = run("filesrc location=" + flac +
                          " ! decodebin ! audioconvert ! audioresample ! tavomp3enc name=enc ! "
                          "id3v2mux ! filesink location=" + file);
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_EQ(r.trace.rate, rate == 44100 ? 44100 : 48000);
        if (rate == 44100) {
            EXPECT_EQ(r.trace.in_frames(), 57330u);  // 1.3 s
        }
        expect_decodes_to_input(file, r.trace, 2);
        expect_timeline(r.trace);
        expect_final_info_in_place(file, r.trace);
    }
}

// Where a seek back to the first byte cannot land in place (a sink that
// cannot seek; a parser, which would take the byte segment for a new stream
// and append the frame), the Info frame goes out up front for the length
// upstream reports: the bytes as sent decode to exactly the input.
TEST(GstElement, InfoFrameUpFrontWhereNoSeekBackLandsInPlace) {
    const std::string flac = cli::path("up.flac");
    ASSERT_EQ(cli::sh("sox -n -r 22050 -c 1 -b 16 " + cli::q(flac) + " synth 0.9 pinknoise gain -8").code, 0);
    for (const char *tail : {"fakesink", "mpegaudioparse ! filesink location="}) {
        SCOPED_TRACE(tail);
        const std::string file = cli::path("up.mp3");
        const bool to_file = std::strstr(tail, "filesink") != nullptr;
        const Outcome r = run("filesrc location=" + flac + " ! decodebin ! audioconvert ! tavomp3enc name=enc ! " +
                              tail + (to_file ? file : ""));
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_EQ(r.trace.byte_segments, 0);
        if (to_file)
            EXPECT_EQ(cli::slurp(file), r.trace.out);
        else
            cli::spit(file, r.trace.out);
        expect_decodes_to_input(file, r.trace, 1);
    }
}

// Upstream timestamps that start late (as after a seek), fed through
// GStreamer's test harness in uneven buffers: the output starts at the
// first input timestamp and runs on without gaps to its end.
TEST(GstElement, TimelineStartsAtTheFirstInputTimestamp) {
    static bool init = (init_gstreamer(), true);
    (void)init;
    GstHarness *h = gst_harness_new("tavomp3enc");
    gst_harness_set_src_caps_str(h, "audio/x-raw,format=S16LE,layout=interleaved,rate=16000,channels=1");
    const GstClockTime start = 10 * GST_SECOND;
    uint64_t fed = 0;
    for (int n : {700, 1, 4000, 333, 2000}) {
        GstBuffer *buf = gst_buffer_new_allocate(nullptr, static_cast<gsize>(n) * 2, nullptr);
        gst_buffer_memset(buf, 0, 0, static_cast<gsize>(n) * 2);
        GST_BUFFER_PTS(buf) = start + gst_util_uint64_scale(fed, GST_SECOND, 16000);
        GST_BUFFER_DURATION(buf) = gst_util_uint64_scale(n, GST_SECOND, 16000);
        fed += static_cast<uint64_t>(n);
        ASSERT_EQ(gst_harness_push(h, buf), GST_FLOW_OK);
    }
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
    Trace t;
    t.rate = 16000;
    t.channels = 1;
    t.in.resize(fed * 2);
    while (GstBuffer *buf = gst_harness_try_pull(h)) {
        t.pts.push_back(GST_BUFFER_PTS(buf) - start);
        t.duration.push_back(GST_BUFFER_DURATION(buf));
        t.sizes.push_back(gst_buffer_get_size(buf));
        append(&t.out, buf);
        gst_buffer_unref(buf);
    }
    gst_harness_teardown(h);
    expect_timeline(t);
}

// Ended early: after one buffer, and before any; each file is a valid
// stream that decodes to exactly what went in.
TEST(GstElement, StreamsEndedEarlyWriteValidFiles) {
    for (int buffers : {1, 0}) {
        SCOPED_TRACE(buffers);
        const std::string file = cli::path("short.mp3");
        const Outcome r = run("audiotestsrc num-buffers=" + std::to_string(buffers) + " samplesperbuffer=700 ! " +
                          src_caps(44100, 2) + " ! tavomp3enc name=enc ! filesink location=" + file);
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_EQ(r.trace.in_frames(), buffers * 700u);
        Trace t = r.trace;  // no buffer: the source's caps
        t.rate = 44100;
        t.channels = 2;
        expect_decodes_to_input(file, t, 2);
        expect_timeline(t);
        expect_final_info_in_place(file, t);
    }
}

// A rate the encoder cannot take and nothing to resample: linked up front,
// the pipeline does not build and says which caps; linked at run time after
// decodebin, negotiation fails and the encoder's warning names the rate and
// the remedy.
TEST(GstElement, UnsupportedRateFailsNegotiationAndSaysWhy) {
    const Outcome fixed = run("audiotestsrc num-buffers=5 ! " + src_caps(96000, 2) + " ! tavomp3enc name=enc ! fakesink");
    EXPECT_FALSE(fixed.eos);
    EXPECT_NE(fixed.error.find("enc can't handle caps"), std::string::npos) << fixed.error;
    EXPECT_NE(fixed.error.find("rate=(int)96000"), std::string::npos) << fixed.error;

    const std::string flac = cli::path("hi.flac");
    ASSERT_EQ(cli::sh("sox -n -r 96000 -c 2 -b 16 " + cli::q(flac) + " synth 0.2 sine 440").code, 0);
    const Outcome late = run("filesrc location=" + flac + " ! decodebin ! audioconvert ! tavomp3enc name=enc ! fakesink");
    EXPECT_FALSE(late.eos);
    EXPECT_NE(late.error.find("not-negotiated"), std::string::npos) << late.error;
    bool said = false;
    for (const std::string &w : late.warnings)
        said |= w.find("enc: Cannot encode 96000 Hz audio") == 0 && w.find("audioresample") != std::string::npos;
    EXPECT_TRUE(said) << (late.warnings.empty() ? "no warning" : late.warnings[0]);
}

// Settings the library refuses fail at negotiation with its own text.
TEST(GstElement, RefusedSettingsFailWithTheLibrarysText) {
    const Outcome r = run("audiotestsrc num-buffers=5 ! " + src_caps(8000, 1) +
                      " ! tavomp3enc name=enc bitrate=320 ! fakesink");
    EXPECT_FALSE(r.eos);
    EXPECT_NE(r.error.find("enc: Cannot encode 8000 Hz, 1 channel(s) with these settings: "), std::string::npos)
        << r.error;
}

}  // namespace
