// The engine's online start: URL rewriting, the CDN list and the index fetch with its fallbacks.
#include "playback/engine/offlineplay.h"

#include <cjson/cJSON.h>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/util/util.h"
#include "playback/engine/offlineplayinternal.h"
#include "playback/index/xmlreader.h"

namespace {

// An index still arriving is parsed once this much of it is in.
constexpr size_t kIndexParseBytes = 512;
// ...and its "conf" start tag is whole: a tag cut there would lose the attributes behind the
// cut (the playlist, the duration) and choose the wrong reader. A tag longer than this is
// parsed as it stands.
constexpr size_t kMaxHeaderBytes = 65536;
// ReportInitFailure gets the first when no base URL is left to deliver the index, the second when
// an index came in but ParseRecordXml refused it.
constexpr int kInitIndexFailed = 8, kInitReaderFailed = 13;

}  // namespace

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

// Returns a failure just for an empty cache path or a URL that does not split into base and file
// name. A request that cannot be started still gives RV_OK here; its error code is handed to
// OnRequestEnd.
uint32_t COfflinePlay::PlayOnline(const std::string& strFileName, const std::string& strCdnList) {
    if (m_strCachePath.empty()) {
        MX_ASSERT(!m_strCachePath.empty());
        return RV_ERROR_FAILURE;
    }
    // The query goes before the split below, as a slash inside it would be taken for the last one
    // of the path. Without a '?' find gives npos and substr keeps the whole URL.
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
    // Each playback starts from an empty cache, as construction leaves it: a former recording's
    // files would be appended to or served as this one's.
    CUtilAPI::RemoveAllFiles(m_strCachePath, 0);
    // A list left from a former playback with another base would send this one elsewhere.
    m_vectorBaseUrl.clear();
    // ParseCdnList leaves the list empty when the JSON is unusable or does not fit the base. The
    // base itself then becomes the one entry, so index 0 below exists in either case.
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

// OnRequestEnd also calls this while handling the answer of the request being replaced, so that
// one is parked in m_retiredRequest instead of losing its last reference here. The next
// replacement pushes it out.
uint32_t COfflinePlay::StartXmlRequest(const std::string& url) {
    m_retiredRequest = m_xmlRequest;
    m_xmlRequest = CreateHttpRequest();
    if (!m_xmlRequest)
        return RV_ERROR_FAILURE;
    return m_xmlRequest->StreamGet(url, this, 0);
}

void COfflinePlay::ParseCdnList(const std::string& strCdnList, const std::string& strBaseUrl) {
    if (strCdnList.empty() || strBaseUrl.empty())
        return;
    cJSON* root = cJSON_Parse(strCdnList.c_str());
    if (!root || !cJSON_IsArray(root)) {
        MX_WARNING_TRACE("COfflinePlay::ParseCdnList error root="
                         << static_cast<const void*>(root) << " type=" << (root ? root->type : -1)
                         << " this=" << this);
        // cJSON_Delete accepts null, so this one exit serves both a failed parse and a root that
        // is no array.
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
        // PlayOnline has already rewritten the base, so an entry left at https could not be a
        // prefix of it.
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
            // The match is copied before the erase, which shifts the elements behind it, and the
            // break ends the loop before i is used on the reordered vector.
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

// Tells whether a partial index can be parsed already. With 600 bytes the answer depends on the
// "conf" tag being closed; with 70000 bytes it is true either way.
bool COfflinePlay::IndexHeaderIn(const std::string& text) {
    if (text.size() < kIndexParseBytes)
        return false;
    std::string conf;
    size_t confEnd = std::string::npos;
    return (CXmlReader::GetConfStartTag(text, conf, &confEnd) && confEnd != std::string::npos) ||
           text.size() >= kMaxHeaderBytes;
}

// A result above 1 is a failure, 0 ends the download, and another value brings a piece with more
// to follow. Pieces gather in m_strXmlData.
void COfflinePlay::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) {
    if (m_bReleased || !request || request != m_xmlRequest.Get())
        return;  // a request given up already
    CCallScope scope(this, false);
    if (result > 1) {
        // The next base URLs are tried while m_bCallBackOnInit is clear; once it is set, a failure
        // just retires the request. A retry that starts leaves at once, and its answer comes back
        // to this method.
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
    // The index is parsed once, at the first moment its header is usable or at its end. The second
    // argument of ParseRecordXml tells which of the two it was.
    if (!m_bXmlParsed && (result == 0 || IndexHeaderIn(m_strXmlData))) {
        m_bXmlParsed = 1;
        const uint32_t rv = ParseRecordXml(m_strXmlData, result == 0);
        if (rv != RV_OK) {
            MX_ERROR_TRACE(
                "COfflinePlay::OnRequestEnd,parse xml file fail rv=" << rv << " this=" << this);
            ReportInitFailure(kInitReaderFailed, false, 0);
        }
    }
    // In FLV mode the request is given up as soon as the index is parsed, even with more to come,
    // and the index is not saved. Otherwise it runs to its end, and the file is written before the
    // reader hears of it.
    if (m_bXmlParsed && m_bFlvMode) {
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
