#include "support/decoder.h"

#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

namespace mp3test {

namespace {

// Indexed by the header's 4-bit bit-rate field. Row 1 also serves Layer II of MPEG-2 and 2.5. The
// entries 0 and -1 at the ends are never used for a length, as parse_header() refuses indices 0
// and 15 first.
const int kBitrateKbps[3][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},  // MPEG-1 Layer III
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},      // MPEG-2/2.5 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1}, // MPEG-1 Layer II
};
const int kBitrateL1[2][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
};
// The MPEG-1 rates; the other versions use the same index with the rate halved or quartered, so
// 44100 becomes 22050 or 11025.
const int kRates[3] = {44100, 48000, 32000};

class BitReader {
public:
    BitReader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    int get(int bits) {
        int v = 0;
        for (int i = 0; i < bits; i++) {
            int bit = 0;
            // Bits are taken from the top of each byte down: position 9 is byte 1, shifted right
            // by 6. Past the end the bits read as 0 and the position still advances, so a short
            // buffer is never overrun.
            if ((pos_ >> 3) < n_) bit = (p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
            pos_++;
            v = (v << 1) | bit;
        }
        return v;
    }

private:
    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
};

// Sends everything written to file descriptor 2 into a temporary file, so
// that what libmpg123 prints can be attributed to the frame it decodes.
class StderrCapture {
public:
    StderrCapture() {
        // Text still buffered from before must go to the real stderr, or it would be counted as
        // the decoder's.
        fflush(stderr);
        tmp_ = tmpfile();
        if (tmp_ == nullptr) return;
        saved_ = dup(2);
        // If the redirection fails, everything is undone and tmp_ becomes null, which is the mark
        // for take() and the destructor that there is nothing to do. Decoding then works as usual,
        // only without captured text.
        if (saved_ < 0 || dup2(fileno(tmp_), 2) < 0) {
            if (saved_ >= 0) close(saved_);
            saved_ = -1;
            fclose(tmp_);
            tmp_ = nullptr;
        }
    }
    ~StderrCapture() {
        if (tmp_ == nullptr) return;
        // The flush has to come before descriptor 2 is restored, otherwise buffered text would
        // appear on the real stderr. Descriptor 2 belongs to the whole process, so output of other
        // threads is captured as well while an object of this class lives.
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        fclose(tmp_);
    }
    // Text written since the previous call.
    std::string take() {
        if (tmp_ == nullptr) return {};
        fflush(stderr);
        struct stat st;
        if (fstat(fileno(tmp_), &st) != 0 || st.st_size <= read_) return {};
        std::string s((size_t)(st.st_size - read_), '\0');
        // pread leaves the file position alone. That matters because descriptor 2 is a duplicate
        // that shares it: an ordinary seek and read would move the place where the next message is
        // written.
        ssize_t got = pread(fileno(tmp_), s.data(), s.size(), read_);
        if (got <= 0) return {};
        s.resize((size_t)got);
        // Advances by the bytes really read, so after a short read the rest is returned by the
        // next call.
        read_ += got;
        return s;
    }

private:
    FILE *tmp_ = nullptr;
    int saved_ = -1;
    off_t read_ = 0;
};

void split_lines(const std::string &s, std::vector<std::string> *out) {
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out->push_back(line);
}

int version_number(int v) {
    switch (v) {
    case MPG123_1_0: return 1;
    case MPG123_2_0: return 2;
    case MPG123_2_5: return 25;
    default: return 0;
    }
}

}  // namespace

