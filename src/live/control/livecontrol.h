// The control channel of the live players that do not speak RTMP: one WebSocket to the
// conference's connect server carrying short text commands ("open/", "play/", "send/") and the
// server's answers, with the play status that drives it, its 3-second connect limit and its
// reconnection. Lives on the thread that created its player; every call and event belongs there.
// The play status and the reconnect flag are also read by the player's decode thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "live/player/userstatus.h"
#include "net/transport/netinterface.h"

class CLivePlayerWrapper;
class IRtmpPlayerSink;

// A received text in a log line: at most 200 bytes, unprintable ones as ".".
std::string LiveLogText(const std::string& text);

// Time constants of the channel, in milliseconds; tests shorten them.
struct CControlTimes {
    uint32_t m_connectLimitMs = 3000;   // from Join or a reconnect to the join result
    uint32_t m_reconnectPaceMs = 1000;  // reconnects are at least this far apart
};
CControlTimes& ControlTimes();

// What the channel needs of its player.
class ILiveControlHost {
public:
    // A text the channel does not read itself: after "websocketok" in status 3 or 4, or every
    // text when the player has no such greeting.
    virtual void OnControlText(const std::string& text) = 0;
    // Whether media remain to be played: a lost channel is rebuilt while they play.
    virtual bool HasMediaToPlay() = 0;
    // A reconnect begins: downloads in flight are dropped.
    virtual void OnControlReconnect() = 0;
    // The first successful join of this player: its play timer starts.
    virtual void OnControlJoined() = 0;
    // The player leaves (its own Leave(0)).
    virtual void OnControlLeave() = 0;
    // The host's sink, null once the player left.
    virtual IRtmpPlayerSink* GetControlSink() = 0;
    virtual ~ILiveControlHost() = default;
};

class CLiveControl : public ITransportSink, public CTimerWrapperSink {
public:
    // m_playstatus values.
    enum : uint32_t {
        ST_IDLE = 0,
        ST_JOINING = 1,
        ST_CONNECTING = 2,
        ST_OPENED = 3,
        ST_PLAYING = 4,
        ST_ENDED = 5,
        ST_FAILED = 6,
        ST_RECONNECT = 7,
    };

    // `logName` heads every log line ("CHttpPlayer"); `joinType` goes into "open/";
    // `waitWsOk`: the server greets with "websocketok" before the join result.
    CLiveControl(ILiveControlHost* host, const char* logName, int joinType, bool waitWsOk);
    ~CLiveControl() override;
    CLiveControl(const CLiveControl&) = delete;
    CLiveControl& operator=(const CLiveControl&) = delete;

    // The viewer, from the player's constructor.
    void SetViewer(int64_t siteId, int64_t userId, const std::string& userName);
    void RegisterWrapper(CLivePlayerWrapper* wrapper, std::string& connectSvr, std::string& topSvr,
                         uint8_t bFailover, UserStatus& status);
    CLivePlayerWrapper* GetWrapper() const { return m_pWrapper; }

    // The channel part of Join: status 1, the connect limit armed, the WebSocket opened.
    // 0, or the error of the WebSocket client (status stays 1, nothing armed).
    int Open(const std::string& confId, uint32_t serviceType, const std::string& userData);
    int Connect2WsSvr();
    // "ws://" + the connect server's host (scheme and port dropped) + "/morvex_websocket".
    static std::string WsUrl(const std::string& connectSvr);
    std::string OpenCommand() const;
    // "send/CONF?sessionid=SESSION&data=".
    std::string SendPrefix() const;

    // The join result. Refused: status 6 (code 10), or 7 while reconnecting with media left.
    void JoinRefused();
    // Accepted: `playCommand` goes out before the reports when `playFirst`, after them
    // otherwise; then the user status.
    void JoinAccepted(const std::string& playCommand, bool playFirst);

    // "close" of the server: the broadcast ends once the buffered media played out.
    void SetLeaveNormal();
    // Ejection: OnStopped(reason), status 5, the player leaves on the next timer event.
    void Eject(int reason);
    // The end-of-broadcast check every timer event of the player runs first: true when the
    // player stopped and left.
    bool CheckEnd();

    // The channel part of Leave: timers, transport, the status handed to the wrapper, reset.
    void Leave();
    void Reset();

