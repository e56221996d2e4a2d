// Test peers of the player engine: a host sink that records every event, a reader the engine
// drives in place of the recording reader, and the records of a real FLV file. Test thread only.
#pragma once

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "media/adtsheader.h"
#include "media/flvreader.h"
#include "media/ucflvtag.h"
#include "playback/engine/offlineplay.h"
#include "playback/index/xmlreader.h"
#include "playback/reader/dflvreader.h"
#include "support/fixtures.h"

namespace mxtest {

// The meaning of `a` and `b` depends on the event: width and height for sizes and pages, the byte
// count in `a` for video, the step for an animation, 1 or 0 for buffering.
struct Event {
    std::string name;
    uint32_t time = 0;
    std::string text;  // bytes, XML or path
    uint32_t a = 0, b = 0;
};

// Callbacks other than audio append to one list, so a test can check their order across kinds.
class RecordingSink : public IOfflinePlayerSink {
public:
    void OnInit(int nResult, bool bHaveVideo, unsigned int dwTotalLength,
                const CDocumentPageInfo* pInfo, int ndocnum, bool bDocBySWF) override {
        // Results pile up, so a second OnInit shows; the fields below keep just the latest call.
        initResult.push_back(nResult);
        haveVideo = bHaveVideo;
        total = dwTotalLength;
        docNum = ndocnum;
        docBySWF = bDocBySWF;
        indexGiven = pInfo != nullptr;
        Add("init", 0, "", static_cast<uint32_t>(nResult), 0);
    }
    void OnAudio(unsigned int t, const unsigned char* data, unsigned int len,
                 unsigned short) override {
        // Audio is joined into one buffer and adds no event, so its order relative to other
        // callbacks is not recorded.
        pcm.append(reinterpret_cast<const char*>(data), len);
        ++audioCalls;
        lastAudio = t;
    }
    void OnVideo(unsigned int t, const unsigned char* data, unsigned int len) override {
        Add("video", t, std::string(reinterpret_cast<const char*>(data), len), len, 0);
    }
    void OnVideoParam(unsigned int t, unsigned int h, unsigned int w, bool real) override {
        // The callback passes height before width; the event stores width in `a` and height in
        // `b`.
        Add(real ? "size-real" : "size", t, "", w, h);
    }
    void OnPage(unsigned int, const unsigned char*, unsigned int, unsigned int,
                unsigned int) override {
        // The overload without animation gets its own name, so a test can tell which of the two
        // the engine called.
        Add("page-noanim", 0, "", 0, 0);
    }
    void OnPage(unsigned int t, const unsigned char* data, unsigned int len, unsigned int w,
                unsigned int h, const std::string& anim) override {
        Add("page", t, std::string(reinterpret_cast<const char*>(data), len), w, h);
        // Grows in step with the "page" events: entry i belongs to the i-th of them.
        animations.push_back(anim);
    }
    void OnAnimation(unsigned int step) override { Add("animation", 0, "", step, 0); }
    // `xml` must not be null, because a std::string is built from it. The same holds for the chat
    // text below.
    void OnAnnotaion(unsigned int t, const char* xml) override { Add("annotation", t, xml, 0, 0); }
    void OnChat(const char* text) override { Add("chat", 0, text, 0, 0); }
    void OnSeek(unsigned int t) override { Add("seek", t, "", 0, 0); }
    void OnBuffer(bool b) override { Add("buffer", 0, "", b ? 1 : 0, 0); }
    void OnStop() override {
        ++stops;
        Add("stop", 0, "", 0, 0);
    }
    void OnDocIndex(const CDocumentPageInfo*, int n) override {
        Add("docindex", 0, "", static_cast<uint32_t>(n), 0);
    }
    int OnGetAudioQueueLen() override { return 0; }

