// Helpers of the local playback tests: record snapshots, a recording sink, a plain FLV walk
// (the oracle for tag times, positions and bytes) and the generated fixtures. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "playback/index/flvdata.h"
#include "playback/reader/dflvreader.h"
#include "playback/reader/localplayback.h"
#include "support/fixtures.h"
#include "support/recordings.h"

namespace pbtest {

// What a test looks at in a record.
struct Rec {
    uint32_t time = 0;
    uint32_t type = 0;
    uint16_t source = 0;
    int kind = -1;  // data item kind, -1 for media
    uint32_t id = 0;
    uint32_t handle = 0;  // page blocks: the document id
    std::string info;
    std::string payload;

    bool IsMedia() const { return kind < 0 && type != TAG_AVC_CONFIG; }
    bool IsBlock() const { return kind == DATA_PAGE_BLOCK; }
};

inline Rec Snap(const CFlvData& r, bool withPayload = true) {
    Rec s;
    s.time = r.m_dwTimeStamp;
    s.type = static_cast<uint32_t>(r.m_type);
    s.source = r.m_wSource;
    if (r.m_pDataInfo) {
        s.kind = r.m_pDataInfo->m_nDataType;
        s.id = r.m_pDataInfo->m_dwID;
        s.info = r.m_pDataInfo->m_strInfo;
        if (s.kind == DATA_PAGE_BLOCK)
            s.handle = static_cast<const CPageBlockDataInfo*>(r.m_pDataInfo)->m_dwFileHandle;
    }
    if (withPayload)
        s.payload = r.GetPayload();
    return s;
}

inline std::vector<Rec> Snap(const std::list<CFlvData>& list, bool withPayload = true) {
    std::vector<Rec> out;
    for (const CFlvData& r : list) out.push_back(Snap(r, withPayload));
    return out;
}

// The whole stream of a source from where it stands.
inline std::vector<Rec> Drain(CLocalPlayback& source, RvResult* end = nullptr) {
    std::vector<Rec> out;
    for (;;) {
        CFlvData r;
        RvResult rv = source.GetNextDataPackage(r);
        if (RV_FAILED(rv)) {
            if (end)
                *end = rv;
            return out;
        }
        out.push_back(Snap(r));
    }
}

class RecordingSink : public IDFlvReaderSink {
public:
    void OnInit(int nResult, unsigned short audioNum, unsigned short videoNum, unsigned short width,
                unsigned short height, unsigned int total, const std::list<CDocumentInfo*>* docs,
                FlvSoundType sound, FlvVideoCodec video) override {
        ++inits;
        result = nResult;
        audio = audioNum;
        this->video = videoNum;
        w = width;
        h = height;
        duration = total;
        docCount = docs ? static_cast<int>(docs->size()) : -1;
        soundType = static_cast<uint32_t>(sound);
        videoCodec = static_cast<uint32_t>(video);
    }
    // Payloads are left out: the pacing tests look at times and kinds of thousands of records.
    void OnPackage(const std::list<CFlvData>& records) override {
        batches.push_back(Snap(records, false));
    }
    void OnStop(unsigned int played) override {
        ++stops;
        stopTime = played;
    }
    void OnDocIndex(const CDocumentPageInfo*, unsigned int) override {}
    int OnGetAudioQueueLen() override { return 0; }

    // Every record delivered so far, page blocks left out.
    std::vector<Rec> Stream() const {
        std::vector<Rec> out;
        for (const auto& b : batches)
            for (const Rec& r : b)
                if (!r.IsBlock())
                    out.push_back(r);
        return out;
    }

    int inits = 0, result = -1, docCount = -1, stops = 0;
    unsigned audio = 0, video = 0, w = 0, h = 0, duration = 0, stopTime = 0;
    uint32_t soundType = 0, videoCodec = 0;
    std::vector<std::vector<Rec>> batches;
};

struct FlvTag {
    uint8_t type;
    uint32_t time;
    uint32_t pos;
    std::string data;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tags of a plain FLV file (header length from the file).
inline std::vector<FlvTag> WalkFlv(const std::string& path, uint32_t extraHeader = 0) {
    const std::string raw = ReadFile(path);
    std::vector<FlvTag> tags;
    if (raw.size() < 13)
        return tags;
    auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(raw[i])); };
    size_t pos = ((u8(5) << 24) | (u8(6) << 16) | (u8(7) << 8) | u8(8)) + 4 + extraHeader;
    while (pos + 15 <= raw.size()) {
        const uint32_t size = (u8(pos + 1) << 16) | (u8(pos + 2) << 8) | u8(pos + 3);
        const uint32_t ts =
            (u8(pos + 4) << 16) | (u8(pos + 5) << 8) | u8(pos + 6) | (u8(pos + 7) << 24);
        if (pos + 15 + size > raw.size())
            break;
        tags.push_back(FlvTag{static_cast<uint8_t>(raw[pos]), ts, static_cast<uint32_t>(pos),
                              raw.substr(pos + 11, size)});
        pos += 15 + size;
    }
    return tags;
}

inline bool IsVideoKey(const FlvTag& t) {
    return t.type == 9 && (static_cast<uint8_t>(t.data[0]) >> 4) == 1 && t.data[1] == 1;
}

// One of the fixtures of tools/make_playback_fixtures.py ("" when it failed).
inline std::string PlaybackFixture(const std::string& kind, const std::string& source = "") {
    const std::string script = std::string(MORVEX_SOURCE_DIR) + "/tools/make_playback_fixtures.py";
    const std::string text = ReadFile(script);
    const std::string name =
        "playback-" + kind + (source.empty() ? "" : "-" + source) + "-" +
        std::to_string(std::hash<std::string>()(text + mxtest::RecordingsDir()) % 1000000007);
    std::string cmd = "/usr/bin/python3 '" + script + "' " + kind + " \"$OUT\"";
    if (!source.empty())
        cmd += " '" + mxtest::RecordingDir(source) + "'";
    return mxtest::MakeFixture(name, cmd);
}

inline std::string IndexOf(const std::string& dir) {
    return dir + "/record.xml";
}

}  // namespace pbtest
