// Ordered HTTP header lists with their first line (request or status line), parsed and written.
// Each list belongs to one connection and is used on that connection's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/http/httputil.h"

class CHttpHeaderMgr {
public:
    // A received name that is not an atom keeps its own text here, so that peers cannot grow
    // the process-wide atom table; its entry lives and dies with the message.
    struct CEntry {
        CHttpAtom atom;
        std::string name;
        std::string value;
        const char* Name() const { return atom.IsNull() ? name.c_str() : atom.get(); }
    };

    static const char* const s_httpHeaderNewLine;
    static constexpr uint32_t kDefaultMaxContentLength =
        2097152;  // bodies a server accepts by default

    CHttpHeaderMgr() = default;
    virtual ~CHttpHeaderMgr() = default;
    CHttpHeaderMgr(const CHttpHeaderMgr&) = delete;
    CHttpHeaderMgr& operator=(const CHttpHeaderMgr&) = delete;

    virtual int Clear();
    virtual int ParseFirstLine_t(const std::string& line);

    // 1 when set, appended or removed (empty value); 0 for a null atom or a value holding
    // CR, LF or NUL, which would let the value start lines of its own.
    int SetHeader(CHttpAtom atom, const std::string& value);
    int GetHeader(CHttpAtom atom, std::string& out) const;
    // By name text, which also finds received names that are not atoms.
    int GetHeader(const std::string& name, std::string& out) const;
    bool PeekHeader(CHttpAtom atom) const;
    void LookupEntry(CHttpAtom atom, const CEntry*& out) const;
    static bool CanAppendToHeader(CHttpAtom atom);
    void Flatten(std::string& out) const;
    const std::vector<CEntry>& Entries() const { return m_entries; }

    // A received header line (without its line end). 1 when stored or ignored, 0 when refused.
    int ParseHeaderLine(const std::string& line, CHttpAtom* atomOut, std::string* valueOut);
    // One received line including its "\r\n". 1 on success, 0 on failure.
    int ParseLine(const std::string& line);

    // The announced body length, -1 when none is announced.
    virtual int64_t GetContentLength() const;
    bool HaveAllHeaders() const { return m_haveAllHeaders; }
    uint32_t GetMaxContentLength() const { return m_maxContentLength; }
    void SetMaxContentLength(uint32_t max) { m_maxContentLength = max; }
    void SetContentLengthCheck(bool on) { m_checkLength = on; }

protected:
    CEntry* Find(CHttpAtom atom, const std::string* name);
    const CEntry* Find(CHttpAtom atom, const std::string* name) const;
    int SetEntry(CHttpAtom atom, const std::string& name, const std::string& value);

    bool m_haveAllHeaders = false;
    bool m_haveFirstLine = false;
    bool m_checkLength = false;
    uint32_t m_maxContentLength = kDefaultMaxContentLength;
    std::vector<CEntry> m_entries;
};

class CHttpRequestHeaderMgr : public CHttpHeaderMgr {
public:
    int Clear() override;
    int ParseFirstLine_t(const std::string& line) override;

    // 1 for one of the ten method atoms, else 0 with the method unchanged.
    int SetMethod(CHttpAtom method);
    CHttpAtom GetMethod() const { return m_method; }
    void SetVersion(int version) { m_version = version; }
    int GetVersion() const { return m_version; }
    void SetRequestURI(const std::string& target) { m_target = target; }
    const std::string& GetRequestURI() const { return m_target; }
    std::string Flatten() const;

private:
    CHttpAtom m_method;
    int m_version = 0;
    std::string m_target;
};

class CHttpResponseHeaderMgr : public CHttpHeaderMgr {
public:
    int Clear() override;
    int ParseFirstLine_t(const std::string& line) override;
    int64_t GetContentLength() const override;

    std::string Flatten() const;
    void SetVersion(int version) { m_version = version; }
    int GetVersion() const { return m_version; }
    void SetStatus(int status) { m_status = status; }
    int GetStatus() const { return m_status; }
    void SetReason(const std::string& reason) { m_reason = reason; }
    const std::string& GetReason() const { return m_reason; }

private:
    int m_version = 0;
    int m_status = -1;
    std::string m_reason;
};
