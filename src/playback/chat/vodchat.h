// The chat history download: asks the service for a conference's chat history page by page and
// writes the messages within the recording's time span as the recording's chat file. Lives on
// its owner's thread; the request reports on that thread too.
#pragma once

#include <memory>
#include <string>

#include "base/buffer/refctl.h"
#include "base/thread/threadctl.h"
#include "net/http/httpget.h"
#include "playback/chat/chatfile.h"

class IVodChatGetSink {
public:
    // The download has ended; the chat file is at `path` when any message was written.
    virtual void OnChatGetEnd(const std::string& path) = 0;
    virtual ~IVodChatGetSink() = default;
};

class CVodChat : public IHttpRequestSink, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CVodChat() = default;
    ~CVodChat() override = default;
    CVodChat(const CVodChat&) = delete;
    CVodChat& operator=(const CVodChat&) = delete;

    // Starts the download; 0. `start` and `end` are the recording's start and end times.
    RvResult Init(const std::string& strURL, const std::string& strID, long long llUserID,
                  long long llSiteID, const std::string& path, long start, long end,
                  IVodChatGetSink* sink);
    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) override;
    // Saves what was collected and reports to the sink, once.
    void End();

private:
    void SendRequest();

    std::string m_strURL;
    std::string m_strConfID;
    std::string m_strPath;
    long long m_llUserID = 0;
    long long m_llSiteID = 0;
    int m_nPage = 1;
    unsigned char m_bDone = 0;
    long long m_llStart = 0;
    long long m_llEnd = 0;
    CSmartPointer<IHttpRequest> m_request;
    std::unique_ptr<CChatFileWriter> m_pWriter;  // made by Init
    IVodChatGetSink* m_pSink = nullptr;
    bool m_bEnded = false;
};
