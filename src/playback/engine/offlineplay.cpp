#include "playback/engine/offlineplay.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>
#include <soundtouch/SoundTouch.h>
#include <tinyxml.h>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "media/codec/audiodecoder.h"
#include "media/codec/h264decoder.h"
#include "media/ucflvtag.h"
#include "playback/reader/dflvreaderimp.h"

namespace {

constexpr uint32_t kFloodRecords = 100;        // a batch above this many media records is thinned
constexpr uint32_t kVideoParamDelayMs = 1000;  // a size from a data item waits this long
constexpr uint32_t kSeekShowEvery = 10;        // the lead-in of a seek shows one frame in ten
constexpr uint32_t kSlowTempoMs = 10;
constexpr uint32_t kParseAtBytes = 512;  // an index is parsed once this much has arrived
constexpr uint32_t kMsgDecodeOnly = 0x10;
constexpr uint32_t kMsgConfig = 0, kMsgKey = 1, kMsgInter = 2, kMsgKeyMarker = 5;
constexpr int kInitIndexFailed = 8, kInitReaderFailed = 13;
constexpr const char* kOldRecording = "2015-01-01";  // recordings up to then have no usable HLS

LocalReaderMaker g_localMaker = nullptr;
ReaderDestroyer g_localDestroyer = nullptr;
uint32_t g_animationCounter = 0;  // numbers the animation files of every player of the process

bool IsMediaKind(uint32_t kind) {
    return kind == 8 || kind == TAG_AVC_CONFIG || kind == TAG_VIDEO_KEY || kind == TAG_VIDEO_INTER;
}

}  // namespace

// ---------------------------------------------------------------- sink holder

CFakeProxyVod* CFakeProxyVod::Instance() {
    static CFakeProxyVod holder;
    return &holder;
}

uint32_t CFakeProxyVod::SetSink(IOfflinePlayerSink* sink, COfflinePlay* player) {
    m_pSink = sink;
    m_pPlayer = player;
    return ++m_dwGeneration;
}

void CFakeProxyVod::ClearSink() {
    m_pSink = nullptr;
    m_pPlayer = nullptr;
    ++m_dwGeneration;
}

COfflinePlay* CFakeProxyVod::GetPlayer(uint32_t generation) const {
    return generation == m_dwGeneration && m_pSink ? m_pPlayer : nullptr;
}

// ---------------------------------------------------------------- messages

// A frame for the decode thread.
class COfflinePlay::CVideoMsg : public IMsg {
public:
    CVideoMsg(COfflinePlay* player, uint32_t kind, uint32_t timestamp, const std::string& data,
              uint32_t generation)
        : m_pPlayer(player),
          m_nKind(kind),
          m_dwTimeStamp(timestamp),
          m_data(data),
          m_dwGeneration(generation) {}
    RvResult OnMsgHandled() override {
        m_pPlayer->HandleVideoMsg(m_nKind, m_dwTimeStamp, m_data, m_dwGeneration);
        return RV_OK;
    }

private:
    COfflinePlay* m_pPlayer;
    uint32_t m_nKind;
    uint32_t m_dwTimeStamp;
    std::string m_data;
    uint32_t m_dwGeneration;
};

// A decoded picture on its way back to the host's thread.
class COfflinePlay::CVideoDecodeMsg : public IMsg {
public:
    CVideoDecodeMsg(uint32_t generation, uint32_t timestamp, std::string&& picture, uint16_t width,
                    uint16_t height, bool changed)
        : m_dwGeneration(generation),
          m_dwTimeStamp(timestamp),
          m_picture(std::move(picture)),
          m_wWidth(width),
          m_wHeight(height),
          m_bChanged(changed) {}
    RvResult OnMsgHandled() override {
        // The playback that sent it may be over; then the player may be gone too.
        COfflinePlay* player = CFakeProxyVod::Instance()->GetPlayer(m_dwGeneration);
        if (player)
            player->OnDecodedPicture(m_dwTimeStamp, m_picture, m_wWidth, m_wHeight, m_bChanged);
        return RV_OK;
    }

private:
    uint32_t m_dwGeneration;
    uint32_t m_dwTimeStamp;
    std::string m_picture;
    uint16_t m_wWidth;
    uint16_t m_wHeight;
    bool m_bChanged;
};

namespace {

// A reader ended inside its own call into the player; it goes once that call has returned.
class CReaderEndMsg : public IMsg {
public:
    CReaderEndMsg(IDFlvReader* reader, ReaderDestroyer destroyer)
        : m_reader(reader), m_destroyer(destroyer) {}
    ~CReaderEndMsg() override { End(); }
    RvResult OnMsgHandled() override {
        End();
        return RV_OK;
    }

private:
    void End() {
        if (m_reader)
            m_destroyer(m_reader);
        m_reader = nullptr;
    }
    IDFlvReader* m_reader;
    ReaderDestroyer m_destroyer;
};

}  // namespace

// One call that may reach the host's sink; fromReader when the reader is calling us.
class COfflinePlay::CCallScope {
public:
    CCallScope(COfflinePlay* player, bool fromReader)
        : m_player(player), m_bFromReader(fromReader) {
        ++m_player->m_nCallDepth;
        if (m_bFromReader)
            ++m_player->m_nReaderCallDepth;
    }
    ~CCallScope() {
        --m_player->m_nCallDepth;
        if (m_bFromReader)
            --m_player->m_nReaderCallDepth;
    }
    CCallScope(const CCallScope&) = delete;
    CCallScope& operator=(const CCallScope&) = delete;

private:
    COfflinePlay* m_player;
    bool m_bFromReader;
};

// ---------------------------------------------------------------- life

COfflinePlay::COfflinePlay(const std::string& strAlbAddress, long long llSiteID, long long llUserID,
                           const std::string& strUserName, VideoRawType nVideoRawType,
                           AudioSampleSizeType nAudioType, unsigned char bIsMobile,
                           const std::string& strCachePath, unsigned char bDocBySWF,
                           unsigned char bWithChat, ServiceType nServiceType)
    : m_strAlbAddress(strAlbAddress),
      m_llSiteID(llSiteID),
      m_llUserID(llUserID),
      m_strUserName(strUserName),
      m_nVideoRawType(nVideoRawType),
      m_nAudioType(nAudioType),
      m_bIsMobile(bIsMobile),
      m_bDocBySWF(bDocBySWF),
      m_bWithChat(bWithChat),
      m_nServiceType(nServiceType),
      m_strCachePath(strCachePath),
      m_nPictureFormat(nVideoRawType >= 0 && nVideoRawType <= 5 ? nVideoRawType : -1),
      m_bPassThrough(nVideoRawType == kVideoRawPassThrough),
      m_nOutRate(GetAudioOutputFormat(nAudioType).rate),
      m_nOutChannels(GetAudioOutputFormat(nAudioType).channels),
      m_pSoundTouch(new soundtouch::SoundTouch()) {
    MX_INFO_TRACE("COfflinePlay::COfflinePlay,nVideoRawType="
                  << nVideoRawType << ",nAudioType=" << nAudioType << ",bWithChat=" << bWithChat
                  << ",nServiceType=" << nServiceType << " this=" << this);
    CThreadWrapper* current =
        CThreadManager::Instance() ? CThreadManager::Instance()->GetCurrentThread() : nullptr;
    m_pMsgQueue = current ? current->GetMsgQueue() : nullptr;
    if (!m_strCachePath.empty()) {
        if (m_strCachePath.back() != '/')
            m_strCachePath += '/';
        CUtilAPI::RemoveAllFiles(m_strCachePath, 0);
    }
}

