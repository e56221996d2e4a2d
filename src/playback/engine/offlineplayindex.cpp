// The engine's index: the local start, the header attributes it plays by, the cache file.
#include "playback/engine/offlineplay.h"

#include <dirent.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file/wholefile.h"
#include "base/log/log.h"
#include "base/util/util.h"
#include "playback/hls/hlsplayer.h"
#include "playback/index/xmlreader.h"
#include "playback/online/onlinevodplayer.h"
#include "playback/reader/dflvreaderimp.h"

namespace {

constexpr const char* kOldRecording = "2015-01-01";  // recordings up to then have no usable HLS

LocalReaderMaker g_localMaker = nullptr;
ReaderDestroyer g_localDestroyer = nullptr;

}  // namespace

void COfflinePlay::SetLocalReaderMaker(LocalReaderMaker maker, ReaderDestroyer destroyer) {
    g_localMaker = maker;
    g_localDestroyer = destroyer;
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
    // The reader parses the index; the engine takes the header from it rather than reading
    // the file itself.
    if (!IsRegularFile(strFileName)) {
        MX_ERROR_TRACE("COfflinePlay::Play read xml file data is fail. this=" << this);
        return RV_ERROR_OPEN_FAILED;
    }
    LocalReaderMaker maker = g_localMaker ? g_localMaker : CreateDFlvReader;
    ReaderDestroyer destroyer = g_localMaker ? g_localDestroyer : DestroyDFlvReader;
    IDFlvReader* reader =
        maker(this, strFileName, std::string(), 0, 0, 0, m_bIsMobile, m_strCachePath,
              m_bDocBySWFInUse, m_bWithChat ? m_strRecordID : std::string());
    if (!reader)
        return RV_ERROR_FAILURE;
    if (const CXmlReader* index = reader->GetIndex())
        TakeIndexHeader(*index);
    m_flv_reader = reader;
    m_readerDestroyer = destroyer;
    m_bHaveReader = true;
    return m_flv_reader->Init(0, m_bPagesAsData, 1);
}

// Seconds (or kbit/s) of an index attribute as a 32-bit count of thousandths, truncated or,
// for a duration, rounded as the index reader rounds it; 0 for a value that is no finite
// number, is negative or does not fit (no undefined conversion).
uint32_t COfflinePlay::ThousandsOf(const std::string& value, bool rounded) {
    const double v = atof(value.c_str()) * 1000 + (rounded ? 0.5 : 0);
    if (!std::isfinite(v) || v < 0 || v > 4294967295.0)
        return 0;
    return static_cast<uint32_t>(v);
}

uint32_t COfflinePlay::ParseRecordXml(const std::string& xml, unsigned char bComplete) {
    // The header attributes of the "conf" start tag only: pages carry "hls" attributes too.
    std::string conf;
    CXmlReader::GetConfStartTag(xml, conf);
    auto attr = [&conf](const char* name) {
        std::string value;
        CXmlReader::GetAttribute(conf, name, value);
        return value;
    };
    const std::string hls = attr("hls"), hlsAudio = attr("hlsaudioonly"), start = attr("starttime");
    MX_INFO_TRACE("COfflinePlay::ParseRecordXml mobilenormal=" << attr("mobilenormal")
                                                               << " this=" << this);
    // Taken before a reader starts: its Init may report OnInit at once, and the host's OnInit
    // carries these (the reader's own duration then replaces this one).
    m_dwWidth = static_cast<uint32_t>(atoll(attr("videowidth").c_str()));
    m_dwHeight = static_cast<uint32_t>(atoll(attr("videoheight").c_str()));
    m_dwTotalTime = ThousandsOf(attr("duration"), true);
    m_bHasVideo = attr("novideo") != "true";
    MX_INFO_TRACE("COfflinePlay::ParseRecordXml m_dwWidth="
                  << m_dwWidth << " m_dwHeight=" << m_dwHeight << " m_dwTotalTime=" << m_dwTotalTime
                  << " this=" << this);
    const bool old = start.compare(kOldRecording) <= 0;
    uint32_t rv = RV_OK;
    if (!m_bLocal) {
        const std::string& playlist = m_bAudioOnly ? hlsAudio : hls;
        m_bFlvMode = old || attr("continue") == "false" || playlist.empty();
        unsigned int bandwidth = ThousandsOf(attr("kbps"));
        if (bandwidth == 0)
            bandwidth = 200000;
        if (m_bFlvMode) {
            SaveFileData(m_strCachePath + m_strXmlFileName, xml);
            // The base that answered the index serves the parts too: a dead first base must not
            // stall every part.
            const std::string base = m_dwCurUrlIndex < m_vectorBaseUrl.size()
                                         ? m_vectorBaseUrl[m_dwCurUrlIndex]
                                         : m_strFileURL.substr(0, m_strFileURL.rfind('/') + 1);
            m_flv_reader = CreateOnlineVodReader(this, base + m_strXmlFileName, m_strCachePath,
                                                 m_bIsMobile, m_bDocBySWFInUse,
                                                 m_bWithChat ? m_strRecordID : "", bComplete);
            if (!m_flv_reader) {
                MX_ERROR_TRACE("COfflinePlay::ParseRecordXml CreatePlayer fail this=" << this);
                rv = RV_ERROR_FAILURE;
            } else {
                m_readerDestroyer = DestroyDFlvReader;
                m_bHaveReader = true;
                rv = m_flv_reader->Init(0, m_bPagesAsData, m_bDocBySWFInUse);
            }
        } else {
            if (m_dwCurUrlIndex < m_vectorBaseUrl.size()) {
                std::swap(m_vectorBaseUrl[0], m_vectorBaseUrl[m_dwCurUrlIndex]);
                m_dwCurUrlIndex = 0;
            }
            m_flv_reader = CreateHlsPlayer(this, m_vectorBaseUrl, m_strXmlFileName, hls, hlsAudio,
                                           m_strCachePath, bandwidth, m_bAudioOnly, m_bIsMobile,
                                           m_bDocBySWFInUse, m_bWithChat ? m_strRecordID : "");
            m_readerDestroyer = DestroyDFlvReader;
            m_bHaveReader = true;
            // a start that fails at once ends the start (OnInit 13); else OnInit follows
            rv = m_flv_reader->Init(0, m_bPagesAsData, m_bDocBySWFInUse);
        }
        MX_INFO_TRACE("COfflinePlay::ParseRecordXml reader=" << (m_bFlvMode ? "flv" : "hls")
                                                             << " bandwidth=" << bandwidth
                                                             << " this=" << this);
    }
    return rv;
}

void COfflinePlay::TakeIndexHeader(const CXmlReader& index) {
    std::string mobile;
    CXmlReader::GetAttribute(index.GetHeaderText(), "mobilenormal", mobile);
    MX_INFO_TRACE("COfflinePlay::ParseRecordXml mobilenormal=" << mobile << " this=" << this);
    m_dwWidth = index.GetVideoWidth();
    m_dwHeight = index.GetVideoHeight();
    m_dwTotalTime = index.GetTotalTimeStamp();
    m_bHasVideo = !index.IsNoVideo();
    MX_INFO_TRACE("COfflinePlay::ParseRecordXml m_dwWidth="
                  << m_dwWidth << " m_dwHeight=" << m_dwHeight << " m_dwTotalTime=" << m_dwTotalTime
                  << " this=" << this);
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
