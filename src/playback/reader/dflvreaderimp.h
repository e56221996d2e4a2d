// The reader of a recording on disk: paces the records of its local source to the sink in real
// time (or faster, or all at once), with pause, speed, seek and the page index. Lives on the
// thread that created it; its timers fire there and the sink is called there.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "base/export.h"
#include "base/loop/timerwrapper.h"
#include "playback/mirror/remoteplayback.h"
#include "playback/reader/dflvreader.h"
#include "playback/reader/localplayback.h"

class CDFlvReaderImp : public IDFlvReader, public CTimerWrapperSink {
public:
    enum PlayState : uint32_t { PS_NONE = 0, PS_INIT = 1, PS_PLAY = 2, PS_PAUSE = 3, PS_END = 4 };

    CDFlvReaderImp();
    ~CDFlvReaderImp() override;
    CDFlvReaderImp(const CDFlvReaderImp&) = delete;
    CDFlvReaderImp& operator=(const CDFlvReaderImp&) = delete;

    uint32_t Init(unsigned int t, unsigned char bPagesAsData, unsigned char bDocBySWF) override;
    uint32_t Start(unsigned int dwSecPackageWhenStart, unsigned char bAddAdtsHeader,
                   unsigned char bGetAll) override;
    uint32_t Pause(unsigned char bPause) override;
    uint32_t Stop() override;
    uint32_t Skip(unsigned int dwTimeStamp, unsigned int& dwReal) override;
    uint32_t QueryTimestamp(unsigned int dwTimeStamp, unsigned int& dwBefore,
                            unsigned int& dwAfter) override;
    uint32_t QueryDocumentXML(std::string& strXml, unsigned char bWrapped) override;
    uint32_t SkipByGetGroupVideo(unsigned int dwTimeStamp, unsigned int& dwReal,
                                 std::list<CFlvData>& frames) override;
    uint32_t GetPageAnnoByTimeStamp(unsigned int dwTimeStamp,
                                    std::list<CFlvData>& records) override;
    uint32_t GetPageTimestampIndex(const CDocumentPageInfo*& pInfo, unsigned int& count) override;
    uint32_t Speed(float fSpeed) override;
    const CXmlReader* GetIndex() const override { return &m_source.GetXmlReader(); }

    void OnTimer(CTimerWrapper* timer) override;

    // Prepares the reader (the arguments of CreateDFlvReader).
    RvResult InitPrepare(IDFlvReaderSink* pSink, const std::string& strRequestFile,
                         const std::string& strSelfBaseURL, unsigned char bVOD,
                         unsigned int dwSecInLoop, unsigned char bOnlyGetData, unsigned char unused,
                         const std::string& strTempPath, unsigned char bDocBySWF,
                         const std::string& strChatId);
    PlayState GetState() const { return static_cast<PlayState>(m_ps); }
    // For tests: the first look at a new mirror, the later ones, and the short one while its
    // media have started but cannot be opened yet.
    static void SetMirrorPollsForTest(uint32_t firstMs, uint32_t laterMs, uint32_t readyMs);

private:
    RvResult LocalPlay(const std::string& file, const std::string& base);
    // A recording on the web, mirrored into the cache folder; opened once the mirror allows.
    RvResult RemotePlay(const std::string& url);
    void CheckMirror();
    RvResult StartPlay(const std::string& path, uint8_t bSetCanCallInit, uint8_t bRequireAllParts);
    void CallbackInitParameter(uint32_t t);
    void ReportInitFailure(int result);

    // The ordinary pacing tick.
    void GetPackages();
    // Fixed spans of recording time (span 0xFFFFFFFF: everything, one record a batch).
    RvResult GetPackages(uint32_t span);
    bool IsDue(uint32_t time, uint32_t now) const;
    uint32_t Delivered(uint32_t time) const {
        return time - m_dwSkipTimeStamp + m_dwStartTimeStamp;
    }
    void PrefetchPages(std::list<CFlvData>& batch, bool front, bool paced);
    void EndOfRecording(uint32_t stopTime);
    void StartPlayTimer();
    // After a seek: the timer runs and the source knows it is delivering.
    void KeepDelivering();
    void ResetDump(uint32_t now);

    IDFlvReaderSink* m_pSink = nullptr;
    CLocalPlayback m_source;
    CSmartPointer<CRemotePlayback> m_mirror;  // a recording on the web only
    uint32_t m_dwMSecInLoop = 50;
    uint32_t m_dwStartSpan = 50;
    uint8_t m_bVOD = 0;
    uint32_t m_ps = PS_NONE;
    CTimerWrapper m_playTimer;
    CTimerWrapper m_pollTimer;
    uint32_t m_dwLastTimeStamp = 0;
    uint32_t m_dwFirstTick = 0;
    uint32_t m_dwSkipTimeStamp = 0;
    uint32_t m_dwDiffTime = 0;
    uint32_t m_dwStartArg = 0xFFFFFFFF;
    uint32_t m_dwStartTick = 0xFFFFFFFF;
    std::list<CFlvData> m_lastFlv;  // the record not yet due at the last tick (at most one)
    uint8_t m_bCanCallInit = 0;
    int m_nInitResult = 0;
    uint8_t m_bOnlyGetData = 0;
    uint8_t m_bUnused = 0;
    uint32_t m_dwStartTimeStamp = 0;
    std::string m_strTempPath;
    uint8_t m_bPagesAsData = 1;
    uint32_t m_dwDumpTime = 0;
    uint32_t m_dwDumpNum = 0;
    uint32_t m_dwDumpAudioNum = 0;
    uint8_t m_bDocBySWF = 0;
    uint8_t m_bChatFileNamed = 0;
    CDocumentPageInfo* m_pPageIndex = nullptr;
    uint32_t m_dwPageIndexNum = 0;
    bool m_bPageIndexBuilt = false;
    std::string m_strChatId;
    float m_fSpeed = 1.0f;
    std::list<CFlvData> m_initPackages;
    std::string m_strRemoteIndex;  // the mirrored index's local path
    bool m_bJumpedBack = false;    // the last media record went back from m_dwJumpedFrom
    uint32_t m_dwJumpedFrom = 0;
    bool m_bWaiting = false;  // a file still arriving ran dry at m_dwWaitTick
    uint32_t m_dwWaitTick = 0;
};

// Makes a reader and prepares it; null when preparation fails. The caller gives it back to
// DestroyDFlvReader.
MX_CAPI IDFlvReader* CreateDFlvReader(IDFlvReaderSink* pSink, const std::string& strRequestFile,
                                      const std::string& strSelfBaseURL, unsigned char bVOD,
                                      unsigned int dwSecInLoop, unsigned char bOnlyGetData,
                                      unsigned char, const std::string& strTempPath,
                                      unsigned char bDocBySWF, const std::string& strChatId);
MX_CAPI int DestroyDFlvReader(IDFlvReader* reader);
