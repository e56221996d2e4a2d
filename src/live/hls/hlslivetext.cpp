/*
 * Reads the JSONP replies of the HLS control channel and builds the commands sent over it. A reply
 * passes through SplitReply first, which tells its kind and cuts the JSON out of the wrapper; that
 * JSON then goes to the parser of the same kind. The parsers are lenient: a missing or mistyped
 * member gets a default, and only text that is not a JSON object makes them fail. Nothing is kept
 * between calls, so the caller carries the JSON from one step to the next.
 */
#include "live/hls/hlslivetext.h"

#include <cJSON.h>

#include <cstdio>
#include <memory>

#include "base/util/util.h"
#include "live/player/conferencemessages.h"

namespace {

constexpr size_t kHeadMax = 1023;  // command heads are formatted into 1024-byte buffers
constexpr size_t kLogMax = 200;
const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

using JsonPtr = std::unique_ptr<cJSON, void (*)(cJSON*)>;

JsonPtr ParseJson(const std::string& json) {
    return JsonPtr(cJSON_ParseWithLength(json.data(), json.size()), cJSON_Delete);
}

// A number member as u32, `absent` when missing or of another type.
uint32_t NumberOf(const cJSON* object, const char* key, uint32_t absent) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsNumber(item) ? HlsLiveText::JsonU32(item->valuedouble) : absent;
}

std::string StringOf(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
}

// Bounded like the server's own buffers: the head of a command never passes kHeadMax.
std::string Head(const std::string& text) {
    return text.size() > kHeadMax ? text.substr(0, kHeadMax) : text;
}

}  // namespace

namespace HlsLiveText {

uint32_t JsonU32(double value) {
    if (!(value > 0))
        return 0;  // negative and NaN
    // The limit is tested before the cast because converting a double beyond the u32 range is
    // undefined behaviour. So 3.9 gives 3 and 5e9 gives 0xFFFFFFFF.
    return value >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(value);
}

Reply SplitReply(const std::string& text, std::string& json) {
    static const char* const kWords[] = {"joinresult", "metadata"};
    for (int i = 0; i < 2; ++i) {
        const std::string word = kWords[i];
        if (text.compare(0, word.size(), word) != 0)
            continue;
        // The 4 stands for "({" and "})", so "metadata({})" with 12 characters is the shortest
        // metadata reply that passes. It also keeps the two bracket checks below from overlapping.
        if (text.size() < word.size() + 4)
            return kTooShort;
        if (text.compare(word.size(), 2, "({") != 0 || text.compare(text.size() - 2, 2, "})") != 0)
            return kNoBrackets;
        // Skips the word and "(", and leaves off the final ")". For joinresult({"a":1}), 19
        // characters long, this takes 7 characters from offset 11. The other returns leave `json`
        // untouched.
        json = text.substr(word.size() + 1, text.size() - word.size() - 2);
        return i == 0 ? kJoinResult : kMetaData;
    }
    return kOther;
}

bool ParseJoinResult(const std::string& json, CHlsJoinResult& out) {
    JsonPtr root = ParseJson(json);
    if (!root || !cJSON_IsObject(root.get()))
        return false;
    out.m_result = NumberOf(root.get(), "result", 0xFFFFFFFF);
    out.m_sessionId = NumberOf(root.get(), "sessionid", 0);
    out.m_streamUrl = StringOf(root.get(), "streamurl");
    out.m_audioOnlyUrl = StringOf(root.get(), "audioonlyurl");
    out.m_lowVideoUrl = StringOf(root.get(), "lowvideourl");
    return true;
}

bool ParseMetaData(const std::string& json, CHlsMetaData& out) {
    JsonPtr root = ParseJson(json);
    if (!root || !cJSON_IsObject(root.get()))
        return false;
    out.m_timestamp = NumberOf(root.get(), "timestamp", 0xFFFFFFFF);
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(root.get(), "data");
    // A reply without a data array still succeeds with its timestamp alone. Texts are appended to
    // m_contents, so a reused `out` keeps its earlier ones.
    if (!cJSON_IsArray(data))
        return true;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, data) {
        std::string content = StringOf(item, "content");
        if (!content.empty())
            out.m_contents.push_back(std::move(content));
    }
    return true;
}

std::string Play(const std::string& conf, uint32_t sessionId, unsigned long long tick) {
    char buf[kHeadMax + 1];
    snprintf(buf, sizeof buf, "play/%s?sessionid=%u&t=%llu&callback=?", conf.c_str(), sessionId,
             tick);
    return buf;
}

std::string Chat(const std::string& sendPrefix, bool toAll, uint32_t receiver,
                 const std::string& senderXml, int64_t userId, const std::string& text,
                 const std::string& richText) {
    std::string escaped;
    CUtilAPI::XMLSCEncode(text, escaped);
    // Only the part up to the opening ems tag goes through Head; the escaped text and the rich
    // text follow at full length, so a long message does not lose its closing tags.
    return Head(sendPrefix + kXmlHead + "<module name=\"" + (toAll ? "groupchat" : "chat") +
                "\" userid=\"" + std::to_string(receiver) + "\"><ems type=\"chat\" sender=\"" +
                senderXml + "\" senderId=\"" +
                std::to_string(static_cast<unsigned long long>(userId)) + "\">") +
           escaped + "<richtext>" + LiveCData(richText) + "</richtext></ems></module>";
}

std::string LogCut(const std::string& text) {
    std::string out = text.substr(0, kLogMax);
    for (char& c : out) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed,
        // and UTF-8 text would turn into dots.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '.';
    }
    return out;
}

}  // namespace HlsLiveText