bool parse_header(const uint8_t *p, size_t avail, FrameHeader *h) {
    if (avail < 4) return false;
    uint32_t w = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
    // The eleven sync bits must all be set.
    if ((w >> 21) != 0x7FF) return false;
    // The fields are collected in a local copy, so the caller's header stays untouched when the
    // function returns false.
    FrameHeader r;
    r.version_id = (int)((w >> 19) & 3);
    int layer_bits = (int)((w >> 17) & 3);
    r.protection = (int)((w >> 16) & 1);
    r.bitrate_index = (int)((w >> 12) & 15);
    r.sampling_frequency = (int)((w >> 10) & 3);
    r.padding = (int)((w >> 9) & 1);
    r.private_bit = (int)((w >> 8) & 1);
    r.mode = (int)((w >> 6) & 3);
    r.mode_ext = (int)((w >> 4) & 3);
    r.copyright = (int)((w >> 3) & 1);
    r.original = (int)((w >> 2) & 1);
    r.emphasis = (int)(w & 3);
    // These are the reserved values of version, layer and sampling rate. The rate check also keeps
    // the index into kRates below 3.
    if (r.version_id == 1 || layer_bits == 0 || r.sampling_frequency == 3) return false;
    // Index 0 is free format, whose frame length cannot be worked out from the header alone, so it
    // is refused along with the invalid index 15 and the reserved emphasis.
    if (r.bitrate_index == 0 || r.bitrate_index == 15 || r.emphasis == 2) return false;
    r.layer = 4 - layer_bits;
    r.version = r.version_id == 3 ? 1 : r.version_id == 2 ? 2 : 25;
    // Relies on the version being set on the line above: 44100 >> 2 is 11025 for MPEG-2.5.
    r.sample_rate = kRates[r.sampling_frequency] >> (r.version == 1 ? 0 : r.version == 2 ? 1 : 2);
    r.channels = r.mode == 3 ? 1 : 2;
    bool v1 = r.version == 1;
    if (r.layer == 1) {
        r.bitrate_kbps = kBitrateL1[v1 ? 0 : 1][r.bitrate_index];
        r.samples = 384;
        r.frame_bytes = (12 * r.bitrate_kbps * 1000 / r.sample_rate + r.padding) * 4;
    } else {
        if (r.layer == 2)
            r.bitrate_kbps = v1 ? kBitrateKbps[2][r.bitrate_index] : kBitrateKbps[1][r.bitrate_index];
        else
            r.bitrate_kbps = kBitrateKbps[v1 ? 0 : 1][r.bitrate_index];
        // The factor is an eighth of the samples per frame, bits turned into bytes. MPEG-1 at 128
        // kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, 418 with padding; MPEG-2.5
        // at 160 kbit/s and 8000 Hz gives 1440 or 1441.
        int per = (r.layer == 3 && !v1) ? 72 : 144;
        r.samples = (r.layer == 3 && !v1) ? 576 : 1152;
        r.frame_bytes = per * r.bitrate_kbps * 1000 / r.sample_rate + r.padding;
    }
    // The offset is the caller's, set before the call, and has to be carried over, since the copy
    // below replaces the whole struct.
    r.offset = h->offset;
    *h = r;
    return true;
}

bool parse_side_info(const uint8_t *frame, const FrameHeader &h, SideInfo *si) {
    if (h.layer != 3) return false;
    // The protection bit is inverted: 0 means that a 2-byte CRC follows the header.
    int crc = h.protection ? 0 : 2;
    bool v1 = h.version == 1;
    int nch = h.channels;
    SideInfo s;
    s.granules = v1 ? 2 : 1;
    s.side_bytes = v1 ? (nch == 1 ? 17 : 32) : (nch == 1 ? 9 : 17);
    // Checks the length that the header claims, not the bytes at hand; the caller must make sure
    // that the whole frame is there, as walk_stream() does.
    if (h.frame_bytes < 4 + crc + s.side_bytes) return false;
    BitReader br(frame + 4 + crc, (size_t)s.side_bytes);
    if (v1) {
        // The widths from here on must add up to side_bytes. For MPEG-1 stereo that is 9 + 3 + 8
        // bits and four times 59, 256 bits or 32 bytes; for MPEG-2 mono it is 8 + 1 + 63, 72 bits
        // or 9 bytes.
        s.main_data_begin = br.get(9);
        s.private_bits = br.get(nch == 1 ? 5 : 3);
        for (int ch = 0; ch < nch; ch++)
            for (int b = 0; b < 4; b++) s.scfsi[ch][b] = br.get(1);
    } else {
        s.main_data_begin = br.get(8);
        s.private_bits = br.get(nch == 1 ? 1 : 2);
    }
    for (int gr = 0; gr < s.granules; gr++) {
        for (int ch = 0; ch < nch; ch++) {
            GranuleInfo &g = s.gr[gr][ch];
            g.part2_3_length = br.get(12);
            g.big_values = br.get(9);
            g.global_gain = br.get(8);
            g.scalefac_compress = br.get(v1 ? 4 : 9);
            g.window_switching = br.get(1);
            // Both branches read 22 bits, so the fields after them are in the same place either
            // way. With window switching no region counts are sent, and they keep the values the
            // struct starts with.
            if (g.window_switching) {
                g.block_type = br.get(2);
                g.mixed_block = br.get(1);
                g.table_select[0] = br.get(5);
                g.table_select[1] = br.get(5);
                for (int w = 0; w < 3; w++) g.subblock_gain[w] = br.get(3);
            } else {
                for (int t = 0; t < 3; t++) g.table_select[t] = br.get(5);
                g.region0_count = br.get(4);
                g.region1_count = br.get(3);
            }
            if (v1) g.preflag = br.get(1);
            g.scalefac_scale = br.get(1);
            g.count1table_select = br.get(1);
            // The sum over all granules and channels, in bits; walk_stream() needs it to find
            // where the frame's main data ends.
            s.main_data_bits += g.part2_3_length;
        }
    }
    *si = s;
    return true;
}