COfflinePlay::~COfflinePlay() {
    if (CFakeProxyVod::Instance()->GetPlayer(m_dwGeneration) == this)
        CFakeProxyVod::Instance()->ClearSink();
    DestroyReader();
    if (m_video_thread) {
        m_video_thread->Stop(nullptr);
        m_video_thread->Join();
        m_video_thread->Destory(0);
        m_video_thread = nullptr;
    }
    DestroyDecoders();
    m_pageBlocks.clear();
    m_xmlRequest = nullptr;
    m_retiredRequest = nullptr;
    if (!m_strPrivateFolder.empty())
        CUtilAPI::RemoveAllFiles(m_strPrivateFolder, 1);
    MX_INFO_TRACE("COfflinePlay::~COfflinePlay this=" << this);
}

void COfflinePlay::Release(COfflinePlay* player) {
    if (!player)
        return;
    if (player->m_nCallDepth == 0) {
        delete player;
        return;
    }
    // The host let go of us from inside our call into it: the callers up the stack still use us.
    MX_INFO_TRACE(
        "COfflinePlay::Release, inside a call to the host, deleted later this=" << player);
    player->m_bReleased = true;
    if (CFakeProxyVod::Instance()->GetPlayer(player->m_dwGeneration) == player)
        CFakeProxyVod::Instance()->ClearSink();
    player->m_pSink = nullptr;
    CThreadManager* manager = CThreadManager::Instance();
    CThreadWrapper* current = manager ? manager->GetCurrentThread() : nullptr;
    CMsgDelT<COfflinePlay>* msg = new CMsgDelT<COfflinePlay>(player);
    if (!current) {
        delete msg;  // no queue to wait on
        return;
    }
    msg->Launch(current);  // refused, the message is dropped and deletes the player now
}

void COfflinePlay::SetLocalReaderMaker(LocalReaderMaker maker, ReaderDestroyer destroyer) {
    g_localMaker = maker;
    g_localDestroyer = destroyer;
}

bool COfflinePlay::RewriteHttpsUrl(std::string& url) {
    // The engine's HTTP client speaks no TLS: the same servers answer plain HTTP.
    if (url.compare(0, 5, "https") != 0)
        return false;
    url.replace(0, 5, "http");
    const size_t port = url.find(":443/");
    if (port != std::string::npos)
        url.replace(port, 5, "/");
    return true;
}

void COfflinePlay::DestroyReader() {
    m_bHaveReader = false;
    if (!m_flv_reader)
        return;
    IDFlvReader* reader = m_flv_reader;
    ReaderDestroyer destroyer = m_readerDestroyer;
    m_flv_reader = nullptr;
    m_readerDestroyer = nullptr;
    ++m_dwReaderSerial;
    if (!destroyer)
        return;
    if (m_nReaderCallDepth == 0 || !m_pMsgQueue) {
        destroyer(reader);
        return;
    }
    // Ended from inside the reader's own call into us: it returns into itself first. Paused, its
    // timers stay quiet until the message deletes it.
    reader->Pause(1);
    m_pMsgQueue->Post(new CReaderEndMsg(reader, destroyer));
}

void COfflinePlay::DestroyDecoders() {
    if (m_pAudioDecoder)
        DestroyUniAudioDecode(m_pAudioDecoder);
    m_pAudioDecoder = nullptr;
    CLockObjT<CMutexWrapper> lock(m_videoLock);
    if (m_pVideoDecoder)
        DestroyUniH264Decode(m_pVideoDecoder);
    m_pVideoDecoder = nullptr;
}

// ---------------------------------------------------------------- start

uint32_t COfflinePlay::Play(const std::string& strFileName, IOfflinePlayerSink* pSink,
                            unsigned char bPagesAsData, const std::string& strRecordID,
                            const std::string& strID, long long llHostid, unsigned char bAudioOnly,
                            const std::string& strCdnList) {
    MX_INFO_TRACE("COfflinePlay::Play,strFileName="
                  << strFileName << ",strRecordID=" << strRecordID << ",strID=" << strID
                  << ",bAudioOnly=" << bAudioOnly << " llHostid=" << llHostid
                  << " strCdnList=" << strCdnList << " this=" << this);
    CCallScope scope(this, false);
    m_dwFirstOpenAudioTime = m_dwFirstOpenVideoTime = get_tick_count();
    m_bCallBackOnInit = 0;
    if (strFileName == m_strLastUrl)
        return RV_OK;
    m_strLastUrl = strFileName;
    DestroyReader();
    if (strFileName.empty() || !pSink) {
        MX_ASSERT(!strFileName.empty() && pSink);
        return RV_ERROR_INVALID_ARG;
    }
    m_bAudioOnly = bAudioOnly;
    m_pSink = pSink;
    m_dwGeneration = CFakeProxyVod::Instance()->SetSink(pSink, this);
    m_bPagesAsData = bPagesAsData;
    m_llHostid = llHostid;
    m_bOnInitOK = m_bXmlParsed = m_bBuffering = 0;
    m_dwLastDocID = 0;
    m_dwSeekPos = 0;
    m_bDocBySWFInUse = m_bDocBySWF;
    // Each playback parses its own index.
    m_strXmlData.clear();
    const bool online =
        (strFileName.size() > 6 && strFileName.find("http://") != std::string::npos) ||
        (strFileName.size() > 7 && strFileName.find("https://") != std::string::npos);
    if (online) {
        m_strRecordID = strRecordID;
        m_strID = strID;
        return PlayOnline(strFileName, strCdnList);
    }
    return PlayLocal(strFileName);
}

