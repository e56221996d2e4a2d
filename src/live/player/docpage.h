// One document page of a live conference: fetched over HTTP after a short delay, retried,
// kept in the page directory and read back into memory when the host wants bytes.
// The player's thread only: the HTTP completion and the timers arrive there.
#pragma once

#include <cstdint>
#include <string>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "net/http/httpget.h"

class CDocPage : public IHttpRequestSink, public CTimerWrapperSink {
public:
    enum : int32_t { PAGE_FETCHING = 0, PAGE_IN_FILE = 2, PAGE_IN_MEMORY = 3, PAGE_FAILED = 4 };

    CDocPage(const std::string& url, const std::string& name, const std::string& pageDir);
    CDocPage(const CDocPage&) = delete;
    CDocPage& operator=(const CDocPage&) = delete;

    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) override;
    ~CDocPage() override;
    void OnTimer(CTimerWrapper* timer) override;

    // 0, or RV_ERROR_FAILURE when the download could not be scheduled (the page is failed then).
    int Fetch(uint8_t force);
    bool IsFetching() const { return m_status == PAGE_FETCHING; }
    bool IsFailed() const { return m_status == PAGE_FAILED; }
    bool IsInFile() const { return m_status == PAGE_IN_FILE || m_status == PAGE_IN_MEMORY; }
    int32_t GetStatus() const { return m_status; }
    // 0 when the bytes are in memory (read back from the file when needed).
    int ReadData();
    // 0 when the bytes were released (the file stays).
    int WriteData();
    // The bytes, marked as handed out.
    const std::string& GetData();
    const std::string& GetName() const { return m_name; }
    const char* GetFullName() const { return m_fullPath.c_str(); }
    const std::string& GetUrl() const { return m_url; }

private:
    void OnFailed();
    int Write2File();
    int ReadFromFile();

    std::string m_name;
    std::string m_fullPath;
    std::string m_url;
    std::string m_bytes;
    uint32_t m_length = 0;
    CSmartPointer<IHttpRequest> m_request;
    CTimerWrapper m_timer;
    int32_t m_status = PAGE_FETCHING;
    uint8_t m_bHandedOut = 0;
    int32_t m_retries = 0;     // failures in a row of this page's download
    bool m_bInFlight = false;  // a Get of m_request is running
};

// "12_3.swf" or "12_3.png".
void SetupPageName(uint32_t docId, uint32_t pageId, std::string& name, uint8_t bDocBySWF);

// The page directory of a player: the one given with a "/" appended, or, when none is given, a
// private temporary folder made here (`isPrivate` set) that the player removes again.
std::string LivePageDir(const std::string& given, bool& isPrivate);
// False for paths that are never emptied: "", the root ("/", "//") and any ".." component.
bool LivePageDirMayBeEmptied(const std::string& dir);
// Empties `dir` (and removes it with `removeSelf`) unless LivePageDirMayBeEmptied refuses it.
void LivePageDirEmpty(const std::string& dir, bool removeSelf);
