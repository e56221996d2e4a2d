/*
 * Downloads one document page after a short delay, writes it to the page directory and reads it
 * back when its bytes are wanted. Fetch sets m_timer, OnTimer starts the request, and OnRequestEnd
 * saves the body or sets the timer for another try. The same timer later releases bytes read into
 * memory, so m_status decides what a tick means. ReadData goes before GetData, which loads nothing
 * itself. The free functions name pages and guard the emptying of page directories.
 */
#include "live/player/docpage.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/util/util.h"
#include "live/player/liveplayerwrapper.h"

namespace {

constexpr int kPageError = 10001;
constexpr int32_t kMaxRetries = 2;  // a page fails once it failed more often than this in a row

// Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
CTimeValueWrapper Millis(uint32_t ms) {
    return CTimeValueWrapper(long(ms / 1000), long(ms % 1000) * 1000);
}

}  // namespace

void SetupPageName(uint32_t docId, uint32_t pageId, std::string& name, uint8_t bDocBySWF) {
    name = std::to_string(docId) + "_" + std::to_string(pageId) + (bDocBySWF ? ".swf" : ".png");
}

bool LivePageDirMayBeEmptied(const std::string& dir) {
    if (dir.find_first_not_of('/') == std::string::npos)
        return false;
    size_t start = 0;
    // Each part between slashes is compared whole, so "/a/../b" is refused while "/a/..b" is
    // allowed. A trailing slash gives one last empty part, after which start passes dir.size() and
    // the loop ends.
    while (start <= dir.size()) {
        size_t end = dir.find('/', start);
        if (end == std::string::npos)
            end = dir.size();
        if (dir.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

void LivePageDirEmpty(const std::string& dir, bool removeSelf) {
    if (!LivePageDirMayBeEmptied(dir)) {
        MX_WARNING_TRACE("LivePageDirEmpty, refused, dir=" << dir);
        return;
    }
    CUtilAPI::RemoveAllFiles(dir, removeSelf ? 1 : 0);
}

std::string LivePageDir(const std::string& given, bool& isPrivate) {
    isPrivate = false;
    if (!given.empty())
        return given.back() == '/' ? given : given + "/";
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvex-pages-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy of
    // the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        MX_ERROR_TRACE("LivePageDir, mkdtemp failed, pattern=" << pattern);
        return std::string();
    }
    isPrivate = true;
    return std::string(name.data()) + "/";
}

CDocPage::CDocPage(const std::string& url, const std::string& name, const std::string& pageDir)
    : m_name(name), m_fullPath(pageDir + name), m_url(url) {}

CDocPage::~CDocPage() {
    // The timer was given this object as its sink, so it must not fire once the page is gone.
    m_timer.Cancel();
    m_request = nullptr;
}

int CDocPage::Fetch(uint8_t force) {
    // A download under way or about to start is kept: starting over would throw its bytes away
    // and show a page that is already late a delay later still.
    if (!force && m_status == PAGE_FETCHING && (m_bInFlight || m_timer.IsScheduled()))
        return 0;
    m_bInFlight = false;
    m_request = CreateHttpRequest();
    if (force) {
        // Drops the file, the bytes and the pending timer. The PAGE_FAILED it leaves behind is
        // overwritten below before the new download is scheduled.
        OnFailed();
    } else if (IsInFile()) {
        return 0;
    } else {
        m_timer.Cancel();
    }
    m_status = PAGE_FETCHING;
    if (RV_FAILED(m_timer.Schedule(this, Millis(LiveTimes().m_pageFetchDelayMs), 1))) {
        MX_ERROR_TRACE("CDocPage::Fetch, schedule timer failed " << m_url);
        m_status = PAGE_FAILED;
        return kPageError;
    }
    return 0;
}

void CDocPage::OnTimer(CTimerWrapper*) {
    if (m_status == PAGE_FETCHING) {
        // Set before Get so that a completion arriving inside the call can clear it; set
        // afterwards, it would stay true and an unforced Fetch would go on waiting.
        m_bInFlight = m_request.Get() != nullptr;
        if (m_request.Get() && RV_FAILED(m_request->Get(m_url, this, 0, 0))) {
            CDataPackage none(0);
            OnRequestEnd(int(RV_ERROR_FAILURE), m_request.Get(), none);
        }
    } else if (m_status == PAGE_IN_MEMORY && !m_bHandedOut) {
        // Bytes read back but not taken through GetData are released here. Once handed out they
        // stay, because GetData returns a reference to m_bytes itself.
        WriteData();
    }
}

void CDocPage::OnRequestEnd(int result, IHttpRequest*, CDataPackage& body) {
    if (result == 1)
        return;  // a piece; the whole body comes with the last
    m_bInFlight = false;
    if (result != 0) {
        if (IsInFile())
            return;
        MX_WARNING_TRACE("CDocPage::OnRequestEnd, fetch page failed " << m_url);
        // m_retries counts the tries scheduled after a failure: the first three failures find 0, 1
        // and 2 and schedule another, the fourth finds 3 and fails the page. Going back to 0 gives
        // a later Fetch the same number of tries.
        if (m_retries > kMaxRetries) {
            m_status = PAGE_FAILED;
            m_retries = 0;
        } else if (!m_timer.IsScheduled()) {
            m_timer.Schedule(this, Millis(LiveTimes().m_pageFetchDelayMs), 1);
            ++m_retries;
        }
        return;
    }
    m_retries = 0;
    m_bytes = body.FlattenPackage();
    m_length = uint32_t(m_bytes.size());
    if (Write2File() != 0) {
        OnFailed();
        return;
    }
    m_status = PAGE_IN_FILE;
    m_timer.Cancel();
    m_timer.Schedule(this, Millis(LiveTimes().m_pageReleaseMs), 1);
    m_bHandedOut = 0;
}

void CDocPage::OnFailed() {
    m_bInFlight = false;
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    remove(m_fullPath.c_str());
    m_length = 0;
    m_timer.Cancel();
    m_status = PAGE_FAILED;
}

int CDocPage::Write2File() {
    FILE* f = fopen(m_fullPath.c_str(), "wb");
    if (!f) {
        MX_ERROR_TRACE("CDocPage::Write2File, no such file or directory " << m_fullPath);
        return kPageError;
    }
    if (fwrite(m_bytes.data(), 1, m_bytes.size(), f) != m_bytes.size())
        MX_WARNING_TRACE("CDocPage::Write2File, short write " << m_fullPath);
    fclose(f);
    return 0;
}

int CDocPage::ReadFromFile() {
    if (!IsInFile()) {
        MX_ERROR_TRACE("IsInFile()");
        return kPageError;
    }
    FILE* f = fopen(m_fullPath.c_str(), "rb");
    if (!f) {
        MX_ERROR_TRACE("CDocPage::ReadFromFile, no such file or directory " << m_fullPath);
        return kPageError;
    }
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    // An empty file counts as unreadable, so a page whose body had no bytes fails on its first
    // ReadData, which removes the file through OnFailed.
    if (size <= 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return kPageError;
    }
    std::string bytes(size_t(size), '\0');
    const size_t got = fread(&bytes[0], 1, bytes.size(), f);
    fclose(f);
    if (got != bytes.size()) {
        MX_WARNING_TRACE("len == file_size " << m_fullPath);
        bytes.resize(got);
    }
    m_bytes.swap(bytes);
    m_length = uint32_t(m_bytes.size());
    m_status = PAGE_IN_MEMORY;
    return 0;
}

int CDocPage::ReadData() {
    if (m_status == PAGE_IN_MEMORY)
        return 0;
    if (m_status != PAGE_IN_FILE)
        return kPageError;
    const int rv = ReadFromFile();
    if (rv != 0)
        OnFailed();
    return rv;
}

int CDocPage::WriteData() {
    if (!IsInFile())
        return kPageError;
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    m_status = PAGE_IN_FILE;
    return 0;
}

const std::string& CDocPage::GetData() {
    m_bHandedOut = 1;
    return m_bytes;
}
