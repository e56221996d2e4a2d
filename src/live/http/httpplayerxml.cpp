// The HTTP-FLV live player's conference messages (from the control channel and from the
// stream's script data): the join result, segments, document pages written as files with their
// slide XML, "anno.xml", shared files, and every other event as a sink call.
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "live/http/httpplayer.h"
#include "live/player/conferencemessages.h"

using namespace serverxml;

namespace {

// Turns conference elements into sink calls, and runs the downloads of pages, "anno.xml" and
// shared files. HandleXmlData sends a module to HandleModule, where a page to show leads to
// ShowPage and then either to a page already in the history or to the download queue. One page is
// fetched at a time, and it is the front of page_dowonload_list, which is why OnPageEnd takes the
// front entry as its own. A written page moves to page_history_list and, unless it was fetched
// ahead, reaches the host through HandlePageData, which also starts the fetch of "anno.xml". The
// host may leave inside any sink call, so m_pSink is tested again before further use.
constexpr unsigned kPageRetries = 10;
constexpr size_t kPageHistoryMax = 50;  // the oldest is dropped when a page is queued beyond it
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Writes the whole of `data` to `path`: 0, 1 when it cannot be opened, 2 on a short write.
int WriteFile(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 1;
    // Empty data skips fwrite and still succeeds, leaving an empty file.
    const size_t n = data.empty() ? 0 : fwrite(data.data(), 1, data.size(), f);
    // The file is closed first, whatever was written, and a failed close counts as a short write
    // because buffered bytes may reach the disk only then.
    const bool ok = fclose(f) == 0 && n == data.size();
    return ok ? 0 : 2;
}

}  // namespace

