// A TS segment of arbitrary bytes through the HLS reader's unit reading, AAC frame splitting and
// delivery.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/log/log.h"
#include "playback/hls/hlsplayer.h"

namespace {

// Discards what the player delivers; the constant 0 tells it that the audio queue is empty.
class NullSink : public IDFlvReaderSink {
public:
    void OnInit(int, unsigned short, unsigned short, unsigned short, unsigned short, unsigned int,
                const std::list<CDocumentInfo*>*, FlvSoundType, FlvVideoCodec) override {}
    void OnPackage(const std::list<CFlvData>&) override {}
    void OnStop(unsigned int) override {}
    void OnDocIndex(const CDocumentPageInfo*, unsigned int) override {}
    int OnGetAudioQueueLen() override { return 0; }
};

}  // namespace

// Drives the player's parsing steps by hand through its internal members, without starting
// playback.
class CHlsPlayerTestPeer {
public:
    static void Run(const std::string& bytes) {
        // Declared before the player that is given its address, so it is destroyed last.
        NullSink sink;
        CHlsPlayer p(&sink, {"http://127.0.0.1:9/"}, "record.xml", "hls/v.m3u8", "",
                     "/nonexistent/", 300000, 0, 0, 0, "");
        p.m_ps = 2;
        // twice: the second reading starts with what the first held back
        p.GetAllTags(bytes, nullptr, 1, 1, 1);
        p.GetAllTags(bytes, nullptr, 1, 1, 1);
        // Tags are handled only while some are queued, and four rounds at most keep one input
        // short.
        for (int i = 0; i < 4 && !p.m_tags.empty(); ++i) p.HandleTsData();
        std::list<CSmartPointer<CTsTag>> frames;
        // Splits the raw bytes directly, so the frame splitting sees arbitrary data even when the
        // segment reading yields no audio.
        CHlsPlayer::GetAudioPackage(bytes, 0, 9000, frames);
    }
};

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CHlsPlayerTestPeer::Run(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