uint32_t COfflinePlay::PlayOnline(const std::string& strFileName, const std::string& strCdnList) {
    if (m_strCachePath.empty()) {
        MX_ASSERT(!m_strCachePath.empty());
        return RV_ERROR_FAILURE;
    }
    m_strFileURL = strFileName.substr(0, strFileName.find('?'));
    if (RewriteHttpsUrl(m_strFileURL))
        MX_INFO_TRACE("COfflinePlay::Play convert https to http m_strFileURL=" << m_strFileURL
                                                                               << " this=" << this);
    const size_t slash = m_strFileURL.rfind('/');
    const std::string base =
        slash == std::string::npos ? std::string() : m_strFileURL.substr(0, slash + 1);
    m_strXmlFileName = slash == std::string::npos ? std::string() : m_strFileURL.substr(slash + 1);
    if (base.empty() || m_strXmlFileName.empty()) {
        MX_ERROR_TRACE(
            "COfflinePlay::Play strXmlBaseURL or m_strXmlFileName is empty strXmlBaseURL="
            << base << " m_strXmlFileName=" << m_strXmlFileName << " this=" << this);
        return RV_ERROR_FAILURE;
    }
    // A list left from a former playback with another base would send this one elsewhere.
    m_vectorBaseUrl.clear();
    ParseCdnList(strCdnList, base);
    if (m_vectorBaseUrl.empty())
        m_vectorBaseUrl.push_back(base);
    m_dwCurUrlIndex = 0;
    const std::string request = m_vectorBaseUrl[0] + m_strXmlFileName;
    if (request != m_strFileURL)
        MX_WARNING_TRACE("COfflinePlay::Play m_strFileURL=" << m_strFileURL << " strXmlRequest="
                                                            << request << " this=" << this);
    m_bLocal = 0;
    MX_INFO_TRACE("COfflinePlay::Play,get xml file strXmlRequestURL=" << request
                                                                      << " this=" << this);
    const uint32_t rv = StartXmlRequest(request);
    if (rv != RV_OK) {
        // Answered as a failed download, so the next base URL gets its turn.
        CDataPackage empty(0);
        OnRequestEnd(static_cast<int>(rv), m_xmlRequest.Get(), empty);
    }
    return RV_OK;
}

uint32_t COfflinePlay::StartXmlRequest(const std::string& url) {
    m_retiredRequest = m_xmlRequest;
    m_xmlRequest = CreateHttpRequest();
    if (!m_xmlRequest)
        return RV_ERROR_FAILURE;
    return m_xmlRequest->StreamGet(url, this, 0);
}

uint32_t COfflinePlay::PlayLocal(const std::string& strFileName) {
    m_bLocal = 1;
    m_strRecordID.clear();
    if (m_bDocBySWF) {
        const size_t slash = strFileName.rfind('/');
        if (slash == std::string::npos)
            return RV_ERROR_FAILURE;
        const std::string hls = strFileName.substr(0, slash + 1) + "hls";
        if (DIR* dir = opendir(hls.c_str())) {
            while (struct dirent* entry = readdir(dir)) {
                if (strstr(entry->d_name, ".png")) {  // ".png.1" included
                    m_bDocBySWFInUse = 0;
                    break;
                }
            }
            closedir(dir);
        }
    }
    std::string text;
    if (GetFileData(strFileName, text) != RV_OK) {
        MX_ERROR_TRACE("COfflinePlay::Play read xml file data is fail. this=" << this);
        return RV_ERROR_OPEN_FAILED;
    }
    ParseRecordXml(text, 1);
    LocalReaderMaker maker = g_localMaker ? g_localMaker : CreateDFlvReader;
    ReaderDestroyer destroyer = g_localMaker ? g_localDestroyer : DestroyDFlvReader;
    IDFlvReader* reader =
        maker(this, strFileName, std::string(), 0, 0, 0, m_bIsMobile, m_strCachePath,
              m_bDocBySWFInUse, m_bWithChat ? m_strRecordID : std::string());
    if (!reader)
        return RV_ERROR_FAILURE;
    m_flv_reader = reader;
    m_readerDestroyer = destroyer;
    m_bHaveReader = true;
    return m_flv_reader->Init(0, m_bPagesAsData, 1);
}

void COfflinePlay::ParseCdnList(const std::string& strCdnList, const std::string& strBaseUrl) {
    if (strCdnList.empty() || strBaseUrl.empty())
        return;
    cJSON* root = cJSON_Parse(strCdnList.c_str());
    if (!root || !cJSON_IsArray(root)) {
        MX_WARNING_TRACE("COfflinePlay::ParseCdnList error root="
                         << static_cast<const void*>(root) << " type=" << (root ? root->type : -1)
                         << " this=" << this);
        cJSON_Delete(root);
        return;
    }
    std::vector<std::string> cdns;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, root) {
        const cJSON* cdn = cJSON_GetObjectItemCaseSensitive(element, "cdn");
        if (!cJSON_IsString(cdn) || !cdn->valuestring || !*cdn->valuestring)
            continue;
        std::string url = cdn->valuestring;
        if (url.back() != '/')
            url += '/';
        if (RewriteHttpsUrl(url))
            MX_INFO_TRACE("COfflinePlay::ParseCdnList convert https to http strCdn="
                          << url << " this=" << this);
        cdns.push_back(url);
    }
    cJSON_Delete(root);
    std::string suffix;
    for (size_t i = 0; i < cdns.size(); ++i) {
        if (strBaseUrl.compare(0, cdns[i].size(), cdns[i]) == 0) {
            suffix = strBaseUrl.substr(cdns[i].size());
            std::string match = cdns[i];
            cdns.erase(cdns.begin() + static_cast<long>(i));
            cdns.insert(cdns.begin(), match);
            break;
        }
    }
    if (suffix.empty()) {
        MX_WARNING_TRACE(
            "COfflinePlay::ParseCdnList error ,There is not a match with cdn list and "
            "baseurl,strBaseUrl="
            << strBaseUrl << " this=" << this);
        return;
    }
    m_vectorBaseUrl.clear();
    std::string logged = "[";
    for (const std::string& cdn : cdns) {
        m_vectorBaseUrl.push_back(cdn + suffix);
        logged += cdn + suffix + ",";
    }
    logged += "]";
    MX_INFO_TRACE("COfflinePlay::ParseCdnList ,strBaseUrlList=" << logged << " this=" << this);
}

