// The recording player as the host drives it (IOfflinePlayer), the events it reports
// (IOfflinePlayerSink), the page index it hands over, and the settings given to the entry points.
// Host thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Size of the name and title fields of the page index.
constexpr size_t kPageIndexTextSize = 1024;

// One page of the page index.
struct CPageTimeInfo {
    uint32_t m_dwTimeStamp;
    char m_szTitle[kPageIndexTextSize];
};

// One entry of the page index given to the host: a document with one page.
struct CDocumentPageInfo {
    char m_szDocName[kPageIndexTextSize];
    int m_nDocType;
    uint32_t m_dwDocID;
    int m_nPageNum;
    CPageTimeInfo* m_pPages;
};

// Output picture format of the H.264 decoder (0 to 5); 255 hands the frames on undecoded.
typedef int VideoRawType;
constexpr VideoRawType kVideoRawPassThrough = 255;

// Output channels and rate of decoded audio; see AudioOutputFormat.
typedef int AudioSampleSizeType;

// Kind of service; handed on unchanged.
typedef int ServiceType;

class IOfflinePlayerSink;

class IOfflinePlayer {
public:
    // An index 0 to 8 into the speed factors 1.0 ... 4.0; 9 and above are refused.
    typedef int SpeedValue;
    static constexpr SpeedValue kSpeedCount = 9;
    // The factor of `value`, or 0 for a value out of range.
    static float SpeedFactor(SpeedValue value) {
        constexpr float kFactors[kSpeedCount] = {1.0f, 1.25f, 1.5f, 1.75f, 2.0f,
                                                 2.5f, 3.0f,  3.5f, 4.0f};
        return value >= 0 && value < kSpeedCount ? kFactors[value] : 0.0f;
    }

    virtual uint32_t Play(const std::string& strFileName, IOfflinePlayerSink* pSink,
                          unsigned char bPagesAsData, const std::string& strRecordID,
                          const std::string& strID, long long llHostid, unsigned char bAudioOnly,
                          const std::string& strCdnList) = 0;
    virtual uint32_t Pause() = 0;
    virtual uint32_t Resume() = 0;
    virtual uint32_t Stop() = 0;
    virtual uint32_t Seek(unsigned int dwTimeStamp) = 0;
    virtual uint32_t SpeedPlay(IOfflinePlayer::SpeedValue nValue) = 0;
    virtual uint32_t CloseVideo(unsigned char bClose) = 0;
    virtual ~IOfflinePlayer() = default;
};

// Implemented by the host; every event comes on the thread that created the player.
class IOfflinePlayerSink {
public:
    virtual void OnInit(int nResult, bool bHaveVideo, unsigned int dwTotalLength,
                        const CDocumentPageInfo* pInfo, int ndocnum, bool bDocBySWF) = 0;
    virtual void OnAudio(unsigned int dwTimeStamp, const unsigned char* data, unsigned int dwLen,
                         unsigned short nLevel) = 0;
    virtual void OnVideo(unsigned int dwTimeStamp, const unsigned char* data,
                         unsigned int dwLen) = 0;
    // Height comes before width.
    virtual void OnVideoParam(unsigned int dwTimeStamp, unsigned int dwHeight, unsigned int dwWidth,
                              bool bRealSize) = 0;
    virtual void OnPage(unsigned int dwTimeStamp, const unsigned char* data, unsigned int dwLen,
                        unsigned int dwPageW, unsigned int dwPageH) = 0;
    virtual void OnPage(unsigned int dwTimeStamp, const unsigned char* data, unsigned int dwLen,
                        unsigned int dwPageW, unsigned int dwPageH,
                        const std::string& strAnimations) = 0;
    virtual void OnAnimation(unsigned int nStep) = 0;
    virtual void OnAnnotaion(unsigned int dwTimeStamp, const char* strAnnoXML) = 0;  // spelled so
    virtual void OnChat(const char* text) = 0;
    virtual void OnSeek(unsigned int dwTimeStamp) = 0;
    virtual void OnBuffer(bool bBuffering) = 0;
    virtual void OnStop() = 0;
    virtual void OnDocIndex(const CDocumentPageInfo* pInfo, int ndocnum) = 0;
    virtual int OnGetAudioQueueLen() = 0;
    virtual ~IOfflinePlayerSink() = default;
};
