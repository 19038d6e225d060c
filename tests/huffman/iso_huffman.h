// Test helpers: the Huffman tables read straight from the text copy of the
// standard's tables (independent of the generated sources), a bit reader and
// a decoder built on them, and a pool that collects written bits.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/context.h"
#include "bitstream/bitstream.h"

namespace iso {

// A code word, right-aligned. The length is needed because leading zeros count: 001 and 1 have the
// same value but are different words.
struct Code {
    int len = 0;
    uint32_t code = 0;
};

struct Tables {
    // Set only for tables the text file lists; the arrays are indexed by table number.
    bool present[32] = {};
    int dim[32] = {};
    int linbits[32] = {};
    Code pair[32][16][16];
    Code count1[2][16];  // [0] table A, [1] table B
    // (len << 24 | code) -> index x * 16 + y, or the count1 index.
    std::unordered_map<uint32_t, int> lookup[32];
    std::unordered_map<uint32_t, int> lookup1[2];
};

// Parses the file on the first call and returns the same object afterwards. Throws if the file
// cannot be opened or a pair code's length disagrees with its digits.
inline const Tables &tables() {
    static std::unique_ptr<Tables> t;
    if (t) return *t;
    t = std::make_unique<Tables>();
    std::ifstream in(std::string(MP3_SOURCE_DIR) + "/data/iso-tables/huffman.txt");
    if (!in) throw std::runtime_error("cannot open huffman.txt");
    std::string line;
    // Loads the next line that is neither empty nor a # comment into the given stream, or returns
    // false at the end of the file. The clear() is required because reading a line to its end
    // leaves the stream's eof flag set, which would make later extractions fail.
    auto next = [&](std::istringstream &ss) {
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            ss.clear();
            ss.str(line);
            return true;
        }
        return false;
    };
    std::istringstream ss;
    while (next(ss)) {
        std::string kind;
        ss >> kind;
        if (kind == "table") {
            int tn, xl, yl, lb;
            std::string k1, k2, k3, what;
            int arg;
            // The k fields are keywords that are read and dropped. The meaning of arg depends on
            // what: a source table number for codes_of, otherwise the number of rows that follow.
            ss >> tn >> k1 >> xl >> k2 >> yl >> k3 >> lb >> what >> arg;
            t->present[tn] = true;
            t->dim[tn] = xl;
            t->linbits[tn] = lb;
            // The source table must come earlier in the file, since its codes are copied as they
            // stand now. Only the codes are shared; linbits stays the table's own.
            if (what == "codes_of") {
                for (int x = 0; x < 16; x++)
                    for (int y = 0; y < 16; y++) t->pair[tn][x][y] = t->pair[arg][x][y];
            } else {
                for (int k = 0; k < arg; k++) {
                    std::istringstream row;
                    next(row);
                    int x, y, len;
                    std::string code;
                    row >> x >> y >> len >> code;
                    t->pair[tn][x][y] = {len, (uint32_t)std::stoul(code, nullptr, 2)};
                    if ((int)code.size() != len) throw std::runtime_error("bad code length");
                }
            }
            // Runs for copied tables too, so each listed table gets its own lookup. Keys hold the
            // length above bit 24, which limits code words to 24 bits.
            for (int x = 0; x < xl; x++)
                for (int y = 0; y < xl; y++) {
                    const Code &c = t->pair[tn][x][y];
                    t->lookup[tn][((uint32_t)c.len << 24) | c.code] = 16 * x + y;
                }
        } else if (kind == "count1") {
            std::string which;
            ss >> which;
            int tab = which == "A" ? 0 : 1;
            for (int k = 0; k < 16; k++) {
                std::istringstream row;
                next(row);
                int v, w, x, y, len;
                std::string code;
                row >> v >> w >> x >> y >> len >> code;
                // v is the top bit of the index, so (1, 0, 1, 1) is stored at 11.
                t->count1[tab][8 * v + 4 * w + 2 * x + y] = {len, (uint32_t)std::stoul(code, nullptr, 2)};
                t->lookup1[tab][((uint32_t)len << 24) | (uint32_t)std::stoul(code, nullptr, 2)] =
                    8 * v + 4 * w + 2 * x + y;
            }
        }
    }
    return *t;
}

// Largest magnitude a table codes.
inline int capacity(int t) {
    const Tables &T = tables();
    if (t == 0) return 0;
    if (t < 16) return T.dim[t] - 1;
    // The linbits field adds 0 to 2^linbits - 1 on top of 15; with 13 linbits the limit is 15 +
    // 8191 = 8206.
    return 15 + (1 << T.linbits[t]) - 1;
}