void COfflinePlay::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) {
    if (m_bReleased || !request || request != m_xmlRequest.Get())
        return;  // a request given up already
    CCallScope scope(this, false);
    if (result > 1) {
        if (!m_bCallBackOnInit) {
            ++m_dwCurUrlIndex;
            while (m_dwCurUrlIndex < m_vectorBaseUrl.size()) {
                const std::string url = m_vectorBaseUrl[m_dwCurUrlIndex] + m_strXmlFileName;
                MX_INFO_TRACE("COfflinePlay::OnRequestEnd get xml file strXmlRequestURL="
                              << url << " this=" << this);
                if (StartXmlRequest(url) == RV_OK)
                    return;
                ++m_dwCurUrlIndex;
            }
            ReportInitFailure(kInitIndexFailed, false, 0);
        }
        m_retiredRequest = m_xmlRequest;
        m_xmlRequest = nullptr;
        return;
    }
    m_strXmlData += body.FlattenPackage();
    if (!m_bXmlParsed && (result == 0 || m_strXmlData.size() >= kParseAtBytes)) {
        m_bXmlParsed = 1;
        const uint32_t rv = ParseRecordXml(m_strXmlData, result == 0);
        if (rv != RV_OK) {
            MX_ERROR_TRACE(
                "COfflinePlay::OnRequestEnd,parse xml file fail rv=" << rv << " this=" << this);
            ReportInitFailure(kInitReaderFailed, false, 0);
        }
    }
    if (m_bFlvMode) {
        m_retiredRequest = m_xmlRequest;
        m_xmlRequest = nullptr;
    } else if (result == 0) {
        SaveFileData(m_strCachePath + m_strXmlFileName, m_strXmlData);
        if (m_flv_reader)
            m_flv_reader->NotifyXmlOK();
        m_retiredRequest = m_xmlRequest;
        m_xmlRequest = nullptr;
    }
}

uint32_t COfflinePlay::ParseRecordXml(const std::string& xml, unsigned char bComplete) {
    auto attr = [&xml](const char* name) {
        std::string value;
        CUtilAPI::XMLGetAttribute(xml, name, value);
        return value;
    };
    const std::string hls = attr("hls"), hlsAudio = attr("hlsaudioonly"), start = attr("starttime");
    MX_INFO_TRACE("COfflinePlay::ParseRecordXml mobilenormal=" << attr("mobilenormal")
                                                               << " this=" << this);
    const bool old = start.compare(kOldRecording) <= 0;
    uint32_t rv = RV_OK;
    if (!m_bLocal) {
        const std::string& playlist = m_bAudioOnly ? hlsAudio : hls;
        m_bFlvMode = old || attr("continue") == "false" || playlist.empty();
        unsigned int bandwidth = static_cast<unsigned int>(atof(attr("kbps").c_str()) * 1000);
        if (bandwidth == 0)
            bandwidth = 200000;
        (void)bComplete;
        if (m_bFlvMode) {
            SaveFileData(m_strCachePath + m_strXmlFileName, xml);
        } else if (m_dwCurUrlIndex < m_vectorBaseUrl.size()) {
            std::swap(m_vectorBaseUrl[0], m_vectorBaseUrl[m_dwCurUrlIndex]);
            m_dwCurUrlIndex = 0;
        }
        // Neither online reader is part of this build: the start ends as for a reader that
        // cannot be made.
        MX_INFO_TRACE("COfflinePlay::ParseRecordXml reader=" << (m_bFlvMode ? "flv" : "hls")
                                                             << " bandwidth=" << bandwidth
                                                             << " this=" << this);
        MX_ERROR_TRACE("COfflinePlay::ParseRecordXml CreatePlayer fail this=" << this);
        rv = RV_ERROR_FAILURE;
    }
    m_dwWidth = static_cast<uint32_t>(atoll(attr("videowidth").c_str()));
    m_dwHeight = static_cast<uint32_t>(atoll(attr("videoheight").c_str()));
    m_dwTotalTime = static_cast<uint32_t>(atof(attr("duration").c_str()) * 1000 + 0.5);
    m_bHasVideo = attr("novideo") != "true";
    MX_INFO_TRACE("COfflinePlay::ParseRecordXml m_dwWidth="
                  << m_dwWidth << " m_dwHeight=" << m_dwHeight << " m_dwTotalTime=" << m_dwTotalTime
                  << " this=" << this);
    return rv;
}

