// The conference's XML messages ("ems" texts and the records of named data messages) read into
// IRtmpPlayerSink calls, and the XML texts a viewer writes (chat, roll-call answer). Used on the
// player's thread; the host may leave inside any sink call, so the reader asks the player for
// its sink again after each one and stops when it is gone.
#pragma once

#include <cstdint>
#include <string>

class CRtmpNotify;
class IRtmpPlayerSink;
class TiXmlDocument;
class TiXmlElement;

// Parses a text from a server; false when it is not well-formed UTF-8 XML. Text that is not
// UTF-8 is refused before parsing: the XML library reads past the end of a text whose last
// multi-byte sequence is cut short.
bool ParseServerXml(TiXmlDocument& doc, const std::string& xml);

// Fields of a server's XML as text: a missing element or attribute reads "", decimal text as the
// C library reads it (empty or non-numeric gives 0).
namespace serverxml {
std::string Attr(const TiXmlElement* e, const char* name);
inline std::string Attr(const TiXmlElement& e, const char* name) {
    return Attr(&e, name);
}
std::string Text(const TiXmlElement* e);
std::string Printed(const TiXmlElement& e);  // four-space indentation, a break after each element
int64_t Dec(const std::string& s);
uint32_t DecU32(const std::string& s);
}  // namespace serverxml

// A text inside CDATA; a "]]>" in it splits the section so that it reads back as given.
std::string LiveCData(const std::string& text);

// What the player does around a message beyond the host's sink call.
class IConferenceMessageHost {
public:
    // Null once the player left: nothing more is read then.
    virtual IRtmpPlayerSink* GetConferenceSink() = 0;
    virtual int64_t GetConferenceUserId() = 0;
    // "muteChat": recorded (chat and questions refused while muted), status reported.
    virtual void OnChatMute(bool muted) = 0;
    // "ejectUser" or "ejectdup", after OnStopped: the player leaves a second later.
    virtual void OnEjected(int reason) = 0;
    // "rollCall"/"rollCall2" before OnRollCall: remembered and acknowledged.
    virtual void OnRollCallStart(const std::string& kind, uint32_t senderId) = 0;
    // "webAudio" before OnWebAudioInvite: invite acknowledged and status reported; close
    // reported.
    virtual void OnWebAudio(bool invite) = 0;
    // "fetchPage": the page is fetched ahead.
    virtual void OnFetchPage(uint32_t docId, uint32_t pageId) = 0;
    // "PUBLIC_CHAT_ID" of the resource list: the receiver of chat to everybody.
    virtual void OnPublicChatId(uint32_t id) = 0;
    // "document action" of "onXmlNotify": an animation step of the newest page.
    virtual void OnAnimationFrame(uint32_t frame) = 0;
    // "OnAudioCodec": true AAC, false Speex.
    virtual void OnAudioCodec(bool isAac) = 0;
    virtual ~IConferenceMessageHost() = default;
};

class CConferenceMessages {
public:
    explicit CConferenceMessages(IConferenceMessageHost* host) : m_host(host) {}
    CConferenceMessages(const CConferenceMessages&) = delete;
    CConferenceMessages& operator=(const CConferenceMessages&) = delete;

    // One "ems" text: every top-level "ems" element in order.
    void HandleEms(const std::string& xml, uint32_t senderId, uint32_t transactionId, bool isGroup);
    // One parsed "ems" element (the control channel's players hand them over one by one).
    // False once the player left.
    bool HandleEmsElement(const TiXmlElement& ems, uint32_t senderId, uint32_t transactionId,
                          bool isGroup);

    // A named data message of the stream whose meaning is a conference message ("onXmlNotify",
    // "onLiveText", "onAVIndex", "onLottery", "onLayout", "onTotalUserNumNotify",
    // "OnAudioCodec", "OnLiveDemand"); false for other names, which the player reads itself.
    bool HandleDataMessage(const CRtmpNotify& notify);

    // Records of named data messages.
    void HandleQaHistory(const std::string& xml);
    void HandleRoster(const std::string& xml);
    void HandleResource(const std::string& xml);
    void HandleXmlNotify(const std::string& xml);
    void HandleLiveText(const std::string& xml);
    void HandleAVIndex(const std::string& xml);

    // The texts a viewer sends. Chat: text and rich text inside CDATA, a "]]>" in them split so
    // that the section reads back as given.
    static std::string ChatXml(bool toAll, const std::string& senderName, int64_t userId,
                               const std::string& text, const std::string& richText);
    static std::string RollCall2AckXml(int64_t userId, long long nowSeconds);

private:
    IConferenceMessageHost* m_host;  // the player; not owned
};
