// The texts of the HLS live player's control channel: the JSONP replies it reads
// ("joinresult({...})", "metadata({...})") and the commands it writes. Plain functions; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CHlsJoinResult {
    uint32_t m_result = 0xFFFFFFFF;  // absent or not a number
    uint32_t m_sessionId = 0;
    std::string m_streamUrl, m_audioOnlyUrl, m_lowVideoUrl;
};

struct CHlsMetaData {
    uint32_t m_timestamp = 0xFFFFFFFF;    // absent or not a number
    std::vector<std::string> m_contents;  // the non-empty "content" texts, in order
};

namespace HlsLiveText {

enum Reply { kOther = 0, kJoinResult, kMetaData, kTooShort, kNoBrackets };

// Which reply `text` is; for the two replies `json` gets the object from "{" to the last "}".
Reply SplitReply(const std::string& text, std::string& json);
// False when the text is no JSON.
bool ParseJoinResult(const std::string& json, CHlsJoinResult& out);
bool ParseMetaData(const std::string& json, CHlsMetaData& out);
// A JSON number as u32: the fraction dropped, negative 0.
uint32_t JsonU32(double value);

// Commands. `conf` is the conference id ready for the path.
std::string Open(const std::string& conf, unsigned serviceType, const std::string& topSvr,
                 int64_t siteId, int64_t userId, const std::string& userNameUrl,
                 const std::string& userDataUrl, bool failover, int joinType);
std::string Play(const std::string& conf, uint32_t sessionId, unsigned long long tick);
// "send/" with the conference and the session, up to "data=".
std::string Send(const std::string& conf, uint32_t sessionId);
// The user status ("focus") or, with `rollCall`, the roll call ("rollcall").
std::string UserStatusCommand(const std::string& conf, uint32_t sessionId, uint32_t status,
                              bool rollCall);
// The text XML-escaped (the server reads it back as given), the rich text inside CDATA.
std::string Chat(const std::string& conf, uint32_t sessionId, bool toAll, uint32_t receiver,
                 const std::string& senderXml, int64_t userId, const std::string& text,
                 const std::string& richText);
std::string Question(const std::string& conf, uint32_t sessionId, int64_t userId,
                     const std::string& questionIdXml, const std::string& senderXml,
                     const std::string& text);

// A received text for a log line: at most 200 bytes, control bytes as '.'.
std::string LogCut(const std::string& text);

}  // namespace HlsLiveText