// Bits of a pair in table t: code, linbits, signs.
inline int pair_bits(int t, int x, int y) {
    const Tables &T = tables();
    if (t == 0) return 0;
    int lb = T.linbits[t];
    // From table 16 on, values of 15 and above share row or column 15, and the linbits carry the
    // rest.
    int cx = x < 15 || t < 16 ? x : 15, cy = y < 15 || t < 16 ? y : 15;
    int bits = T.pair[t][cx][cy].len + (x != 0) + (y != 0);
    // Exactly 15 also pays for the field, which then holds 0. For (20, 30) in table 23 this adds 2
    // * 13 bits to the code and two signs.
    if (t >= 16) bits += lb * ((x >= 15) + (y >= 15));
    return bits;
}

// The values must be 0 or 1, so that their sum is the number of sign bits.
inline int quad_bits(int tab, int v, int w, int x, int y) {
    return tables().count1[tab][8 * v + 4 * w + 2 * x + y].len + v + w + x + y;
}

// Holds one bit per vector element and a read position that both get and decode advance.
struct BitReader {
    std::vector<uint8_t> bits;
    size_t pos = 0;
    // The first bit read becomes the most significant: 1, 0, 1 gives 5. A count of 0 returns 0 and
    // consumes nothing.
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            if (pos >= bits.size()) throw std::runtime_error("read past the end");
            v = (v << 1) | bits[pos++];
        }
        return v;
    }
    // Grows the word bit by bit and stops at the first match, which is right because no code word
    // is a prefix of another. Having the length in the key keeps 1 and 001 apart.
    int decode(const std::unordered_map<uint32_t, int> &lk) {
        uint32_t code = 0;
        for (int len = 1; len <= 24; len++) {
            code = (code << 1) | get(1);
            auto it = lk.find(((uint32_t)len << 24) | code);
            if (it != lk.end()) return it->second;
        }
        throw std::runtime_error("no code word matches");
    }
};

// Reads one pair of table t as a decoder does; sign codes 0 negative, 2 otherwise.
inline void read_pair(BitReader &r, int t, int *x, int *y, int *sx, int *sy) {
    const Tables &T = tables();
    int idx = r.decode(T.lookup[t]);
    int v[2] = {idx / 16, idx % 16}, s[2] = {2, 2};
    for (int i = 0; i < 2; i++) {
        // The order matters: after the code word come the linbits and sign of x, then those of y.
        // A field of 5 turns 15 into 20, and the sign is read only for nonzero values.
        if (T.linbits[t] > 0 && v[i] == 15) v[i] += (int)r.get(T.linbits[t]);
        if (v[i] != 0) s[i] = r.get(1) ? 0 : 2;
    }
    *x = v[0];
    *y = v[1];
    *sx = s[0];
    *sy = s[1];
}

// Reads one count1 quadruple of table tab (0 A, 1 B); zeros get sign code 1.
inline void read_quad(BitReader &r, int tab, int v[4], int s[4]) {
    int idx = r.decode(tables().lookup1[tab]);
    for (int i = 0; i < 4; i++) {
        v[i] = (idx >> (3 - i)) & 1;
        s[i] = v[i] ? (r.get(1) ? 0 : 2) : 1;
    }
}

// A frame state and pool that take bits without ever delivering.
struct Sink {
    FrameState fs{};
    BitPool bp{};
    Sink() { reset(); }
    void reset() {
        fs = FrameState{};
        fs.header_written = 1;
        bit_open(&bp);
        // Set after bit_open, so that opening the pool cannot replace it.
        bp.frame_stop = 1 << 30;
    }
    // With byte_pos 5 and bits_left 3 this is 40 + 5 = 45 bits.
    int32_t written() const { return bp.byte_pos * 8 + (8 - bp.bits_left); }
    // Bits written so far, first bit first.
    std::vector<uint8_t> bits() const {
        std::vector<uint8_t> out;
        int32_t full_words = bp.byte_pos / 4;
        for (int32_t i = 0; i < full_words; i++)
            for (int b = 31; b >= 0; b--) out.push_back((bp.pool[i] >> b) & 1);
        // The unfinished word keeps its bits at the low end. With byte_pos 5 and bits_left 3, one
        // word is full and the low 13 bits of the next are valid.
        int32_t m = 8 * (bp.byte_pos % 4) + (8 - bp.bits_left);
        uint32_t w = m > 0 ? bp.pool[full_words] : 0;
        for (int b = m - 1; b >= 0; b--) out.push_back((w >> b) & 1);
        return out;
    }
    // The reader gets a copy of the bits, so later writes or a reset do not affect it.
    BitReader reader() const { return BitReader{bits(), 0}; }
};

}  // namespace iso
