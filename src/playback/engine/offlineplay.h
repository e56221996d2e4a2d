// The recording player engine: starts a playback from a local index or an index URL, drives one
// recording reader, decodes audio and video and hands everything to the host's sink. Host thread
// only, apart from its video decode thread (CVideoMsg) which shares only the decoder (under its
// lock) and the skip-to-key flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadctl.h"
#include "media/h264convert.h"
#include "net/http/httpget.h"
#include "playback/engine/offlineplayer.h"
#include "playback/reader/dflvreader.h"

namespace soundtouch {
class SoundTouch;
}
class IUniAudioDecoder;
class IUniVideoDecoder;
class CThreadWrapper;
class CXmlReader;

// The makers of the local recording reader; tests put their own in place. The pair must match:
// a reader is given back only to the destroyer of the maker that made it.
typedef IDFlvReader* (*LocalReaderMaker)(IDFlvReaderSink* pSink, const std::string& strRequestFile,
                                         const std::string& strSelfBaseURL, unsigned char bVOD,
                                         unsigned int dwSecInLoop, unsigned char bOnlyGetData,
                                         unsigned char bIsMobile, const std::string& strTempPath,
                                         unsigned char bDocBySWF, const std::string& strChatId);
typedef int (*ReaderDestroyer)(IDFlvReader* reader);

// The sink of the playback now under way, for decoded pictures that cross back from the decode
// thread. Host thread only. Each playback (each Play, Stop and destruction) gets a new generation;
// a picture of an older generation is dropped without touching its player.
class CFakeProxyVod {
public:
    static CFakeProxyVod* Instance();

    // Starts a new generation for `player` and returns it.
    uint32_t SetSink(IOfflinePlayerSink* sink, class COfflinePlay* player);
    // Forgets the sink; pictures still on their way are dropped.
    void ClearSink();
    IOfflinePlayerSink* GetSink() const { return m_pSink; }
    // The player of `generation`, null when that playback is over.
    class COfflinePlay* GetPlayer(uint32_t generation) const;

private:
    IOfflinePlayerSink* m_pSink = nullptr;
    class COfflinePlay* m_pPlayer = nullptr;
    uint32_t m_dwGeneration = 0;
};