    // The pointers lead into `events`, and a later callback may reallocate that vector. Use them
    // before the engine runs again.
    std::vector<const Event*> Named(const std::string& name) const {
        std::vector<const Event*> out;
        for (const Event& e : events)
            if (e.name == name)
                out.push_back(&e);
        return out;
    }
    size_t Count(const std::string& name) const { return Named(name).size(); }

    std::vector<Event> events;
    std::vector<int> initResult;
    std::vector<std::string> animations;
    std::string pcm;
    size_t audioCalls = 0;
    uint32_t lastAudio = 0;
    int stops = 0;
    bool haveVideo = false, docBySWF = false, indexGiven = false;
    unsigned int total = 0;
    int docNum = 0;

private:
    void Add(const char* name, uint32_t t, const std::string& text, uint32_t a, uint32_t b) {
        events.push_back(Event{name, t, text, a, b});
    }
};

// Stands in for the recording reader: records what the engine asks, answers from its fields.
class FakeReader : public IDFlvReader {
public:
    uint32_t Init(unsigned int, unsigned char, unsigned char) override { return 0; }
    uint32_t Start(unsigned int, unsigned char bAdts, unsigned char) override {
        ++starts;
        adts = bAdts;
        return 0;
    }
    uint32_t Pause(unsigned char b) override {
        // Keeps each call's argument in order, 1 for a pause and 0 for a resume, so repeated calls
        // show up.
        pauses.push_back(b);
        return 0;
    }
    uint32_t Stop() override {
        ++stopped;
        return 0;
    }
    uint32_t Skip(unsigned int, unsigned int&) override { return 0; }
    uint32_t QueryTimestamp(unsigned int, unsigned int&, unsigned int&) override { return 0; }
    uint32_t QueryDocumentXML(std::string&, unsigned char) override { return 0; }
    uint32_t SkipByGetGroupVideo(unsigned int t, unsigned int& real,
                                 std::list<CFlvData>& frames) override {
        // Each seek lands exactly on the time asked for and hands out a copy of `seekFrames`, so
        // the same frames serve later seeks until the test changes them.
        real = t;
        frames = seekFrames;
        return 0;
    }
    uint32_t GetPageAnnoByTimeStamp(unsigned int, std::list<CFlvData>& records) override {
        records = seekRecords;
        return 0;
    }
    uint32_t GetPageTimestampIndex(const CDocumentPageInfo*& pInfo, unsigned int& count) override {
        // The caller gets a pointer into this object, valid until Destroy. The single entry is
        // zeroed unless the test fills it.
        pInfo = &index;
        count = 1;
        return 0;
    }
    uint32_t Speed(float f) override {
        speeds.push_back(f);
        return 0;
    }
    // The engine plays by the header of the index its reader parsed, as with the real reader.
    const CXmlReader* GetIndex() const override { return &parsed; }

    // The reader made most recently, through which a test reaches the one the engine created. It
    // does not own it; Destroy deletes the object.
    static FakeReader* last;
    // Takes its arguments in the same order as CreateDFlvReader. Unlike that function, it returns
    // a reader even for a path that does not exist.
    static IDFlvReader* Make(IDFlvReaderSink* sink, const std::string& path, const std::string&,
                             unsigned char, unsigned int, unsigned char, unsigned char,
                             const std::string&, unsigned char, const std::string&) {
        last = new FakeReader();
        last->sink = sink;
        last->parsed.Parse(path, 0, 0, 0);
        return last;
    }
    static int Destroy(IDFlvReader* reader) {
        // Clears `last` just when it points to this reader, so destroying an older one after a new
        // Make keeps the newer reachable.
        if (reader == last)
            last = nullptr;
        delete reader;
        return 0;
    }