uint32_t COfflinePlay::SaveFileData(const std::string& path, const std::string& text) {
    if (path.empty() || text.empty())
        return RV_OK;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        MX_ERROR_TRACE(
            "COfflinePlay::SaveFileData, can't open the file:" << path << ", errorno =" << errno);
        return RV_ERROR_FAILURE;
    }
    const bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    if (fclose(file) != 0 || !ok) {
        MX_ERROR_TRACE(
            "COfflinePlay::SaveFileData, fail write the file:" << path << ", errorno =" << errno);
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

uint32_t COfflinePlay::GetFileData(const std::string& path, std::string& text) {
    text.clear();
    if (path.empty())
        return RV_OK;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        MX_ERROR_TRACE("COfflinePlay::GetFileData, can't open the file:" << path
                                                                         << ", errorno =" << errno);
        return RV_ERROR_FAILURE;
    }
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        MX_ERROR_TRACE("COfflinePlay::GetFileData, fail read the file:" << path
                                                                        << ", errorno =" << errno);
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

void COfflinePlay::ReportInitFailure(int nResult, bool bHaveVideo, unsigned int dwTotal) {
    if (m_bCallBackOnInit || !m_pSink)
        return;
    m_bCallBackOnInit = 1;
    m_pSink->OnInit(nResult, bHaveVideo, dwTotal, nullptr, 0, true);
}

void COfflinePlay::OnInit(int nResult, unsigned short audioNum, unsigned short videoNum,
                          unsigned short width, unsigned short height,
                          unsigned int dwTotalTimeStamp, const std::list<CDocumentInfo*>*,
                          FlvSoundType sound, FlvVideoCodec) {
    MX_INFO_TRACE("COfflinePlay::OnInit0,dwTotalTimeStamp="
                  << dwTotalTimeStamp << " nResult=" << nResult << " audioNum=" << audioNum
                  << " videoNum=" << videoNum << " width=" << width << " height=" << height
                  << " this=" << this);
    if (m_bReleased)
        return;
    CCallScope scope(this, true);
    if (nResult != 0) {
        ReportInitFailure(nResult, videoNum != 0, dwTotalTimeStamp);
        return;
    }
    DestroyDecoders();
    if (sound != FlvSoundType(10) && sound != FlvSoundType(11)) {
        ReportInitFailure(static_cast<int>(RV_ERROR_FAILURE), videoNum != 0, dwTotalTimeStamp);
        return;
    }
    m_bAudioAac = sound == FlvSoundType(10);
    m_pAudioDecoder = CreateUniAudioDecode(m_bAudioAac ? 0 : 1, m_nOutRate, m_nOutChannels);
    {
        CLockObjT<CMutexWrapper> lock(m_videoLock);
        m_pVideoDecoder = CreateUniH264Decode(m_nPictureFormat);
    }
    m_bSkipToKey = 0;
    if (dwTotalTimeStamp != 0)
        m_dwTotalTime = dwTotalTimeStamp;
    MX_INFO_TRACE("COfflinePlay::OnInit1,audio type=" << static_cast<uint32_t>(sound)
                                                      << " this=" << this);
    m_bOnInitOK = 1;
    CallBackOnInit();
}

void COfflinePlay::CallBackOnInit() {
    if (m_flv_reader)
        m_flv_reader->Start(0, m_bAudioAac ? 1 : 0, 0);
    if (m_bCallBackOnInit || !m_pSink)
        return;
    const CDocumentPageInfo* pInfo = nullptr;
    unsigned int count = 0;
    if (m_flv_reader)
        m_flv_reader->GetPageTimestampIndex(pInfo, count);
    m_bCallBackOnInit = 1;
    m_pSink->OnInit(0, m_bHasVideo != 0, m_dwTotalTime, pInfo, static_cast<int>(count),
                    m_bDocBySWFInUse != 0);
    if (!m_pSink)
        return;
    m_pSink->OnVideoParam(0, m_dwHeight, m_dwWidth, false);
    MX_INFO_TRACE("COfflinePlay::CallBackOnInit,OnVideoParam Width="
                  << m_dwWidth << " Height=" << m_dwHeight << " TotalTime=" << m_dwTotalTime
                  << " this=" << this);
}

// ---------------------------------------------------------------- control

uint32_t COfflinePlay::Pause() {
    MX_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    return m_flv_reader->Pause(1);
}

uint32_t COfflinePlay::Resume() {
    MX_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    return m_flv_reader->Pause(0);
}

uint32_t COfflinePlay::Stop() {
    MX_INFO_TRACE("COfflinePlay::Stop... this=" << this);
    if (CFakeProxyVod::Instance()->GetPlayer(m_dwGeneration) == this)
        CFakeProxyVod::Instance()->ClearSink();
    m_strLastUrl.clear();
    m_retiredRequest = m_xmlRequest;
    m_xmlRequest = nullptr;
    if (!m_flv_reader)
        return RV_OK;
    const uint32_t rv = m_flv_reader->Stop();
    DestroyReader();
    return rv;
}

uint32_t COfflinePlay::Seek(unsigned int dwTimeStamp) {
    MX_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    MX_INFO_TRACE("COfflinePlay::Seek1,dwTimeStamp=" << dwTimeStamp << " this=" << this);
    CCallScope scope(this, false);
    if (m_video_thread)
        m_bSkipToKey = 1;
    unsigned int dwReal = 0;
    std::list<CFlvData> frames;
    const uint32_t rv = m_flv_reader->SkipByGetGroupVideo(dwTimeStamp, dwReal, frames);
    if (rv != RV_OK) {
        MX_INFO_TRACE("COfflinePlay::Seek1,rv=" << rv << " this=" << this);
        return rv;
    }
    if (!frames.empty())
        OnPackage_i(frames, 0);
    if (m_pSink)
        m_pSink->OnSeek(dwReal);
    if (m_bReleased)
        return RV_OK;
    std::list<CFlvData> records;
    if (m_flv_reader && m_flv_reader->GetPageAnnoByTimeStamp(dwTimeStamp, records) == RV_OK &&
        !records.empty())
        OnPackage_i(records, 1);
    m_dwSeekPos = dwReal;
    return RV_OK;
}

uint32_t COfflinePlay::SpeedPlay(IOfflinePlayer::SpeedValue nValue) {
    MX_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    if (nValue < 0 || nValue >= kSpeedCount) {
        MX_INFO_TRACE("COfflinePlay::SpeedPlay error speed:" << nValue << " this=" << this);
        return RV_ERROR_FAILURE;
    }
    const float factor = SpeedFactor(nValue);
    MX_INFO_TRACE("COfflinePlay::SpeedPlay speed:"
                  << nValue << " value:" << static_cast<double>(factor) << " this=" << this);
    if (nValue > 0) {
        if (m_bSpeedUp && m_fSpeed == factor)
            return RV_OK;
        StartSpeed(factor);
        m_flv_reader->Speed(factor);
    } else if (m_bSpeedUp) {
        ClearSpeed();
        m_flv_reader->Speed(1.0f);
    }
    return RV_OK;
}

void COfflinePlay::StartSpeed(float factor) {
    m_pSoundTouch->clear();
    m_pSoundTouch->setSampleRate(static_cast<unsigned>(m_nOutRate));
    m_pSoundTouch->setChannels(static_cast<unsigned>(m_nOutChannels));
    m_pSoundTouch->setTempoChange((factor - 1.0f) * 100.0f);
    m_pSoundTouch->setPitchSemiTones(0);
    m_pSoundTouch->setRateChange(0);
    m_pSoundTouch->setSetting(SETTING_USE_AA_FILTER, 1);
    m_bSpeedUp = true;
    m_fSpeed = factor;
}

void COfflinePlay::ClearSpeed() {
    m_bSpeedUp = false;
    m_fSpeed = 1.0f;
    m_pSoundTouch->clear();
}

void COfflinePlay::OnStop(unsigned int dwTotalPlayedTimestamp) {
    m_strLastUrl.clear();
    m_retiredRequest = m_xmlRequest;
    m_xmlRequest = nullptr;
    MX_INFO_TRACE("COfflinePlay::OnStop,dwTotalPlayedTimestamp=" << dwTotalPlayedTimestamp
                                                                 << " this=" << this);
    if (m_bReleased)
        return;
    CCallScope scope(this, true);
    const uint32_t serial = m_dwReaderSerial;
    if (m_pSink)
        m_pSink->OnStop();
    // The host may have released us, stopped, or played anew in its OnStop: then the reader that
    // ended is gone already, and another one is not ours to stop.
    if (m_bReleased || serial != m_dwReaderSerial)
        return;
    if (m_flv_reader)
        m_flv_reader->Stop();
    MX_INFO_TRACE("COfflinePlay::OnStop,over this=" << this);
}

void COfflinePlay::OnDocIndex(const CDocumentPageInfo* pInfo, unsigned int count) {
    MX_INFO_TRACE("COfflinePlay::OnDocIndex dwDocNum=" << count << " this=" << this);
    CCallScope scope(this, true);
    if (m_pSink)
        m_pSink->OnDocIndex(pInfo, static_cast<int>(count));
}

int COfflinePlay::OnGetAudioQueueLen() {
    CCallScope scope(this, true);
    return m_pSink ? m_pSink->OnGetAudioQueueLen() : 0;
}

// ---------------------------------------------------------------- media

void COfflinePlay::OnPackage(const std::list<CFlvData>& records) {
    CCallScope scope(this, true);
    OnPackage_i(records, 1);
}

void COfflinePlay::OnPackage_i(const std::list<CFlvData>& records, unsigned char bOutput) {
    if (!m_pSink)
        return;
    if (records.empty()) {
        m_bBuffering = 1;
        m_pSink->OnBuffer(true);
    } else if (m_bBuffering) {
        m_bBuffering = 0;
        m_pSink->OnBuffer(false);
    }
    if (m_pSink && m_dwLastOnVideoParamTime != 0 &&
        get_tick_count() - m_dwLastOnVideoParamTime > kVideoParamDelayMs) {
        const uint32_t ts = records.empty() ? 0 : records.front().m_dwTimeStamp;
        MX_INFO_TRACE("COfflinePlay::OnPackage_i OnVideoParam dwTimeStamp="
                      << ts << " Width=" << m_dwPendingWidth << " Height=" << m_dwPendingHeight
                      << " m_dwLastOnVideoParamTime=" << m_dwLastOnVideoParamTime
                      << " this=" << this);
        m_dwLastOnVideoParamTime = 0;
        m_pSink->OnVideoParam(ts, m_dwPendingHeight, m_dwPendingWidth, false);
    }
    uint32_t media = 0;
    for (const CFlvData& record : records)
        if (IsMediaKind(record.m_type))
            ++media;
    const bool flood = records.size() > kFloodRecords && media > kFloodRecords;
    if (flood)
        MX_INFO_TRACE(
            "COfflinePlay::OnPackage_i av data is too much within a short time and skip av "
            "datas.size="
            << static_cast<uint32_t>(records.size()) << " av size=" << media << " this=" << this);
    uint32_t leadCount = 0;
    for (const CFlvData& record : records) {
        if (!m_pSink)
            return;  // released from inside the host's call
        const uint32_t kind = record.m_type;
        const std::string data = record.GetPayload();
        if (kind == 8) {
            if (!flood && !data.empty())
                HandleAudio(record.m_dwTimeStamp, data, bOutput);
        } else if (kind == kFlvTagData) {
            if (bOutput)
                HandleData(record.m_dwTimeStamp, data, record.m_pDataInfo);
        } else if (kind == TAG_AVC_CONFIG) {
            if (data.empty())
                continue;
            if (m_bPassThrough) {
                uint8_t* out = nullptr;
                uint32_t outLen = 0;
                m_reframer.TransferFlv(AVC_SEQUENCE_HEADER,
                                       reinterpret_cast<const uint8_t*>(data.data()),
                                       static_cast<uint32_t>(data.size()), out, outLen);
                if (out && outLen)
                    m_pSink->OnVideo(record.m_dwTimeStamp, out, outLen);
                continue;
            }
            if (!m_video_thread) {
                CThreadManager* manager = CThreadManager::Instance();
                if (manager)
                    manager->CreateTaskThread(m_video_thread, false, CThreadManager::TF_JOINABLE,
                                              -1);
                m_bSkipToKey = 0;
                if (!m_video_thread) {
                    MX_ASSERT(m_video_thread);
                    return;
                }
            }
            PostVideo(kMsgConfig, record.m_dwTimeStamp, data);
            MX_INFO_TRACE("COfflinePlay::OnPackage_i,get avcconfgiure,size="
                          << static_cast<uint32_t>(data.size()) << " this=" << this);
        } else if (kind == TAG_VIDEO_KEY || kind == TAG_VIDEO_INTER) {
            if (flood || data.empty())
                continue;
            const bool key = kind == TAG_VIDEO_KEY;
            if (m_bKeepFrames) {
                if (key)
                    m_keptFrames.clear();
                m_keptFrames.push_back(data);
                m_dwKeptTime = record.m_dwTimeStamp;
            }
            if (m_bNoVideo)
                continue;
            if (m_bPassThrough) {
                uint8_t* out = nullptr;
                uint32_t outLen = 0;
                m_reframer.TransferFlv(key ? AVC_KEY_FRAME : AVC_INTER_FRAME,
                                       reinterpret_cast<const uint8_t*>(data.data()),
                                       static_cast<uint32_t>(data.size()), out, outLen);
                if (out && outLen)
                    m_pSink->OnVideo(record.m_dwTimeStamp, out, outLen);
            } else if (m_video_thread) {
                if (key) {
                    m_bSkipToKey = 1;
                    PostVideo(kMsgKeyMarker, 0, std::string());
                }
                uint32_t msgKind = key ? kMsgKey : kMsgInter;
                if (!bOutput && ++leadCount % kSeekShowEvery != 0)
                    msgKind |= kMsgDecodeOnly;
                PostVideo(msgKind, record.m_dwTimeStamp, data);
            } else {
                std::string picture;
                int width = 0, height = 0;
                if (DecodeLocked(data, key, &picture, width, height)) {
                    if (key && width && height)
                        m_pSink->OnVideoParam(record.m_dwTimeStamp, static_cast<unsigned>(height),
                                              static_cast<unsigned>(width), true);
                    if (bOutput && m_pSink)
                        m_pSink->OnVideo(record.m_dwTimeStamp,
                                         reinterpret_cast<const uint8_t*>(picture.data()),
                                         static_cast<uint32_t>(picture.size()));
                }
            }
        } else {
            MX_ASSERT(FALSE);
        }
    }
}

void COfflinePlay::HandleAudio(uint32_t timestamp, const std::string& data, unsigned char bOutput) {
    if (!m_pAudioDecoder)
        return;
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    uint16_t level = 0;
    m_pAudioDecoder->Decode(reinterpret_cast<const uint8_t*>(data.data()),
                            static_cast<int32_t>(data.size()), out, outLen, level);
    if (!bOutput || !out || outLen == 0)
        return;
    if (!m_bSpeedUp) {
        m_pSink->OnAudio(timestamp, out, outLen, level);
    } else {
        const uint32_t start = get_tick_count();
        const uint32_t channels = static_cast<uint32_t>(m_nOutChannels);
        const uint32_t frames = outLen / channels / 2;
        const int16_t* pcm = reinterpret_cast<const int16_t*>(out);
        m_tempoIn.resize(frames * channels);
        for (uint32_t i = 0; i < frames * channels; ++i) m_tempoIn[i] = pcm[i] / 32768.0f;
        m_pSoundTouch->putSamples(m_tempoIn.data(), frames);
        m_tempoOut.resize(frames * channels);
        m_tempoPcm.resize(frames * channels);
        uint32_t got = 0;
        while (m_pSink && frames &&
               (got = m_pSoundTouch->receiveSamples(m_tempoOut.data(), frames)) > 0) {
            for (uint32_t i = 0; i < got * channels; ++i) {
                const float v = m_tempoOut[i] * 32768.0f;
                m_tempoPcm[i] =
                    static_cast<int16_t>(v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v));
            }
            m_pSink->OnAudio(timestamp, reinterpret_cast<const uint8_t*>(m_tempoPcm.data()),
                             got * channels * 2, level);
        }
        const uint32_t spent = get_tick_count() - start;
        if (spent > kSlowTempoMs)
            MX_WARNING_TRACE("COfflinePlay::OnPackage_i,SoundTouch handle too slow,diff time ="
                             << spent << " this=" << this);
    }
    if (m_dwFirstOpenAudioTime != kNone) {
        const uint32_t now = get_tick_count();
        MX_INFO_TRACE("COfflinePlay::OnPackage_i COfflinePlay Seconds to open audio time="
                      << (now - m_dwFirstOpenAudioTime) << " dwCurTime=" << now
                      << " m_dwFirstOpenAudioTime=" << m_dwFirstOpenAudioTime << " this=" << this);
        m_dwFirstOpenAudioTime = kNone;
    }
}

