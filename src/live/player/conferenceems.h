// The conference's "ems" elements as the viewers without RTMP read them (the HTTP-FLV player
// from its control channel and its segments' script data, the HLS player from its metadata):
// chat, roster, switches and files as sink calls; what changes the viewer's status handed to the
// player. Used on the player's thread. The host may leave inside any sink call, and the player
// may be gone after one: the sink is asked for again after each call and reading stops once it
// is null or the player's alive flag is cleared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class IRtmpPlayerSink;
class TiXmlElement;

// What the handler needs of its player.
class IConferenceEmsHost {
public:
    // Null once the player left.
    virtual IRtmpPlayerSink* GetEmsSink() = 0;
    // The viewer: chat from this id is the viewer's own line coming back.
    virtual int64_t GetEmsUserId() = 0;
    // One resource of "onResInfoNotify".
    virtual void OnEmsResource(const std::string& name, uint32_t value) = 0;
    // "muteChat", before OnChatMuted.
    virtual void OnEmsChatMute(bool muted) = 0;
    // "rollCall" or "rollCall2", before OnRollCall.
    virtual void OnEmsRollCall(const std::string& type, const std::string& senderId) = 0;
    // "webAudio" invite or close, before OnWebAudioInvite.
    virtual void OnEmsWebAudio(bool invite) = 0;
    // "close": the broadcast ends once the buffered media played out.
    virtual void OnEmsClose() = 0;
    // "ejectUser" or "ejectdup": LIVE_STOP_EJECTED or LIVE_STOP_DUPLICATE.
    virtual void OnEmsEjected(int reason) = 0;
    // A type only this player reads: false when it reads none such (logged as unknown).
    virtual bool OnOwnEms(const std::string& type, const TiXmlElement& ems) = 0;
    virtual ~IConferenceEmsHost() = default;
};

// A received text as a log line shows it.
using EmsLogText = std::string (*)(const std::string&);

// The types every live player reads alike ("qaenable", "chatenable", "text", "fileArrived"):
// one sink call, or a log line headed `logHead`. False for any other type.
bool HandleCommonEms(const std::string& type, const TiXmlElement& ems, IRtmpPlayerSink& sink,
                     const char* logHead, EmsLogText logText);

// Where the players read the same message differently.
struct CConferenceEmsRules {
    const char* m_logHead;  // heads each log line
    EmsLogText m_logText;
    bool m_groupById;      // chat to all carries a "groupid" attribute (else group="1")
    bool m_rosterDisable;  // "RosterInfoDisable" lists are read as well
};

class CConferenceEms {
public:
    // `alive` is cleared by the player's destructor.
    CConferenceEms(IConferenceEmsHost* host, const CConferenceEmsRules& rules,
                   std::shared_ptr<bool> alive)
        : m_host(host), m_rules(rules), m_alive(std::move(alive)) {}
    CConferenceEms(const CConferenceEms&) = delete;
    CConferenceEms& operator=(const CConferenceEms&) = delete;

    // One "ems" element. False once the player left or is gone.
    bool Handle(const TiXmlElement& ems);

private:
    IConferenceEmsHost* m_host;  // the player; not owned
    CConferenceEmsRules m_rules;
    std::shared_ptr<bool> m_alive;
};