    // Lets a test play the reader's part and call the engine back.
    IDFlvReaderSink* sink = nullptr;
    CXmlReader parsed;
    int starts = 0, stopped = 0;
    unsigned char adts = 0;
    std::vector<unsigned char> pauses;
    std::vector<float> speeds;
    std::list<CFlvData> seekFrames, seekRecords;
    CDocumentPageInfo index{};
};
// Inline, so that several test files can include this header and still share one definition.
inline FakeReader* FakeReader::last = nullptr;

inline CFlvData Record(uint32_t t, TagType type, const std::string& bytes) {
    CFlvData record;
    record.m_dwTimeStamp = t;
    record.m_type = type;
    record.SetPayload(bytes);
    return record;
}

// The records a reader would deliver for an FLV file: AVC configuration, frames in FLV form and
// AAC frames with ADTS headers.
inline std::list<CFlvData> FlvRecords(const std::string& path) {
    std::list<CFlvData> out;
    CFlvReader reader;
    CUCFlvHeader header(1, 1);
    // A file that cannot be opened or has no readable header gives an empty list, so callers
    // should check for that.
    if (reader.Init(path, 1, 0, 1) != 0 || reader.ReadHeader(header) != 0)
        return out;
    std::string aacConfig;
    CUCFlvTag* tag = nullptr;
    while (reader.GetNextTag(tag) == 0 && tag) {
        // The bytes are copied out because the tag is released before they are used. Releasing it
        // here also covers the `continue` below.
        const std::string data = tag->m_data ? tag->m_data->FlattenPackage() : std::string();
        const uint32_t t = tag->GetTimeStampAll();
        const uint32_t kind = tag->m_tagType;
        tag->ReleaseReference();
        tag = nullptr;
        if (data.size() < 2)
            continue;
        const uint8_t first = static_cast<uint8_t>(data[0]), packet = static_cast<uint8_t>(data[1]);
        // In FLV the upper four bits of the first audio byte name the codec, 10 being AAC: 0xAF >>
        // 4 is 10. Packet type 0 carries the decoder configuration, other packets a raw frame.
        if (kind == 8 && (first >> 4) == 10) {
            if (packet == 0) {
                // Has to come before the first frame, since each ADTS header is derived from it.
                aacConfig = data.substr(2);
            } else {
                unsigned char adts[7];
                int adtsLen = sizeof(adts);
                // The length passed is that of the AAC data alone, without the two FLV bytes in
                // front.
                GetAdtsFromDecInfo(
                    adts, &adtsLen, reinterpret_cast<const unsigned char*>(aacConfig.data()),
                    static_cast<int>(aacConfig.size()), static_cast<unsigned>(data.size() - 2));
                out.push_back(Record(
                    t, TagType(8), std::string(reinterpret_cast<char*>(adts), 7) + data.substr(2)));
            }
        } else if (kind == 9 && (first & 0x0F) == 7 && data.size() > 5) {
            // Five bytes precede the AVC data: frame type and codec, packet type, and a three-byte
            // composition time, which is dropped here. With 0x17 as the first byte, codec 7 passes
            // the test above and frame type 1 marks a key frame.
            if (packet == 0)
                out.push_back(Record(t, TAG_AVC_CONFIG, data.substr(5)));
            else if (packet == 1)
                out.push_back(
                    Record(t, (first >> 4) == 1 ? TAG_VIDEO_KEY : TAG_VIDEO_INTER, data.substr(5)));
        }
    }
    return out;
}

// A 2 s FLV: 160x120 H.264 at 10 fps, key frames every 10, and AAC stereo at 44100 Hz.
inline std::string SmallAvFlv() {
    // Equal key frame limits with scene cuts off put key frames at frames 0 and 10 of 20. Baseline
    // has no B-frames, so frames are stored in the order they are shown.
    return MakeFixture(
        "engine-small-av.flv",
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=10:duration=2 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -c:v libx264 -profile:v "
        "baseline "
        "-pix_fmt yuv420p -g 10 -keyint_min 10 -x264-params scenecut=0:threads=1 -c:a aac -ac 2 "
        "-b:a 64k -fflags +bitexact -threads 1 -t 2 -f flv \"$OUT\"");
}

}  // namespace mxtest