void COfflinePlay::PostVideo(uint32_t kind, uint32_t timestamp, const std::string& data) {
    IMsgQueue* queue = m_video_thread ? m_video_thread->GetMsgQueue() : nullptr;
    if (queue)
        queue->Post(new CVideoMsg(this, kind, timestamp, data, m_dwGeneration));
}

bool COfflinePlay::DecodeLocked(const std::string& frame, bool key, std::string* picture,
                                int& width, int& height) {
    CLockObjT<CMutexWrapper> lock(m_videoLock);
    if (!m_pVideoDecoder)
        return false;
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    const RvResult rv = m_pVideoDecoder->DecodeFrame(reinterpret_cast<const uint8_t*>(frame.data()),
                                                     static_cast<uint32_t>(frame.size()),
                                                     key ? 1 : 0, out, outLen, width, height);
    if (rv != RV_OK || !out || outLen == 0)
        return false;
    if (picture)
        picture->assign(reinterpret_cast<const char*>(out), outLen);
    return true;
}

// Decode thread.
void COfflinePlay::HandleVideoMsg(uint32_t kind, uint32_t timestamp, const std::string& data,
                                  uint32_t generation) {
    if (!m_bHaveReader)
        return;
    const uint32_t type = kind & 0x0F;
    if (type == kMsgConfig) {
        CLockObjT<CMutexWrapper> lock(m_videoLock);
        int width = 0, height = 0;
        if (m_pVideoDecoder)
            m_pVideoDecoder->SetAVG(reinterpret_cast<const uint8_t*>(data.data()),
                                    static_cast<uint32_t>(data.size()), width, height);
        return;
    }
    if (type == kMsgKeyMarker) {
        m_bSkipToKey = 0;
        return;
    }
    if (type != kMsgKey && type != kMsgInter)
        return;
    if (m_bSkipToKey) {
        MX_ASSERT(type != 1);
        return;
    }
    const bool show = (kind & kMsgDecodeOnly) == 0;
    std::string picture;
    int width = 0, height = 0;
    if (!DecodeLocked(data, type == kMsgKey, show ? &picture : nullptr, width, height) || !show)
        return;
    bool changed = false;
    if (width != m_nDecodedWidth || height != m_nDecodedHeight) {
        m_nDecodedWidth = width;
        m_nDecodedHeight = height;
        changed = true;
    }
    if (m_pMsgQueue)
        m_pMsgQueue->Post(new CVideoDecodeMsg(generation, timestamp, std::move(picture),
                                              static_cast<uint16_t>(width),
                                              static_cast<uint16_t>(height), changed));
}

