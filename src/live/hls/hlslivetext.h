// The texts of the HLS live player's control channel that differ from the other players': the
// JSONP replies it reads ("joinresult({...})", "metadata({...})"), "play/" and the chat. Plain
// functions; any thread.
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

// "play/" of the conference with the session and the tick count.
std::string Play(const std::string& conf, uint32_t sessionId, unsigned long long tick);
// The chat after `sendPrefix` ("send/...&data="): the text XML-escaped (the server reads it
// back as given), the rich text inside CDATA.
std::string Chat(const std::string& sendPrefix, bool toAll, uint32_t receiver,
                 const std::string& senderXml, int64_t userId, const std::string& text,
                 const std::string& richText);

// A received text for a log line: at most 200 bytes, control bytes as '.'.
std::string LogCut(const std::string& text);

}  // namespace HlsLiveText