bool HttpPlayerPageNameOk(const std::string& name) {
    // Names come from server messages and are appended to m_pageDir, so this test keeps the
    // written files inside that directory. It is stricter than needed for that: "a..b.swf" is
    // refused too.
    if (name.empty() || name[0] == '.' || name.find("..") != std::string::npos)
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

std::string HttpPlayerSlideName(const std::string& name) {
    static const std::string kSwf = ".swf";
    // "12_3.swf" becomes "12_3.xml". The match is case-sensitive and needs something before the
    // extension, so "12_3.SWF" becomes "12_3.SWF.xml".
    if (name.size() > kSwf.size() &&
        name.compare(name.size() - kSwf.size(), kSwf.size(), kSwf) == 0)
        return name.substr(0, name.size() - kSwf.size()) + ".xml";
    return name + ".xml";  // never the page's own file
}

void CHttpPlayer::HandleXmlData(const std::string& text, const TiXmlElement* element,
                                uint32_t timestamp) {
    // The handlers below rely on this test and make their first sink call without one of their
    // own.
    if (!element || !m_pSink)
        return;
    const std::string& kind = element->ValueStr();
    if (kind == "module")
        HandleModule(text, *element, timestamp);
    else if (kind == "ems")
        m_ems.Handle(*element);
    else
        MX_WARNING_TRACE("CHttpPlayer::HandleXmlData unknow element:" << LiveLogText(kind));
}

void CHttpPlayer::HandleModule(const std::string& text, const TiXmlElement& module,
                               uint32_t timestamp) {
    // This copy serves the branches that make a single sink call. The loops read m_pSink again on
    // each round, as the host may have left during the previous call.
    IRtmpPlayerSink* sink = m_pSink;
    const std::string name = Attr(&module, "name");
    // Looks up a child that the module is expected to have and logs the whole message when it is
    // missing. The lists of repeated children below are read without it, because an empty list is
    // no error.
    auto child = [&](const char* tag) {
        const TiXmlElement* c = module.FirstChildElement(tag);
        if (!c)
            MX_WARNING_TRACE("CHttpPlayer::HandleXmlData module "
                             << LiveLogText(name) << " get " << tag
                             << " fail,data:" << LiveLogText(text));
        return c;
    };
    if (name == "open") {
        HandleJoinResult(module);
    } else if (name == "recordfiles") {
        HandleRecordFiles(text, module);
    } else if (name == "videoparam") {
        HandleVideoParam(module);
    } else if (name == "document") {
        if (Attr(&module, "type") == "close") {
            MX_INFO_TRACE("CHttpPlayer::HandleXmlData document close");
            return;
        }
        // ShowPage uses the page element without testing it, so it must be called only after this
        // check.
        if (child("page"))
            ShowPage(module, timestamp);
    } else if (name == "document action") {
        if (const TiXmlElement* c = child("command"))
            sink->OnAnimationStep(DecU32(Attr(c, "frameIdx")));
    } else if (name == "annotation") {
        for (const TiXmlElement* c = module.FirstChildElement("command"); c && m_pSink;
             c = c->NextSiblingElement("command")) {
            const std::string xml = Printed(*c);
            if (!xml.empty())
                m_pSink->OnAnnotation(timestamp, xml.c_str());
        }
    } else if (name == "livetext") {
        if (const TiXmlElement* c = child("LiveTextItem"))
            sink->OnLiveText(Attr(c, "lang"), Text(c));
    } else if (name == "lottery") {
        if (const TiXmlElement* c = child("lottery"))
            sink->OnLottery(DecU32(Attr(c, "cmd")), Attr(c, "info"));
    } else if (name == "qa") {
        const TiXmlElement* qa = child("qa");
        const TiXmlElement* q = qa ? qa->FirstChildElement("question") : nullptr;
        if (!q)
            return;
        // A removed question is reported by its id alone, with the last argument set to 1 and all
        // other fields empty or zero.
        if (Attr(q, "removed") == "true") {
            sink->OnQa(Attr(q, "id"), "", "", "", "", "", 0, 0, 0, 1);
            return;
        }
        const TiXmlElement* a = qa->FirstChildElement("answer");
        sink->OnQa(Attr(q, "id"), Text(q), Attr(q, "user"), "", Text(a), Attr(a, "user"),
                   DecU32(Attr(q, "timestamp")), DecU32(Attr(a, "timestamp")),
                   Dec(Attr(q, "questionownerid")), 0);
    } else if (name == "qahistroy") {
        // Here question and answer are attributes of one flat element, unlike the nested elements
        // of a live "qa" message.
        for (const TiXmlElement* qa = module.FirstChildElement("qa"); qa && m_pSink;
             qa = qa->NextSiblingElement("qa"))
            m_pSink->OnQa(Attr(qa, "id"), Attr(qa, "question"), Attr(qa, "questionowner"),
                          Attr(qa, "answerid"), Attr(qa, "answer"), Attr(qa, "answerowner"),
                          DecU32(Attr(qa, "questiontimestamp")),
                          DecU32(Attr(qa, "qaanswertimestamp")), Dec(Attr(qa, "questionownerid")),
                          0);
    } else if (name == "vote") {
        sink->OnVote(Printed(module));
    } else if (name == "usernum") {
        if (const TiXmlElement* c = child("usernum"))
            sink->OnUserCount(DecU32(Attr(c, "num")));
    } else if (name == "layout") {
        if (const TiXmlElement* c = child("layout"))
            sink->OnLayout(DecU32(Attr(c, "type")));
    } else if (name != "null") {
        MX_WARNING_TRACE("CHttpPlayer::HandleXmlData unknow moduleName:" << LiveLogText(name));
    }
}

void CHttpPlayer::OnEmsResource(const std::string& name, uint32_t value) {
    if (name == "PUBLIC_CHAT_ID")
        m_ctl.SetPublicChatId(value);
    else if (name == "PUBLIC_ASK_ID")
        m_dwPubAskId = value;
}

bool CHttpPlayer::OnOwnEms(const std::string& type, const TiXmlElement& ems) {
    // False tells the shared message handler that this type was not dealt with here.
    if (type != "fetchPage")
        return false;
    FetchPage(Attr(&ems, "docId"), Attr(&ems, "pageId"));
    return true;
}

void CHttpPlayer::HandleVideoParam(const TiXmlElement& module) {
    const TiXmlElement* video = module.FirstChildElement("video");
    if (!video) {
        MX_WARNING_TRACE("CHttpPlayer::HandleXmlData module videoparam get video fail");
        return;
    }
    const std::string type = Attr(video, "type");
    MX_INFO_TRACE("CHttpPlayer::HandleXmlData videoparam type="
                  << LiveLogText(type) << " width=" << LiveLogText(Attr(video, "width"))
                  << " height=" << LiveLogText(Attr(video, "height")));
    if (type != "no") {
        // Two states are tracked apart: whether video is on, and whether it is a camera or a
        // shared screen. For "as", "no", "video" in turn the host gets OnVideoBegin and
        // OnScreenShare(1), then OnVideoEnd, then OnVideoBegin and OnScreenShare(0). Each flag is
        // set before its call, so the state is right even if the host acts inside it.
        if ((type == "video" || type == "as") && m_bVideoOffReported) {
            m_bVideoOffReported = 0;
            m_pSink->OnVideoBegin();
            if (!m_pSink)
                return;
        }
    } else if (!m_bVideoOffReported) {
        m_bVideoOffReported = 1;
        m_pSink->OnVideoEnd();
        if (!m_pSink)
            return;
    }
    // "no" leaves m_strVideoType as it was, so the host is told of a change of kind when video
    // returns, not when it stops.
    if (type == "video" && m_strVideoType == "as") {
        m_strVideoType = "video";
        m_pSink->OnScreenShare(0);
    } else if (type == "as" && m_strVideoType == "video") {
        m_strVideoType = "as";
        m_pSink->OnScreenShare(1);
    }
}

// --- pages

void CHttpPlayer::DropOldestPage() {
    // Runs before a page is queued and removes one entry at most: 50 entries stay, and with 51 the
    // oldest goes. Several pages queued together can still take the list past the limit for a
    // while. Only the entry is dropped; the page's file stays on disk.
    if (page_history_list.size() > kPageHistoryMax)
        page_history_list.pop_front();
}

void CHttpPlayer::FetchPage(const std::string& docId, const std::string& pageId) {
    // Document 12 and page 3 give "12_3.swf", which serves as the file name, the end of the URL
    // and the key for finding duplicates.
    const std::string name = docId + "_" + pageId + ".swf";
    if (!HttpPlayerPageNameOk(name)) {
        MX_WARNING_TRACE(
            "CHttpPlayer::HandleXmlData fetchPage bad page name:" << LiveLogText(name));
        return;
    }
    // A page already waiting or already written is not fetched again, whether it was asked for
    // ahead of time or to be shown.
    for (const CPageInfo& p : page_dowonload_list)
        if (p.m_name == name)
            return;
    for (const CPageInfo& p : page_history_list)
        if (p.m_name == name)
            return;
    DropOldestPage();
    CPageInfo page;
    // Marks the page as fetched ahead: OnPageEnd will store it without showing it, until ShowPage
    // clears the mark.
    page.m_bPrefetch = 1;
    page.m_name = name;
    page.m_url = m_strBaseUrl + name;
    QueuePage(page, "CHttpPlayer::HandleXmlData CreateHttpRequest dowonload fetchPage error");
}

void CHttpPlayer::ShowPage(const TiXmlElement& module, uint32_t timestamp) {
    const TiXmlElement* pageEl = module.FirstChildElement("page");
    const std::string name = Attr(pageEl, "content");
    // A repeated message for the page on display is ignored, so the host does not load the same
    // file again.
    if (name == m_strCurPage)
        return;
    if (!HttpPlayerPageNameOk(name)) {
        MX_WARNING_TRACE("CHttpPlayer::HandleXmlData document bad page name:" << LiveLogText(name));
        return;
    }
    const TiXmlElement* slide = pageEl->FirstChildElement("slide");
    const std::string slideXml = slide ? Printed(*slide) : "";
    const uint32_t width = DecU32(Attr(pageEl, "width"));
    const uint32_t height = DecU32(Attr(pageEl, "height"));
    MX_INFO_TRACE("CHttpPlayer::HandleXmlData document page=" << LiveLogText(name) << " type="
                                                              << LiveLogText(Attr(pageEl, "type")));
    // Copies what the show message knows and a page fetched ahead lacks: its time, size and slide
    // XML.
    auto take = [&](CPageInfo& p) {
        p.m_timestamp = timestamp;
        p.m_width = width;
        p.m_height = height;
        p.m_slideXml = slideXml;
    };
    for (CPageInfo& p : page_dowonload_list) {
        if (p.m_name != name)
            continue;
        // Clearing the mark is enough to have the page shown, since OnPageEnd tests it when the
        // download finishes. A page already waiting to be shown keeps the details of its first
        // message.
        if (p.m_bPrefetch) {
            p.m_bPrefetch = 0;
            take(p);
        }
        return;
    }
    for (CPageInfo& p : page_history_list) {
        if (p.m_name != name)
            continue;
        // Remembered before the mark is cleared: the first showing of a page fetched ahead must
        // still write its slide XML, while later showings reuse the stored path and details.
        const uint8_t wasPrefetch = p.m_bPrefetch;
        if (wasPrefetch)
            take(p);
        p.m_bPrefetch = 0;
        CPageInfo shown = p;  // the list may change inside the host's call
        HandlePageData(shown, wasPrefetch);
        return;
    }
    DropOldestPage();
    CPageInfo page;
    page.m_name = name;
    page.m_url = m_strBaseUrl + name;
    take(page);
    QueuePage(page, "CHttpPlayer::HandleXmlData CreateHttpRequest dowonload page error");
}

void CHttpPlayer::QueuePage(CPageInfo page, const char* failLog) {
    page_dowonload_list.push_back(std::move(page));
    // While a page is being fetched the new one just waits; OnPageEnd starts the next download.
    if (m_bPageBusy)
        return;
    if (!m_pageRequest.Get())
        m_pageRequest = NewRequest();
    if (!m_pageRequest.Get()) {
        MX_ERROR_TRACE(failLog);
        return;
    }
    StartPageDownload();
}

void CHttpPlayer::StartPageDownload() {
    // A URL that the request refuses is dropped and the next one tried, so one bad entry cannot
    // block those behind it. When the loop ends normally, the front entry is the page in flight.
    while (!page_dowonload_list.empty()) {
        const std::string url = page_dowonload_list.front().m_url;
        if (RV_SUCCEEDED(m_pageRequest->Get(url, this, kPageRetries, 0))) {
            m_bPageBusy = true;
            return;
        }
        MX_WARNING_TRACE("CHttpPlayer::OnRequestEnd, http request page info failed, code = "
                         << "refused url: " << LiveLogText(url));
        page_dowonload_list.pop_front();
    }
    m_bPageBusy = false;
}

void CHttpPlayer::OnPageEnd(int result, CDataPackage& body) {
    m_bPageBusy = false;
    if (page_dowonload_list.empty())
        return;
    // Copied before the entry is removed, because the rest of the method needs its name, URL and
    // mark.
    CPageInfo page = page_dowonload_list.front();
    page_dowonload_list.pop_front();
    if (result == 0) {
        const std::string path = m_pageDir + page.m_name;
        const int rv = WriteFile(path, body.FlattenPackage());
        if (rv == 1) {
            MX_WARNING_TRACE(
                "CHttpPlayer::OnRequestEnd, open file fail,filename:" << LiveLogText(path));
        } else if (rv == 2) {
            MX_WARNING_TRACE(
                "CHttpPlayer::OnRequestEnd, write file fail,filename:" << LiveLogText(path));
        } else {
            page.m_localPath = path;
            // Only a fully written page enters the history. After a failed download or write the
            // page is in neither list, so a later message can ask for it again.
            page_history_list.push_back(page);
            if (!page.m_bPrefetch)
                HandlePageData(page_history_list.back(), 1);
        }
    } else {
        MX_WARNING_TRACE("CHttpPlayer::OnRequestEnd, http request page info failed, code = "
                         << result << " url: " << LiveLogText(page.m_url));
    }
    // Showing the page may have made the host leave, and then no further download is started.
    if (m_pSink)
        StartPageDownload();
}

void CHttpPlayer::HandlePageData(CPageInfo& page, uint8_t writeSlide) {
    // The slide file is written before the host is called, since its path is one of the arguments.
    // If writing fails the page is still shown, with m_annoPath as it was.
    if (writeSlide && !page.m_slideXml.empty()) {
        const std::string path = m_pageDir + HttpPlayerSlideName(page.m_name);
        const int rv = WriteFile(path, page.m_slideXml);
        if (rv == 0)
            page.m_annoPath = path;
        else
            MX_WARNING_TRACE((rv == 1 ? "CHttpPlayer::HandlePageData, open slide xml file "
                                        "fail,filename:"
                                      : "CHttpPlayer::HandlePageData, write slide xml file "
                                        "fail,filename:")
                             << LiveLogText(path));
        // The history keeps the path for the next time the page is shown.
        for (CPageInfo& h : page_history_list)
            if (h.m_name == page.m_name)
                h.m_annoPath = page.m_annoPath;
    }
    // Copied because page may be an entry of the history list, which can change during the host's
    // call.
    const std::string name = page.m_name;
    if (!m_pSink)
        return;
    m_pSink->OnPageFile(page.m_timestamp, page.m_localPath.c_str(), page.m_width, page.m_height,
                        page.m_annoPath);
    if (!m_pSink)
        return;
    // Set after the host has received the page and stayed, so that ShowPage skips repeats of a
    // page that was really delivered.
    m_strCurPage = name;
    // The annotations are fetched when the first page has been shown, so there is a page for them
    // to apply to. If the start is refused the request is released, and later pages do not try
    // again with it.
    if (m_annoRequest.Get() && !m_bAnnoStarted) {
        const std::string url = "http://" + m_ctl.GetConnectSvr() + m_strStreamPath + "anno.xml";
        MX_INFO_TRACE(
            "CHttpPlayer::HandlePageData, start dowonload anno.xml,url=" << LiveLogText(url));
        m_bAnnoStarted = RV_SUCCEEDED(m_annoRequest->Get(url, this, 1, 0));
        if (!m_bAnnoStarted)
            m_annoRequest = nullptr;
    }
}

void CHttpPlayer::OnAnnoEnd(int result, CDataPackage& body) {
    // Fetched once per join: the request is not started again (released at the next Leave).
    m_bAnnoStarted = true;
    if (result != 0) {
        MX_WARNING_TRACE(
            "CHttpPlayer::OnRequestEnd, http dowonload anno.xml failed, code = " << result);
        return;
    }
    MX_INFO_TRACE("CHttpPlayer::OnRequestEnd, http dowonload anno.xml ok");
    const std::string xml = body.FlattenPackage();
    TiXmlDocument doc;
    // The document's first element is itself the message here, whereas script data wraps its
    // messages in a root element.
    const TiXmlElement* first = ParseServerXml(doc, xml) ? doc.FirstChildElement() : nullptr;
    if (!first) {
        MX_WARNING_TRACE("CHttpPlayer::OnRequestEnd, anno.xml without an element");
        return;
    }
    // The file has no position in the stream, so kNone stands in for a timestamp, as it does for
    // control-channel texts.
    HandleXmlData(xml, first, kNone);
}

int CHttpPlayer::DlFileShare(const std::string& url, const std::string& savePath) {
    // The return value is 0 in every case; a refusal reaches the host through
    // OnFileShareDownloaded with a first argument of 0.
    if (m_bShareBusy) {
        // One download at a time: the running one keeps its URL and path.
        if (m_pSink)
            m_pSink->OnFileShareDownloaded(0, url, savePath);
        return 0;
    }
    m_shareFileUrl = url;
    m_shareFilePath = savePath;
    if (!m_shareRequest.Get())
        m_shareRequest = NewRequest();
    // Busy is set only if a request exists and accepted the URL. Otherwise the failure is reported
    // at once, because no OnShareEnd will follow.
    m_bShareBusy = m_shareRequest.Get() && RV_SUCCEEDED(m_shareRequest->Get(url, this, 1, 0));
    if (!m_bShareBusy && m_pSink)
        m_pSink->OnFileShareDownloaded(0, url, savePath);
    return 0;
}

void CHttpPlayer::OnShareEnd(int result, CDataPackage& body) {
    // Cleared whatever the result, so a failed download does not block the next one.
    m_bShareBusy = false;
    int ok = 0;
    // Both WriteFile errors, 1 for opening and 2 for a short write, become 0 for the host, and a
    // complete file becomes 1.
    if (result == 0)
        ok = WriteFile(m_shareFilePath, body.FlattenPackage()) == 0 ? 1 : 0;
    else
        MX_WARNING_TRACE("CHttpPlayer::OnRequestEnd, http dowonload share file failed, code = "
                         << result << " ShareFileUrl=" << LiveLogText(m_shareFileUrl));
    if (m_pSink)
        m_pSink->OnFileShareDownloaded(ok, m_shareFileUrl, m_shareFilePath);
}