void COfflinePlay::OnDecodedPicture(uint32_t timestamp, const std::string& picture, uint16_t width,
                                    uint16_t height, bool sizeChanged) {
    if (!m_pSink)
        return;
    CCallScope scope(this, false);
    if (sizeChanged)
        m_pSink->OnVideoParam(timestamp, height, width, true);
    if (!m_pSink)
        return;
    m_pSink->OnVideo(timestamp, reinterpret_cast<const uint8_t*>(picture.data()),
                     static_cast<uint32_t>(picture.size()));
    if (m_dwFirstOpenVideoTime != kNone) {
        const uint32_t now = get_tick_count();
        MX_INFO_TRACE("CVideoDecodeMsg::OnMsgHandled COfflinePlay Seconds to open video time="
                      << (now - m_dwFirstOpenVideoTime) << " dwCurTime=" << now
                      << " m_dwFirstOpenVideoTime=" << m_dwFirstOpenVideoTime << " this=" << this);
        m_dwFirstOpenVideoTime = kNone;
    }
}

uint32_t COfflinePlay::CloseVideo(unsigned char bClose) {
    MX_INFO_TRACE("COfflinePlay::CloseVideo bClose=" << bClose << " m_bNoVideo=" << m_bNoVideo
                                                     << " m_bAudioOnly=" << m_bAudioOnly
                                                     << " this=" << this);
    if (!bClose && m_bAudioOnly)
        return RV_ERROR_FAILURE;
    CCallScope scope(this, false);
    if (bClose && !m_bNoVideo) {
        m_bKeepFrames = 1;
        m_keptFrames.clear();
    } else if (!bClose && m_bNoVideo) {
        m_bKeepFrames = 0;
        MX_INFO_TRACE("COfflinePlay::CloseVideo Decode cache list start,len="
                      << static_cast<uint32_t>(m_keptFrames.size()) << " this=" << this);
        bool first = true;
        for (const std::string& frame : m_keptFrames) {
            if (m_bPassThrough) {
                uint8_t* out = nullptr;
                uint32_t outLen = 0;
                m_reframer.TransferFlv(first ? AVC_KEY_FRAME : AVC_INTER_FRAME,
                                       reinterpret_cast<const uint8_t*>(frame.data()),
                                       static_cast<uint32_t>(frame.size()), out, outLen);
                if (out && outLen && m_pSink)
                    m_pSink->OnVideo(m_dwKeptTime, out, outLen);
            } else {
                int width = 0, height = 0;
                const bool got = DecodeLocked(frame, first, nullptr, width, height);
                if (got && first && width && height && m_pSink)
                    m_pSink->OnVideoParam(m_dwKeptTime, static_cast<unsigned>(height),
                                          static_cast<unsigned>(width), true);
            }
            first = false;
        }
        m_keptFrames.clear();
        MX_INFO_TRACE("COfflinePlay::CloseVideo Decode cache list end this=" << this);
    }
    m_bNoVideo = bClose;
    return RV_OK;
}