std::string StreamWalk::report() const {
    std::string r;
    for (const auto &e : errors) r += e + "\n";
    return r;
}

StreamWalk walk_stream(const uint8_t *data, size_t n) {
    StreamWalk w;
    size_t pos = 0;
    long avail_md = 0;   // main-data bytes of all earlier frames
    long prev_end = 0;   // end of the previous frame's main data in that space
    while (pos < n) {
        FrameHeader h;
        h.offset = pos;
        std::ostringstream msg;
        if (!parse_header(data + pos, n - pos, &h)) {
            msg << "frame " << w.frames.size() << " at byte " << pos << ": no valid header";
            // Without a valid header the next frame's start is unknown, so the walk ends here and
            // keeps the frames found so far.
            w.errors.push_back(msg.str());
            break;
        }
        // A length of 0 or less would keep the loop from advancing, and one past the end would let
        // the side information be read beyond the data.
        if (h.frame_bytes <= 0 || pos + (size_t)h.frame_bytes > n) {
            msg << "frame " << w.frames.size() << " at byte " << pos << ": " << h.frame_bytes
                << " bytes run past the end (" << n << ")";
            w.errors.push_back(msg.str());
            break;
        }
        if (h.layer == 3) {
            SideInfo si;
            if (!parse_side_info(data + pos, h, &si)) {
                msg << "frame " << w.frames.size() << ": too short for its side information";
                w.errors.push_back(msg.str());
                break;
            }
            long md_bytes = h.frame_bytes - 4 - (h.protection ? 0 : 2) - si.side_bytes;
            // Positions count main-data bytes only, as if headers and side information were cut
            // out. With 1000 bytes before this frame and main_data_begin 100, the data starts at
            // 900; 2001 bits take 251 bytes and end at 1151. That is an overlap if the previous
            // frame ended after 900, and an overrun if this frame brings fewer than 151 bytes.
            long start = avail_md - si.main_data_begin;
            long end = start + (si.main_data_bits + 7) / 8;
            if (start < 0) {
                msg << "frame " << w.frames.size() << ": main_data_begin " << si.main_data_begin
                    << " reaches before the stream (" << avail_md << " bytes available)";
            } else if (start < prev_end) {
                msg << "frame " << w.frames.size() << ": main data overlaps the previous frame's by "
                    << prev_end - start << " bytes";
            } else if (end > avail_md + md_bytes) {
                msg << "frame " << w.frames.size() << ": main data runs " << end - (avail_md + md_bytes)
                    << " bytes past its frame";
            }
            // These faults do not end the walk, because the frame's length is still known and
            // later frames can be checked.
            if (!msg.str().empty()) w.errors.push_back(msg.str());
            prev_end = end;
            avail_md += md_bytes;
            w.side.push_back(si);
        } else {
            // An empty entry for the other layers keeps `side` and `frames` at the same index.
            w.side.push_back(SideInfo());
        }
        w.frames.push_back(h);
        w.total_bytes += (size_t)h.frame_bytes;
        pos += (size_t)h.frame_bytes;
    }
    return w;
}

std::string Decoded::report() const {
    std::string r;
    for (const auto &e : errors) r += e + "\n";
    return r;
}

std::vector<int16_t> Decoded::channel(int c) const {
    std::vector<int16_t> out;
    // An unknown channel, or a result without any format, gives an empty vector; the test also
    // guards the division below.
    if (channels <= 0 || c < 0 || c >= channels) return out;
    out.reserve(pcm.size() / channels);
    for (size_t i = (size_t)c; i < pcm.size(); i += (size_t)channels) out.push_back(pcm[i]);
    return out;
}

