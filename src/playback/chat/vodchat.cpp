/*
 * Downloads a conference's chat history one page after another. Init prepares a writer and posts
 * the request for page 1; each answer goes to the writer and leads either to the next page's
 * request or to the end. A request that can't be made or fails, a reply the writer refuses and the
 * last page all meet in End, which saves what was collected and tells the sink.
 */
#include "playback/chat/vodchat.h"

#include "base/buffer/datapackage.h"
#include "base/log/log.h"

namespace {
constexpr unsigned kPostRetries = 10;
}

RvResult CVodChat::Init(const std::string& strURL, const std::string& strID, long long llUserID,
                        long long llSiteID, const std::string& path, long start, long end,
                        IVodChatGetSink* sink) {
    MX_INFO_TRACE("CVodChat::Init strURL=" << strURL << " strID=" << strID
                                           << " llUserID=" << llUserID << " llSiteID=" << llSiteID
                                           << " this=" << this);
    m_strURL = strURL;
    m_strConfID = strID;
    m_llUserID = llUserID;
    m_llSiteID = llSiteID;
    m_strPath = path;
    m_llStart = start;
    m_llEnd = end;
    m_pSink = sink;
    m_nPage = 1;
    m_bDone = 0;
    m_bEnded = false;
    m_pWriter.reset(new CChatFileWriter(m_llStart, m_llEnd));
    m_request = CreateHttpRequest();
    // A failure to start shows only through the sink, which may then be called before Init
    // returns; the result is RV_OK either way.
    SendRequest();
    return RV_OK;
}

void CVodChat::SendRequest() {
    std::string text;
    RvResult rv = FormatChatHistoryRequest(m_strConfID, m_llUserID, m_llSiteID, m_nPage, text);
    if (RV_FAILED(rv)) {
        MX_WARNING_TRACE("CVodChat::SendRequest, conference id too long, length="
                         << static_cast<uint32_t>(m_strConfID.size()) << " this=" << this);
        End();
        return;
    }
    MX_INFO_TRACE("CVodChat::SendRequest post data buf=" << text << " this=" << this);
    CDataPackage body(static_cast<uint32_t>(text.size()), text.data(), CDataPackage::DONT_DELETE,
                      static_cast<uint32_t>(text.size()));
    rv = m_request.Get() ? m_request->Post(m_strURL, body, this, kPostRetries)
                         : RV_ERROR_NULL_POINTER;
    // A request that cannot start ends the download, so that the sink still hears once.
    if (RV_FAILED(rv)) {
        MX_WARNING_TRACE("CVodChat::SendRequest, post failed rv=" << rv << " this=" << this);
        End();
    }
}

void CVodChat::OnRequestEnd(int result, IHttpRequest* /*request*/, CDataPackage& body) {
    MX_INFO_TRACE("CVodChat::OnRequestEnd rv=" << result << " data len=" << body.GetPackageLength()
                                               << " this=" << this);
    // End is public, so an answer can still arrive after the owner has ended the download; it must
    // not add messages or ask for another page.
    if (m_bEnded)
        return;
    if (result != 0) {
        End();
        return;
    }
    const std::string text = body.FlattenPackage();
    // A bad page ends the download but does not discard the earlier ones: End still saves their
    // messages.
    if (RV_FAILED(m_pWriter->AddReply(text, m_bDone))) {
        MX_WARNING_TRACE("CVodChat::OnRequestEnd,wrong info=" << text << " this=" << this);
        End();
        return;
    }
    if (m_bDone) {
        End();
        return;
    }
    ++m_nPage;
    SendRequest();
}

void CVodChat::End() {
    if (m_bEnded)
        return;
    // Set before the sink is called, so that a sink calling End again from its callback changes
    // nothing.
    m_bEnded = true;
    if (m_pWriter && m_pWriter->HasMessages() && RV_FAILED(m_pWriter->Save(m_strPath)))
        MX_WARNING_TRACE("CVodChat::End, can't save " << m_strPath << " this=" << this);
    if (m_pSink)
        m_pSink->OnChatGetEnd(m_strPath);
}