    // Commands; each queues one text message, sent in order as the transport takes them.
    // 0 when queued, RV_ERROR_FAILURE without a transport (or past the queue's bound).
    int SendCommand(const std::string& text);
    void SendUserStatus();
    void SendRollCall();
    int Chat(const std::string& text, const std::string& richText, uint32_t receiver);
    int ChatToAll(const std::string& text, const std::string& richText);
    int Question(const std::string& questionId, const std::string& text);
    int VoteSubmit(const std::string& xml);
    int HandUp(uint8_t up);
    int HandleInvite(uint32_t type, uint8_t accept);
    int HandleRollCall(uint8_t answer);
    // The speaker's status bytes (sent only while a transport is held).
    void SetSpeaking(uint8_t start, uint32_t avType);

    // Conference messages that change the viewer's status.
    void OnMuteChat(bool muted);
    void OnRollCall(const std::string& type, const std::string& senderId);
    void OnWebAudio(bool invite);
    void SetPublicChatId(uint32_t id) { m_dwPubChatId = id; }

    uint32_t GetPlayStatus() const { return m_playstatus.load(); }
    void SetPlayStatus(uint32_t status) { m_playstatus = status; }
    bool IsReconnectPlaying() const { return m_bReconnectPlaying.load(); }
    // Media may be shown: playing, or playing on while the channel reconnects.
    bool IsMediaShown() const {
        const uint32_t status = m_playstatus.load();
        return status == ST_PLAYING ||
               (m_bReconnectPlaying.load() &&
                (status == ST_CONNECTING || status == ST_OPENED || status == ST_RECONNECT));
    }
    bool IsLeaveNormal() const { return m_bLeaveNormal; }
    bool IsChatMuted() const { return m_bChatMuted; }
    bool HasTransport() const { return m_transport.Get() != nullptr; }
    uint8_t GetFailover() const { return m_bFailover; }
    // A player without the greeting sets it on its join result: later "open/" say failover.
    void SetFailover(uint8_t failover) { m_bFailover = failover; }
    uint32_t GetReconnectCount() const { return m_nReconnects; }
    const std::string& GetConfId() const { return m_confId; }
    const std::string& GetConnectSvr() const { return m_connectSvr; }
    const std::string& GetTopSvr() const { return m_topSvr; }
    const std::string& GetSessionId() const { return m_sessionId; }
    void SetSession(const std::string& sessionId, uint32_t sessionUserId) {
        m_sessionId = sessionId;
        m_dwSessionUserId = sessionUserId;
    }
    UserStatus& GetUserStatus() { return m_userStatus; }
    const std::string& GetUserNameXml() const { return m_userNameXml; }
    int64_t GetUserId() const { return m_llUserID; }

    // ITransportSink of the WebSocket.
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;
    // The control timer.
    void OnTimer(CTimerWrapper* timer) override;

private:
    void Arm(uint32_t ms);
    void Fail(uint32_t code);
    void Reconnect();
    void Flush();
    void ReportJoin(int code);
    int SendChat(const char* head, const std::string& text, const std::string& richText);

    ILiveControlHost* m_host;  // the player; not owned
    const char* m_logName;
    int m_joinType;
    bool m_waitWsOk;

    int64_t m_llSiteID = 0;
    int64_t m_llUserID = 0;
    std::string m_userNameUrl;
    std::string m_userNameXml;
    CLivePlayerWrapper* m_pWrapper = nullptr;  // not owned; null after Leave
    std::string m_connectSvr;
    std::string m_topSvr;
    uint8_t m_bFailover = 0;
    UserStatus m_userStatus;
    std::string m_confId;
    uint32_t m_serviceType = 0;
    std::string m_userData;
    std::string m_sessionId;
    uint32_t m_dwSessionUserId = 0;

    std::atomic<uint32_t> m_playstatus{ST_IDLE};   // read by the decode thread
    std::atomic<bool> m_bReconnectPlaying{false};  // read by the decode thread
    bool m_bLeaveNormal = false;
    uint32_t m_nJoinCode = 6;  // the failure code that waits for the control timer
    bool m_bChatMuted = false;
    uint32_t m_dwPubChatId = 0;
    std::string m_strRollCallType;
    std::string m_strSenderid;
    bool m_bReconnected = false;  // m_dwReconnectTick holds the last reconnect
    uint32_t m_dwReconnectTick = 0;
    uint32_t m_nReconnects = 0;

    CSmartPointer<ITransport> m_transport;
    bool m_bWsUp = false;                // the upgrade completed: the first OnSend came
    std::deque<std::string> m_commands;  // waiting for the transport to take them
    CTimerWrapper m_timer;
};