class COfflinePlay : public IOfflinePlayer,
                     public IDFlvReaderSink,
                     public IHttpRequestSink,
                     public CTimerWrapperSink {
public:
    COfflinePlay(const std::string& strAlbAddress, long long llSiteID, long long llUserID,
                 const std::string& strUserName, VideoRawType nVideoRawType,
                 AudioSampleSizeType nAudioType, unsigned char bIsMobile,
                 const std::string& strCachePath, unsigned char bDocBySWF, unsigned char bWithChat,
                 ServiceType nServiceType);
    ~COfflinePlay() override;
    COfflinePlay(const COfflinePlay&) = delete;
    COfflinePlay& operator=(const COfflinePlay&) = delete;

    // IOfflinePlayer
    uint32_t Play(const std::string& strFileName, IOfflinePlayerSink* pSink,
                  unsigned char bPagesAsData, const std::string& strRecordID,
                  const std::string& strID, long long llHostid, unsigned char bAudioOnly,
                  const std::string& strCdnList) override;
    uint32_t Pause() override;
    uint32_t Resume() override;
    uint32_t Stop() override;
    uint32_t Seek(unsigned int dwTimeStamp) override;
    uint32_t SpeedPlay(IOfflinePlayer::SpeedValue nValue) override;
    uint32_t CloseVideo(unsigned char bClose) override;

    // IDFlvReaderSink
    void OnInit(int nResult, unsigned short audioNum, unsigned short videoNum, unsigned short width,
                unsigned short height, unsigned int dwTotalTimeStamp,
                const std::list<CDocumentInfo*>* docs, FlvSoundType sound,
                FlvVideoCodec video) override;
    void OnPackage(const std::list<CFlvData>& records) override;
    void OnStop(unsigned int dwTotalPlayedTimestamp) override;
    void OnDocIndex(const CDocumentPageInfo* pInfo, unsigned int count) override;
    int OnGetAudioQueueLen() override;

    // IHttpRequestSink: the index request.
    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) override;
    void OnTimer(CTimerWrapper*) override {}

    // The batch walk; bOutput 0 decodes without handing anything out (the lead-in of a seek).
    void OnPackage_i(const std::list<CFlvData>& records, unsigned char bOutput);
    void HandleData(unsigned int dwTimeStamp, const std::string& payload, CDataInfo* item);

    // The base URLs of an online playback, in the order they are tried.
    const std::vector<std::string>& GetBaseUrls() const { return m_vectorBaseUrl; }
    void ParseCdnList(const std::string& strCdnList, const std::string& strBaseUrl);

    // Deletes the player; from inside one of its calls into the host it detaches the host at once
    // and deletes the player from a message on this thread, after that call has returned.
    static void Release(COfflinePlay* player);

    // For tests: the makers of the local reader (null restores the real ones).
    static void SetLocalReaderMaker(LocalReaderMaker maker, ReaderDestroyer destroyer);

    // "https" at the start becomes "http", then the first ":443/" becomes "/". True when changed.
    static bool RewriteHttpsUrl(std::string& url);

    class CVideoMsg;
    class CVideoDecodeMsg;

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    class CCallScope;

    uint32_t PlayOnline(const std::string& strFileName, const std::string& strCdnList);
    uint32_t PlayLocal(const std::string& strFileName);
    uint32_t ParseRecordXml(const std::string& xml, unsigned char bComplete);
    // The header values a local playback plays by, from the index its reader parsed.
    void TakeIndexHeader(const CXmlReader& index);
    uint32_t StartXmlRequest(const std::string& url);
    void CallBackOnInit();
    // Whether an index still arriving has enough of its header to be parsed.
    static bool IndexHeaderIn(const std::string& text);
    static uint32_t ThousandsOf(const std::string& value, bool rounded = false);
    uint32_t SaveFileData(const std::string& path, const std::string& text);
    void ReportInitFailure(int nResult, bool bHaveVideo, unsigned int dwTotal);
    void DestroyReader();
    void DestroyDecoders();
    // `source` 2 is the recording's second audio stream, decoded and stretched apart from the
    // main one (sharing a decoder blended the two streams' frames into each other).
    void HandleAudio(uint32_t timestamp, const std::string& data, unsigned char bOutput,
                     uint16_t source);
    void SetTempo(soundtouch::SoundTouch& tempo, float factor);
    void HandlePage(unsigned int dwTimeStamp, const std::string& payload,
                    const CPageDataInfo& page);
    void HandleAction(const std::string& text);
    std::string AnimationFolder();
    void StartSpeed(float factor);
    void ClearSpeed();
    // Decodes one FLV-form frame under the decoder lock; the picture (if any) is copied to
    // `picture`.
    bool DecodeLocked(const std::string& frame, bool key, std::string* picture, int& width,
                      int& height);
    void OnDecodedPicture(uint32_t timestamp, const std::string& picture, uint16_t width,
                          uint16_t height, bool sizeChanged);
    void PostVideo(uint32_t kind, uint32_t timestamp, const std::string& data);
    // The batch walk's concerns, in the order it meets them.
    void ReportBuffering(bool empty);
    void ReportDelayedVideoParam(const std::list<CFlvData>& records);
    bool IsFlood(const std::list<CFlvData>& records) const;
    // False when no decode thread can be started.
    bool HandleVideoConfig(uint32_t timestamp, const std::string& data);
    bool StartVideoThread();
    // `leadCount` counts the frames of a seek's lead-in (bOutput 0) across the batch.
    void HandleVideoFrame(uint32_t timestamp, const std::string& data, bool key,
                          unsigned char bOutput, uint32_t& leadCount);
    void DecodeInLine(uint32_t timestamp, const std::string& data, bool key, unsigned char bOutput);
    void PassThrough(AVCPackageType type, uint32_t timestamp, const std::string& data);
    void HandleVideoMsg(uint32_t kind, uint32_t timestamp, const std::string& data,
                        uint32_t generation);

    // Calls under way that may reach the host (host thread): the player, and a reader calling
    // into it, must outlive them.
    uint32_t m_nCallDepth = 0;
    uint32_t m_nReaderCallDepth = 0;
    uint32_t m_dwReaderSerial = 0;  // counts the readers ended
    bool m_bReleased = false;       // waits for its deletion; does nothing more

    // Settings.
    const std::string m_strAlbAddress;
    const long long m_llSiteID;
    const long long m_llUserID;
    const std::string m_strUserName;
    const VideoRawType m_nVideoRawType;
    const AudioSampleSizeType m_nAudioType;
    const unsigned char m_bIsMobile;
    const unsigned char m_bDocBySWF;
    const unsigned char m_bWithChat;
    const ServiceType m_nServiceType;
    std::string m_strCachePath;  // ends in "/" when not empty
    IMsgQueue* m_pMsgQueue = nullptr;

    // One playback (host thread).
    IDFlvReader* m_flv_reader = nullptr;
    ReaderDestroyer m_readerDestroyer = nullptr;
    std::atomic<bool> m_bHaveReader{false};  // read by the decode thread
    IOfflinePlayerSink* m_pSink = nullptr;
    uint32_t m_dwGeneration = 0;
    unsigned char m_bPagesAsData = 0;
    std::string m_strFileURL;
    std::string m_strXmlFileName;
    std::string m_strRecordID;
    std::string m_strID;
    long long m_llHostid = 0;
    std::string m_strLastUrl;
    CSmartPointer<IHttpRequest> m_xmlRequest;
    CSmartPointer<IHttpRequest> m_retiredRequest;  // kept until its own report has returned
    std::string m_strXmlData;
    std::vector<std::string> m_vectorBaseUrl;
    uint32_t m_dwCurUrlIndex = 0;
    unsigned char m_bLocal = 0;
    unsigned char m_bXmlParsed = 0;
    unsigned char m_bOnInitOK = 0;
    unsigned char m_bCallBackOnInit = 0;
    unsigned char m_bAudioOnly = 0;
    unsigned char m_bDocBySWFInUse = 0;
    unsigned char m_bFlvMode = 0;
    uint16_t m_bHasVideo = 0;
    uint32_t m_dwWidth = 0;
    uint32_t m_dwHeight = 0;
    uint32_t m_dwTotalTime = 0;
    uint32_t m_dwSeekPos = 0;
    uint32_t m_dwFirstOpenAudioTime = kNone;
    uint32_t m_dwFirstOpenVideoTime = kNone;
    bool m_bAudioAac = false;

    // Media path (host thread).
    IUniAudioDecoder* m_pAudioDecoder = nullptr;
    IUniAudioDecoder* m_pSubAudioDecoder = nullptr;  // made at the second stream's first frame
    const int m_nPictureFormat;
    const bool m_bPassThrough;
    const int m_nOutRate;
    const int m_nOutChannels;
    CFlv2TsH264 m_reframer;
    std::unique_ptr<soundtouch::SoundTouch> m_pSoundTouch;
    std::unique_ptr<soundtouch::SoundTouch> m_pSubSoundTouch;
    bool m_bSpeedUp = false;
    float m_fSpeed = 1.0f;
    std::vector<float> m_tempoIn;
    std::vector<float> m_tempoOut;
    std::vector<int16_t> m_tempoPcm;
    unsigned char m_bNoVideo = 0;
    unsigned char m_bKeepFrames = 0;
    std::list<std::string> m_keptFrames;
    uint32_t m_dwKeptTime = 0;
    unsigned char m_bBuffering = 0;
    uint32_t m_dwLastOnVideoParamTime = 0;
    uint32_t m_dwPendingWidth = 0;
    uint32_t m_dwPendingHeight = 0;

    // Data items (host thread).
    struct CFB {
        uint32_t m_dwFileHandle;
        uint32_t m_dwBlockID;
        bool operator<(const CFB& o) const {
            return m_dwFileHandle != o.m_dwFileHandle ? m_dwFileHandle < o.m_dwFileHandle
                                                      : m_dwBlockID < o.m_dwBlockID;
        }
    };
    std::map<CFB, std::string> m_pageBlocks;
    uint32_t m_dwLastDocID = 0;
    std::string m_strPrivateFolder;  // animation files when there is no cache folder

    // Shared with the decode thread.
    CThreadWrapper* m_video_thread = nullptr;  // made and ended on the host thread
    CMutexWrapper m_videoLock;                 // guards every use of the video decoder
    IUniVideoDecoder* m_pVideoDecoder = nullptr;
    std::atomic<uint8_t> m_bSkipToKey{0};
    // Decode thread only.
    int m_nDecodedWidth = 0;
    int m_nDecodedHeight = 0;
};
