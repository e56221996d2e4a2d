// What the example hosts write: JSON lines (cJSON), PNG pictures of I420 frames (libpng), WAV
// files, quantiles of their timings, whole files read back, and the output formats of the audio
// types; what a failed play wrote is removed. Header-only; one thread at a time.
#pragma once

#include <cJSON.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hostoutput {

// The q quantile of the values (nearest rank), 0 for none.
inline long long Percentile(std::vector<long long> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// The output formats of the audio types, as the library defines them.
inline void AudioFormat(int type, int& channels, int& rate) {
    static const int kTable[8][2] = {{1, 16000}, {1, 32000}, {1, 44000}, {1, 48000},
                                     {2, 16000}, {2, 32000}, {2, 44000}, {2, 48000}};
    const int i = type >= 1 && type <= 7 ? type : 0;
    channels = kTable[i][0];
    rate = kTable[i][1];
}

// A JSON object built field by field, in order (cJSON); Text() is it on one line.
class JsonLine {
public:
    JsonLine() : m_item(cJSON_CreateObject()) {}
    ~JsonLine() { cJSON_Delete(m_item); }
    JsonLine(JsonLine&& other) noexcept : m_item(other.m_item) { other.m_item = nullptr; }
    JsonLine(const JsonLine&) = delete;
    JsonLine& operator=(const JsonLine&) = delete;

    JsonLine& Str(const char* key, const std::string& value) {
        return Add(key, cJSON_CreateString(value.c_str()));
    }
    JsonLine& Num(const char* key, double value) { return Add(key, cJSON_CreateNumber(value)); }
    JsonLine& Bool(const char* key, bool value) { return Add(key, cJSON_CreateBool(value)); }
    // An array of copies of the objects.
    JsonLine& List(const char* key, const std::vector<JsonLine>& values) {
        cJSON* list = cJSON_CreateArray();
        for (const JsonLine& v : values)
            if (v.m_item)
                cJSON_AddItemToArray(list, cJSON_Duplicate(v.m_item, true));
        return Add(key, list);
    }
    // Copies of every field of `other`, after this object's own.
    JsonLine& Append(const JsonLine& other) {
        for (const cJSON* field = other.m_item ? other.m_item->child : nullptr; field;
             field = field->next)
            Add(nullptr, cJSON_Duplicate(field, true));
        return *this;
    }
    std::string Text() const {
        char* text = m_item ? cJSON_PrintUnformatted(m_item) : nullptr;
        std::string out = text ? text : "{}";
        cJSON_free(text);
        return out;
    }

private:
    // A null key keeps the item's own (a field moved from another object).
    JsonLine& Add(const char* key, cJSON* item) {
        if (m_item && item) {
            if (key)
                cJSON_AddItemToObject(m_item, key, item);
            else
                cJSON_AddItemToArray(m_item, item);  // an object's fields are its children too
        } else {
            cJSON_Delete(item);
        }
        return *this;
    }
    cJSON* m_item;
};

// An 8-bit RGB PNG of h rows through libpng, each row made by row(y, rgb) into w * 3 bytes.
template <class Row>
bool WriteRgbPng(const std::string& path, int w, int h, Row row) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    std::vector<png_byte> rgb(static_cast<size_t>(w) * 3);
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < h; ++y) {
            row(y, rgb.data());
            png_write_row(png, rgb.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0 && ok;
}

// An 8-bit RGB PNG of an I420 picture (BT.601, limited range).
inline bool WritePng(const std::string& path, const uint8_t* i420, int w, int h) {
    const uint8_t* yp = i420;
    const uint8_t* up = i420 + w * h;
    const uint8_t* vp = up + (w / 2) * (h / 2);
    auto clip = [](int v) { return static_cast<png_byte>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    return WriteRgbPng(path, w, h, [&](int y, png_byte* rgb) {
        for (int x = 0; x < w; ++x) {
            const int c = yp[y * w + x] - 16, d = up[(y / 2) * (w / 2) + x / 2] - 128,
                      e = vp[(y / 2) * (w / 2) + x / 2] - 128;
            rgb[x * 3] = clip((298 * c + 409 * e + 128) >> 8);
            rgb[x * 3 + 1] = clip((298 * c - 100 * d - 208 * e + 128) >> 8);
            rgb[x * 3 + 2] = clip((298 * c + 516 * d + 128) >> 8);
        }
    });
}

// The size of WavHeader's header: where a WAV file's PCM starts.
constexpr long kWavHeaderBytes = 44;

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

// A WAV file opened with `mode`, room for its header written; CloseWav writes the header once
// the PCM's size is known. Null when it cannot be opened.
inline FILE* OpenWav(const std::string& path, const char* mode) {
    FILE* f = fopen(path.c_str(), mode);
    if (f)
        fwrite(std::string(kWavHeaderBytes, '\0').data(), 1, kWavHeaderBytes, f);
    return f;
}

// Writes the header of an OpenWav file holding `pcmBytes` and closes it; `wav` is null after.
inline void CloseWav(FILE*& wav, int channels, int rate, long long pcmBytes) {
    if (!wav)
        return;
    const std::string h = WavHeader(channels, rate, pcmBytes);
    fseek(wav, 0, SEEK_SET);
    fwrite(h.data(), 1, h.size(), wav);
    fclose(wav);
    wav = nullptr;
}

// Removes what a play writes into `out`: the events, the audio, and the picture and page folders
// when they are empty.
inline void RemovePlayFiles(const std::string& out) {
    unlink((out + "/events.jsonl").c_str());
    unlink((out + "/audio.wav").c_str());
    rmdir((out + "/frames").c_str());
    rmdir((out + "/pages").c_str());
}

inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace hostoutput