// ---------------------------------------------------------------- data items

void COfflinePlay::HandleData(unsigned int dwTimeStamp, const std::string& payload,
                              CDataInfo* item) {
    if (!item || !m_pSink)
        return;
    switch (item->m_nDataType) {
        case DATA_PAGE_BLOCK: {
            const CPageBlockDataInfo* block = dynamic_cast<const CPageBlockDataInfo*>(item);
            const CFB key{block ? block->m_dwFileHandle : 0, item->m_dwID};
            m_pageBlocks.emplace(key, item->m_strInfo);  // the first block wins
            MX_INFO_TRACE("COfflinePlay::HandleData,filehandle="
                          << key.m_dwFileHandle << ",blockid=" << key.m_dwBlockID
                          << ", info length=" << static_cast<uint32_t>(item->m_strInfo.size())
                          << " this=" << this);
            break;
        }
        case DATA_DOCUMENT:
            m_dwLastDocID = item->m_dwID;
            MX_INFO_TRACE("COfflinePlay::HandleData,m_dwLastDocID=" << m_dwLastDocID
                                                                    << " this=" << this);
            break;
        case DATA_PAGE:
            if (const CPageDataInfo* page = dynamic_cast<const CPageDataInfo*>(item))
                HandlePage(dwTimeStamp, payload, *page);
            break;
        case DATA_ANNOTATION:
            m_pSink->OnAnnotaion(dwTimeStamp, item->m_strInfo.c_str());
            break;
        case DATA_ACTION:
            HandleAction(item->m_strInfo);
            break;
        case DATA_AS_START:
        case DATA_AS_STOP: {
            const CVideoDataInfo* video = dynamic_cast<const CVideoDataInfo*>(item);
            const bool start = item->m_nDataType == DATA_AS_START;
            const uint32_t width = start ? (video ? video->m_dwWidth : 0) : m_dwWidth;
            const uint32_t height = start ? (video ? video->m_dwHeight : 0) : m_dwHeight;
            m_dwLastOnVideoParamTime = 0;
            m_pSink->OnVideoParam(dwTimeStamp, height, width, false);
            MX_INFO_TRACE("COfflinePlay::HandleData " << (start ? "DATA_AS_START" : "DATA_AS_STOP")
                                                      << " OnVideoParam dwTimeStamp=" << dwTimeStamp
                                                      << " Width=" << width << " Height=" << height
                                                      << " this=" << this);
            break;
        }
        case DATA_VIDEO_PARAM: {
            const CVideoDataInfo* video = dynamic_cast<const CVideoDataInfo*>(item);
            if (!video)
                break;
            m_dwWidth = m_dwPendingWidth = video->m_dwWidth;
            m_dwHeight = m_dwPendingHeight = video->m_dwHeight;
            m_dwLastOnVideoParamTime = get_tick_count();
            if (m_dwLastOnVideoParamTime == 0)
                m_dwLastOnVideoParamTime = 1;  // 0 means none
            MX_INFO_TRACE("COfflinePlay::HandleData DATA_VIDEO_PARAM OnVideoParam dwTimeStamp="
                          << dwTimeStamp << " Width=" << m_dwWidth << " Height=" << m_dwHeight
                          << " this=" << this);
            break;
        }
        case DATA_CHAT:
            if (m_dwSeekPos <= dwTimeStamp)
                m_pSink->OnChat(item->m_strInfo.c_str());
            break;
        default:
            break;
    }
}

void COfflinePlay::HandlePage(unsigned int dwTimeStamp, const std::string& payload,
                              const CPageDataInfo& page) {
    std::string bytes;
    const auto block = m_pageBlocks.find(CFB{m_dwLastDocID, page.m_dwID});
    if (block != m_pageBlocks.end()) {
        bytes = block->second;
    } else if (m_bLocal) {
        MX_INFO_TRACE("COfflinePlay::HandleData, no block of page id="
                      << page.m_dwID << " filehandle=" << m_dwLastDocID << " this=" << this);
        return;
    } else {
        bytes = payload.empty() ? page.m_strInfo : payload;
    }
    // Page files may be large and binary: their lengths are logged, not their bytes.
    MX_INFO_TRACE("COfflinePlay::HandleData,,filehandle="
                  << m_dwLastDocID << ",block=" << (block != m_pageBlocks.end() ? 1 : 0)
                  << ", LENGTH=" << static_cast<uint32_t>(bytes.size()) << ", id=" << page.m_dwID
                  << ",strMyData length=" << static_cast<uint32_t>(bytes.size())
                  << ",pInfo->m_strInfo=" << page.m_strInfo << ",strdata length="
                  << static_cast<uint32_t>(payload.size()) << " this=" << this);
    if (m_dwLastDocID == 0)
        return;
    const std::string folder = AnimationFolder();
    const std::string path = folder + std::to_string(++g_animationCounter) + ".xml";
    // Written anew: a stale file of the same number from an earlier process must not show through.
    if (FILE* file = folder.empty() ? nullptr : fopen(path.c_str(), "wb")) {
        if (!page.m_strAnimation.empty())
            fwrite(page.m_strAnimation.data(), 1, page.m_strAnimation.size(), file);
        fclose(file);
    } else {
        MX_WARNING_TRACE("COfflinePlay::HandleData, can't write animation file:"
                         << path << ", errorno =" << errno << " this=" << this);
    }
    m_pSink->OnPage(dwTimeStamp, reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()), page.m_dwWidth, page.m_dwHeight, path);
}

std::string COfflinePlay::AnimationFolder() {
    if (!m_strCachePath.empty())
        return m_strCachePath;
    if (m_strPrivateFolder.empty()) {
        // No cache folder: a private one, never the file-system root.
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvex-anim-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()))
            m_strPrivateFolder = std::string(name.data()) + "/";
    }
    return m_strPrivateFolder;
}

void COfflinePlay::HandleAction(const std::string& text) {
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    const TiXmlElement* module = doc.RootElement();
    if (!module || std::string(module->Value()) != "module") {
        MX_ERROR_TRACE("COfflinePlay::HandleData, wrong DATA_ACTION " << text << " this=" << this);
        return;
    }
    const char* name = module->Attribute("name");
    if (!name || std::string(name) != "document action") {
        MX_INFO_TRACE("COfflinePlay::HandleData, unknown DATA_ACTION " << (name ? name : "")
                                                                       << " this=" << this);
        return;
    }
    const TiXmlElement* command = module->FirstChildElement("command");
    if (!command)
        return;  // nothing to go to
    const char* frame = command->Attribute("frameIdx");
    m_pSink->OnAnimation(static_cast<unsigned>(atoi(frame ? frame : "")));
}