namespace {

Decoded decode_with(const uint8_t *data, size_t n, bool gapless) {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });

    Decoded d;
    int err = MPG123_OK;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (mh == nullptr) {
        d.errors.push_back(std::string("mpg123_new: ") + mpg123_plain_strerror(err));
        return d;
    }
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_QUIET | (gapless ? 0 : MPG123_GAPLESS), 0.0);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_NO_RESYNC | (gapless ? MPG123_GAPLESS : MPG123_IGNORE_INFOFRAME), 0.0);
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t nrates = 0;
    mpg123_rates(&rates, &nrates);
    for (size_t i = 0; i < nrates; i++) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    StderrCapture capture;
    if (mpg123_open_feed(mh) != MPG123_OK) {
        d.errors.push_back(std::string("mpg123_open_feed: ") + mpg123_strerror(mh));
        mpg123_delete(mh);
        return d;
    }
    if (n > 0 && mpg123_feed(mh, data, n) != MPG123_OK)
        d.errors.push_back(std::string("mpg123_feed: ") + mpg123_strerror(mh));

    for (;;) {
        off_t num = 0;
        unsigned char *audio = nullptr;
        size_t bytes = 0;
        int r = mpg123_decode_frame(mh, &num, &audio, &bytes);
        std::string printed = capture.take();
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int ch = 0, enc = 0;
            mpg123_getformat(mh, &rate, &ch, &enc);
            if (d.channels != 0 && (d.channels != ch || d.rate != rate)) {
                std::ostringstream m;
                m << "format changed to " << rate << " Hz, " << ch << " channels";
                d.errors.push_back(m.str());
            }
            d.rate = rate;
            d.channels = ch;
            if (!printed.empty()) split_lines(printed, &d.errors);
            continue;
        }
        if (r == MPG123_NEED_MORE || r == MPG123_DONE) {
            if (!printed.empty()) split_lines(printed, &d.errors);
            break;
        }
        if (r != MPG123_OK) {
            std::ostringstream m;
            m << "frame " << d.frames.size() << ": " << mpg123_strerror(mh);
            d.errors.push_back(m.str());
            if (!printed.empty()) split_lines(printed, &d.errors);
            break;
        }
        DecodedFrame f;
        mpg123_frameinfo2 fi;
        if (mpg123_info2(mh, &fi) == MPG123_OK) {
            f.version = version_number(fi.version);
            f.layer = fi.layer;
            f.rate = fi.rate;
            f.mode = fi.mode;
            f.mode_ext = fi.mode_ext;
            f.bitrate_kbps = fi.bitrate;
            f.frame_bytes = fi.framesize;
        }
        f.offset = (long)mpg123_framepos(mh);
        int ch = d.channels > 0 ? d.channels : 1;
        f.samples = bytes / (2 * (size_t)ch);
        const size_t count = bytes / 2;
        const size_t base = d.pcm.size();
        d.pcm.resize(base + count);
        if (count) std::memcpy(d.pcm.data() + base, audio, count * 2);
        if (!printed.empty()) {
            split_lines(printed, &f.messages);
            for (const auto &line : f.messages) {
                std::ostringstream m;
                m << "frame " << d.frames.size() << ": " << line;
                d.errors.push_back(m.str());
            }
        }
        d.frames.push_back(f);
    }
    // libmpg123 stops quietly at a frame cut short; every byte must have
    // been decoded.
    if (!d.frames.empty() && d.errors.empty()) {
        const DecodedFrame &last = d.frames.back();
        long end = last.offset + last.frame_bytes;
        if (last.offset >= 0 && end != (long)n) {
            std::ostringstream m;
            m << "decoded frames end at byte " << end << " of " << n;
            d.errors.push_back(m.str());
        }
    } else if (d.frames.empty() && n > 0 && d.errors.empty()) {
        d.errors.push_back("no frame decoded");
    }
    mpg123_delete(mh);
    return d;
}

}  // namespace

Decoded decode(const uint8_t *data, size_t n) { return decode_with(data, n, false); }
Decoded decode_gapless(const uint8_t *data, size_t n) { return decode_with(data, n, true); }

}  // namespace mp3test
