// What the example hosts write: JSON text, quantiles of their timings, PNG pictures of I420 frames,
// whole files read back, and the output formats of the audio types. Header-only; any thread.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hostfiles {

// The q quantile of the values (nearest rank), 0 for none.
inline long long Percentile(std::vector<long long> v, double q) {
    if (v.empty())
        return 0;
    // `v` is the caller's list by value, so sorting it leaves the caller's order alone.
    std::sort(v.begin(), v.end());
    // The product is cut down to an index: 10 values with q 0.5 give index 5, the sixth smallest.
    // With q 1.0 it would be 10, one past the end, so it is capped at 9.
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// The output formats of the audio types, as the library defines them.
inline void AudioFormat(int type, int& channels, int& rate) {
    static const int kTable[8][2] = {{1, 16000}, {1, 32000}, {1, 44000}, {1, 48000},
                                     {2, 16000}, {2, 32000}, {2, 44000}, {2, 48000}};
    // Any type outside 1 to 7 falls back to row 0, mono at 16000.
    const int i = type >= 1 && type <= 7 ? type : 0;
    channels = kTable[i][0];
    rate = kTable[i][1];
}

inline std::string JsonText(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up (UTF-8) don't compare as negative and get escaped as
    // control characters; they pass through unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

inline void Put32(std::string& s, uint32_t v) {
    // Highest byte first, as PNG wants its integers: 640 is written as 00 00 02 80.
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (i * 8)) & 0xFF);
}

// Appends one chunk: the length counts `data` alone, while the CRC covers the four type letters as
// well.
inline void PngChunk(std::string& png, const char* type, const std::string& data) {
    Put32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    Put32(png, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// An 8-bit RGB PNG of an I420 picture (BT.601, limited range).
inline bool WritePng(const std::string& path, const uint8_t* i420, int w, int h) {
    std::string raw;
    raw.reserve(static_cast<size_t>(h) * (w * 3 + 1));
    const uint8_t* yp = i420;
    // The planes follow each other without row padding, and w and h are expected to be even: for
    // 4x2, U starts at byte 8 and V at byte 10.
    const uint8_t* up = i420 + w * h;
    const uint8_t* vp = up + (w / 2) * (h / 2);
    auto clip = [](int v) { return static_cast<char>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    for (int y = 0; y < h; ++y) {
        // Each PNG row opens with its filter type; 0 means unfiltered.
        raw += '\0';
        for (int x = 0; x < w; ++x) {
            const int c = yp[y * w + x] - 16, d = up[(y / 2) * (w / 2) + x / 2] - 128,
                      e = vp[(y / 2) * (w / 2) + x / 2] - 128;
            // Fixed point with 8 fraction bits, 128 rounding to nearest: white (Y 235, neutral
            // chroma) gives (298 * 219 + 128) >> 8 = 255.
            raw += clip((298 * c + 409 * e + 128) >> 8);
            raw += clip((298 * c - 100 * d - 208 * e + 128) >> 8);
            raw += clip((298 * c + 516 * d + 128) >> 8);
        }
    }
    uLongf packedLen = compressBound(raw.size());
    std::string packed(packedLen, '\0');
    // `packedLen` goes in as the buffer's capacity and comes back as the bytes used, hence the
    // resize below.
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedLen,
                  reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6) != Z_OK)
        return false;
    packed.resize(packedLen);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    Put32(ihdr, static_cast<uint32_t>(w));
    Put32(ihdr, static_cast<uint32_t>(h));
    // The explicit length keeps the zero bytes, which would otherwise end the string.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", packed);
    PngChunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
    return true;
}

// The 44-byte header of a 16-bit PCM WAV file holding `pcmBytes` bytes.
inline std::string WavHeader(int channels, int rate, long long pcmBytes) {
    std::string h = "RIFF";
    auto le32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto le16 = [&h](uint16_t v) {
        h += static_cast<char>(v & 0xFF);
        h += static_cast<char>(v >> 8);
    };
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the PCM.
    le32(static_cast<uint32_t>(36 + pcmBytes));
    h += "WAVEfmt ";
    le32(16);
    le16(1);
    le16(static_cast<uint16_t>(channels));
    le32(static_cast<uint32_t>(rate));
    le32(static_cast<uint32_t>(rate * channels * 2));
    le16(static_cast<uint16_t>(channels * 2));
    le16(16);
    h += "data";
    le32(static_cast<uint32_t>(pcmBytes));
    return h;
}

// Binary mode keeps the bytes as stored; a file that can't be opened yields an empty string.
inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace hostfiles
