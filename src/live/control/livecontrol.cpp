/*
 * Keeps a live session's control channel over one WebSocket, from the join to the end of the
 * broadcast. Commands pass through a queue that Flush empties whenever the transport takes data,
 * and received text goes to the host, which answers through JoinAccepted, Fail or Eject.
 * m_playstatus and a single timer drive the rest: a transport event that ends a connection sets
 * the status and arms the timer with zero, and OnTimer then reports, leaves or reconnects outside
 * the transport's callback. SetViewer and RegisterWrapper have to run before Open, because the
 * connect and the "open/" command read what they store.
 */
#include "live/control/livecontrol.h"

#include <cstdio>
#include <ctime>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/util/util.h"
#include "live/player/conferencemessages.h"
#include "live/player/liveplayerwrapper.h"
#include "net/http/httpapi.h"
#include "net/http/websockettransport.h"

namespace {

// Buffers are one byte larger for the terminator, and snprintf cuts anything longer. Text appended
// to the finished buffer as a std::string, such as the body of a question, does not count.
constexpr size_t kCommandMax = 1023;   // the formatted part of a command
constexpr size_t kChatHeadMax = 4095;  // the head of the chat XML
constexpr size_t kQueueMax = 1024;     // commands waiting for a transport that takes none
constexpr uint32_t kKeepAliveSec = 30;
constexpr uint32_t kJoinCodeNone = 6;

std::string XmlEscape(const std::string& in) {
    std::string out;
    CUtilAPI::XMLSCEncode(in, out);
    return out;
}

// An empty string is refused too, so a missing id does not pass for a number.
bool AllDigits(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

// Works per byte: a UTF-8 character of two bytes becomes two dots, and a line end in a peer's text
// becomes a dot, so it cannot begin a new log line.
std::string LiveLogText(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 200)) out += (c >= 0x20 && c < 0x7F) ? c : '.';
    return out;
}

CControlTimes& ControlTimes() {
    static CControlTimes s_times;
    return s_times;
}

CLiveControl::CLiveControl(ILiveControlHost* host, const char* logName, int joinType, bool waitWsOk)
    : m_host(host), m_logName(logName), m_joinType(joinType), m_waitWsOk(waitWsOk) {}

// The sink is taken away before the disconnect, so that closing the transport does not call back
// into an object that is being destroyed.
CLiveControl::~CLiveControl() {
    m_timer.Cancel();
    if (m_transport.Get()) {
        m_transport->OpenWithSink(nullptr);
        m_transport->Disconnect(0);
    }
}

// The name is encoded once for each place it goes to: URL form for "open/", XML form for the
// attributes of chat and questions. Users of the two fields must not encode them again.
void CLiveControl::SetViewer(int64_t siteId, int64_t userId, const std::string& userName) {
    m_llSiteID = siteId;
    m_llUserID = userId;
    m_userNameUrl = LiveUrlEncode(userName);
    m_userNameXml = XmlEscape(userName);
}

void CLiveControl::RegisterWrapper(CLivePlayerWrapper* wrapper, std::string& connectSvr,
                                   std::string& topSvr, uint8_t bFailover, UserStatus& status) {
    m_pWrapper = wrapper;
    m_connectSvr = connectSvr;
    m_topSvr = topSvr;
    m_bFailover = bFailover;
    m_userStatus = status;
}

// There is one timer for everything, so arming replaces what was pending: the zero delay after a
// failure takes the place of the connect limit.
void CLiveControl::Arm(uint32_t ms) {
    m_timer.Cancel();
    m_timer.Schedule(this, LiveMillis(ms), 1);
}

int CLiveControl::Open(const std::string& confId, uint32_t serviceType,
                       const std::string& userData) {
    m_confId = confId;
    m_serviceType = serviceType;
    m_userData = userData;
    m_playstatus = ST_JOINING;
    // Armed before the connect: if the transport reports a disconnect from inside OpenWithSink,
    // OnDisconnect arms zero, and arming the limit afterwards would overwrite that.
    Arm(ControlTimes().m_connectLimitMs);
    const int rv = Connect2WsSvr();
    // The caller learns of this failure from the return value, so no timer event may report it a
    // second time.
    if (rv != 0)
        m_timer.Cancel();
    return rv;
}

// The scheme has to go before the port is looked for: the colon of "://" would otherwise be the
// first one found, and only the scheme's name would be left as host.
std::string CLiveControl::WsUrl(const std::string& connectSvr) {
    std::string host = connectSvr;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos)
        host = host.substr(scheme + 3);
    const size_t colon = host.find(':');
    if (colon != std::string::npos)
        host.resize(colon);  // the WebSocket listens on the standard port
    return "ws://" + host + "/morvex_websocket";
}

int CLiveControl::Connect2WsSvr() {
    const std::string url = WsUrl(m_connectSvr);
    if (m_transport.Get()) {
        m_transport->OpenWithSink(nullptr);
        m_transport->Disconnect(0);
        m_transport = nullptr;
    }
    // Queued commands carry the session id of the connection they were built for, so they are
    // dropped and not sent over the new one.
    m_bWsUp = false;
    m_commands.clear();
    ITransport* transport = nullptr;
    const RvResult rv = CHttpManager::Instance()->WSClient(transport, url, 0);
    if (RV_FAILED(rv) || !transport) {
        MX_ERROR_TRACE(m_logName << "::Connect2WsSvr faild,connect=" << url << " rv=" << rv);
        // A call that succeeds without giving a transport still returns non-zero, since Open takes
        // 0 as connected.
        return rv ? int(rv) : int(RV_ERROR_FAILURE);
    }
    m_transport = transport;
    transport->ReleaseReference();  // the smart pointer holds the one reference
    uint32_t keepAlive = kKeepAliveSec;
    m_transport->SetOption(WS_OPT_KEEPALIVE, &keepAlive);
    // Set before the sink is attached, because OnSend issues "open/" only in this status.
    m_playstatus = ST_CONNECTING;
    m_transport->OpenWithSink(this);
    return 0;
}

// Builds the first command of a connection. The user name is already encoded by SetViewer, the
// other texts are encoded here. "failover" starts as RegisterWrapper gave it and is "true" on
// reconnects after a greeting, because OnReceive sets it.
std::string CLiveControl::OpenCommand() const {
    char buf[kCommandMax + 1];
    snprintf(buf, sizeof buf,
             "open/%s?servicetype=%u&topsvr=%s&siteid=%llu&userid=%llu&username=%s&userappdata=%s"
             "&failover=%s&jointype=%d",
             LiveQueryValue(m_confId).c_str(), m_serviceType, LiveQueryValue(m_topSvr).c_str(),
             static_cast<unsigned long long>(m_llSiteID),
             static_cast<unsigned long long>(m_llUserID), m_userNameUrl.c_str(),
             LiveUrlEncode(m_userData).c_str(), m_bFailover ? "true" : "false", m_joinType);
    return buf;
}

// The session id is read at each call, so the prefix belongs to the moment a command is built, not
// to the moment it is sent. The caller appends the data.
std::string CLiveControl::SendPrefix() const {
    char buf[kCommandMax + 1];
    snprintf(buf, sizeof buf, "send/%s?sessionid=%s&data=", LiveQueryValue(m_confId).c_str(),
             LiveQueryValue(m_sessionId).c_str());
    return buf;
}

// A return of 0 means queued, not sent: the command may wait for the upgrade or for a backlog to
// drain. Without a transport, or with kQueueMax commands waiting, it is refused and the queue
// stays as it was.
int CLiveControl::SendCommand(const std::string& text) {
    if (!m_transport.Get() || m_commands.size() >= kQueueMax)
        return int(RV_ERROR_FAILURE);
    m_commands.push_back(text);
    Flush();
    return 0;
}

void CLiveControl::Flush() {
    // Before the upgrade completed the transport takes nothing: "open/" goes first.
    while (m_bWsUp && m_transport.Get() && !m_commands.empty()) {
        // Refers into the queue, so the pop has to come after the log line that still reads it.
        const std::string& text = m_commands.front();
        CDataPackage data(uint32_t(text.size()), text.data(), 0, uint32_t(text.size()));
        const RvResult rv = m_transport->SendData(data);
        if (rv == RV_ERROR_PARTIAL_DATA)
            return;  // nothing taken: OnSend follows once the backlog drained
        if (RV_FAILED(rv))
            MX_WARNING_TRACE(m_logName << "::SendData failed rv=" << rv
                                       << " command=" << LiveLogText(text.substr(0, 16)));
        // A command that failed for another reason than a full transport is dropped like a sent
        // one, so it cannot hold up those behind it.
        m_commands.pop_front();
    }
}

// Sends the whole status, not the change. If it cannot be queued, m_userStatus still holds the new
// flags, and JoinAccepted sends them after the next join.
void CLiveControl::SendUserStatus() {
    char buf[kCommandMax + 1];
    snprintf(buf, sizeof buf,
             "%s<?xml version=\"1.0\" encoding=\"utf-8\"?><module name='ems'><focus "
             "userstatus='%u' /></module>",
             SendPrefix().c_str(), m_userStatus.Get());
    SendCommand(buf);
}

// Carries the same status number in a rollcall element. The answer lies in m_extra, so that has to
// be set before the call.
void CLiveControl::SendRollCall() {
    char buf[kCommandMax + 1];
    snprintf(buf, sizeof buf,
             "%s<?xml version=\"1.0\" encoding=\"utf-8\"?><module name='ems'><rollcall "
             "userstatus='%u' /></module>",
             SendPrefix().c_str(), m_userStatus.Get());
    SendCommand(buf);
}

// Serves two signals: the first call on a connection means that the upgrade is complete, later
// ones that there is room again. Calls from a transport already replaced are ignored.
void CLiveControl::OnSend(ITransport* transport) {
    if (transport != m_transport.Get())
        return;
    if (!m_bWsUp) {
        m_bWsUp = true;
        if (m_playstatus == ST_CONNECTING) {
            const std::string open = OpenCommand();
            MX_INFO_TRACE(m_logName << "::OnSend " << open.substr(0, 200));
            // Goes to the front, past the limit of SendCommand, because commands may have been
            // queued while the connection was still being set up.
            m_commands.push_front(open);
        }
    }
    Flush();
}

void CLiveControl::OnReceive(CDataPackage& data, ITransport* transport) {
    if (transport != m_transport.Get())
        return;
    const std::string text = data.FlattenPackage();
    const uint32_t status = m_playstatus;
    // Without the wait for a greeting the host gets each text whatever the status is, and the
    // status stays ST_CONNECTING until the host accepts or fails the join.
    if (!m_waitWsOk) {
        m_host->OnControlText(text);
        return;
    }
    if (status == ST_CONNECTING) {
        // The greeting counts anywhere in the text; the rest of it is not read.
        if (text.find("websocketok") != std::string::npos) {
            m_playstatus = ST_OPENED;
            m_bFailover = 1;
            return;
        }
        // A first join that fails is reported to the wrapper with a code; a failure while playback
        // goes on only leads to the next attempt.
        if (m_bReconnectPlaying) {
            MX_WARNING_TRACE(m_logName
                             << "::OnReceive reconnect in playing fail and rereconnect...");
            m_playstatus = ST_RECONNECT;
        } else {
            MX_WARNING_TRACE(m_logName << "::OnReceive no websocketok and join fail");
            m_playstatus = ST_FAILED;
            m_nJoinCode = RET_REFUSED;
        }
        Arm(0);
        return;
    }
    if (status == ST_OPENED || status == ST_PLAYING) {
        m_host->OnControlText(text);
        return;
    }
    MX_WARNING_TRACE(m_logName << "::OnReceive data in error status m_playstatus:" << status
                               << " data:" << LiveLogText(text));
}

void CLiveControl::OnDisconnect(int reason, ITransport* transport) {
    if (transport != m_transport.Get())
        return;
    // After SetLeaveNormal the close is expected: the status stays, and CheckEnd ends the session
    // once the host has nothing left to play.
    if (m_bLeaveNormal) {
        MX_INFO_TRACE(m_logName << "::OnDisconnect server already send close and leave normal...");
        return;
    }
    const uint32_t status = m_playstatus;
    MX_WARNING_TRACE(m_logName << "::OnDisconnect reason=" << reason << " status=" << status);
    // A join that ended or failed already is left by its own timer event.
    if (status == ST_ENDED || status == ST_FAILED)
        return;
    // Relies on the order of the ST_ values: a status behind ST_CONNECTING means the server was
    // reached, so the session reconnects instead of failing the join.
    if (m_bReconnectPlaying || status > ST_CONNECTING) {
        m_playstatus = ST_RECONNECT;
    } else {
        m_playstatus = ST_FAILED;
        m_nJoinCode = RET_CONNECT_FAILED;
    }
    Arm(0);
}

// The code reaches the wrapper only for a first join. During a reconnect in playing it is not
// kept, as another attempt follows.
void CLiveControl::Fail(uint32_t code) {
    if (m_bReconnectPlaying) {
        m_playstatus = ST_RECONNECT;
    } else {
        m_playstatus = ST_FAILED;
        m_nJoinCode = code;
    }
    Arm(0);
}

void CLiveControl::JoinRefused() {
    Fail(RET_REFUSED);
}

void CLiveControl::ReportJoin(int code) {
    if (m_pWrapper)
        m_pWrapper->OnJoin(RET_CODE(code));
}

// The host calls this once the server has accepted the join; playFirst puts the play command ahead
// of the reports. A reconnect is told by OnJoin2 alone, since the wrapper has had its RET_JOINED
// already. The user status goes last and gives the new connection the flags held here.
void CLiveControl::JoinAccepted(const std::string& playCommand, bool playFirst) {
    if (playFirst)
        SendCommand(playCommand);
    // Set before the reports: a Leave called inside them turns ST_PLAYING into ST_ENDED, which the
    // check below recognises.
    m_playstatus = ST_PLAYING;
    m_timer.Cancel();
    if (m_bReconnectPlaying) {
        m_bReconnectPlaying = false;
        if (m_pWrapper)
            m_pWrapper->OnJoin2();
    } else {
        m_host->OnControlJoined();
        ReportJoin(RET_JOINED);
    }
    if (m_playstatus != ST_PLAYING)
        return;  // left inside the report
    if (!playFirst)
        SendCommand(playCommand);
    SendUserStatus();
}

void CLiveControl::SetLeaveNormal() {
    if (m_playstatus != ST_ENDED)
        m_bLeaveNormal = true;
}

// Unlike SetLeaveNormal this does not wait for buffered media. The sink is told at once, the host
// leaves on the timer event, and a second call finds ST_ENDED and does nothing.
void CLiveControl::Eject(int reason) {
    if (m_playstatus == ST_ENDED)
        return;
    if (IRtmpPlayerSink* sink = m_host->GetControlSink())
        sink->OnStopped(reason);
    m_playstatus = ST_ENDED;
    Arm(0);
}

// Returns true when the session has ended here, and the caller must then stop. No member is
// touched after OnControlLeave.
bool CLiveControl::CheckEnd() {
    if (!m_bLeaveNormal || m_host->HasMediaToPlay())
        return false;
    MX_INFO_TRACE(m_logName << "::OnTimer broadcast ended, leave normal");
    // Cleared before the sink is called, so a nested call cannot report the end twice.
    m_bLeaveNormal = false;
    if (IRtmpPlayerSink* sink = m_host->GetControlSink())
        sink->OnStopped(LIVE_STOP_SERVER);
    m_playstatus = ST_ENDED;
    m_host->OnControlLeave();
    return true;
}

void CLiveControl::OnTimer(CTimerWrapper*) {
    if (CheckEnd())
        return;
    const uint32_t status = m_playstatus;
    switch (status) {
        case ST_JOINING:
        case ST_CONNECTING:
        case ST_OPENED:
            MX_WARNING_TRACE(m_logName << "::OnTimer connect server timeout(3 second),now play "
                                          "status="
                                       << status);
            // The connect limit ran out. In a reconnect the next attempt follows; a first join is
            // given up with its own code, without m_nJoinCode.
            if (m_bReconnectPlaying) {
                m_playstatus = ST_RECONNECT;
                Arm(0);
            } else {
                ReportJoin(RET_SETUP_TIMEOUT);
                m_host->OnControlLeave();
            }
            break;
        case ST_PLAYING:
            break;
        case ST_ENDED:
            m_host->OnControlLeave();
            break;
        case ST_FAILED:
            MX_WARNING_TRACE(m_logName << "::OnTimer, status join failed " << m_nJoinCode);
            // The report comes before the leave, because Leave clears m_pWrapper and ReportJoin
            // would then stay silent.
            ReportJoin(int(m_nJoinCode));
            m_playstatus = ST_ENDED;
            m_host->OnControlLeave();
            break;
        case ST_RECONNECT:
            Reconnect();
            break;
        default:
            MX_WARNING_TRACE(m_logName << "::OnTimer, wrong status " << status);
            break;
    }
}

// Starts at most one attempt per pace. With a pace of 5000 and the last attempt at tick 10000, a
// call at 12000 sees 2000 and waits another full 5000; at 17000 the difference is 7000 and it goes
// on. The unsigned difference survives the wrap: from 4294967000 to 704 it is 1000.
void CLiveControl::Reconnect() {
    const uint32_t now = get_tick_count();
    const uint32_t pace = ControlTimes().m_reconnectPaceMs;
    if (m_bReconnected && now - m_dwReconnectTick <= pace) {
        Arm(pace);
        return;
    }
    // Marks m_dwReconnectTick as valid. Tick 0 is a possible reading, so it cannot stand for "no
    // attempt yet"; the first reconnect passes without a wait.
    m_bReconnected = true;
    m_dwReconnectTick = now;
    ++m_nReconnects;
    m_host->OnControlReconnect();
    // While media is left, this object connects again underneath the playback. Otherwise the
    // wrapper replaces the whole player.
    if (m_host->HasMediaToPlay()) {
        m_bReconnectPlaying = true;
        MX_INFO_TRACE(m_logName << "::OnTimer, status play in reconnect... count="
                                << m_nReconnects);
        // If the connect is refused, the status is still ST_RECONNECT when this fires, and OnTimer
        // comes back here.
        Arm(ControlTimes().m_connectLimitMs);
        Connect2WsSvr();  // a refusal is left to the connect limit, which tries again
        return;
    }
    m_timer.Cancel();
    if (CLivePlayerWrapper* wrapper = m_pWrapper) {
        // The status is handed over first, as this object may not be used once OnReconnecting has
        // replaced it.
        wrapper->SetUserStatus(m_userStatus);
        wrapper->OnReconnecting();  // replaces this player
    }
}

void CLiveControl::Leave() {
    m_timer.Cancel();
    if (m_playstatus == ST_PLAYING)
        m_playstatus = ST_ENDED;
    if (m_transport.Get()) {
        m_transport->OpenWithSink(nullptr);
        m_transport->Disconnect(0);
        m_transport = nullptr;
    }
    if (CLivePlayerWrapper* wrapper = m_pWrapper) {
        // Cleared before the call, so that nothing further is reported to the wrapper. The status
        // has to be passed on before Reset sets it back to its default.
        m_pWrapper = nullptr;
        wrapper->SetUserStatus(m_userStatus);
    }
    m_nReconnects = 0;
    Reset();
}

// Clears what belongs to one session. Viewer, servers, conference id, m_playstatus and the timer
// are left alone, and the reconnect count is cleared by Leave only.
void CLiveControl::Reset() {
    m_bReconnectPlaying = false;
    m_bLeaveNormal = false;
    m_bFailover = 0;
    m_bChatMuted = false;
    m_dwPubChatId = 0;
    m_strRollCallType.clear();
    m_strSenderid.clear();
    m_bReconnected = false;
    m_dwReconnectTick = 0;
    m_userStatus = UserStatus();
    m_nJoinCode = kJoinCodeNone;
    if (m_transport.Get()) {
        m_transport->OpenWithSink(nullptr);
        m_transport->Disconnect(0);
        m_transport = nullptr;
    }
    m_bWsUp = false;
    m_commands.clear();
}

// The head must end inside an open ems element, since this closes ems and module. The XML is URL
// encoded as a whole, after the CDATA sections are in place.
int CLiveControl::SendChat(const char* head, const std::string& text, const std::string& richText) {
    const std::string xml =
        head + LiveCData(text) + "<richtext>" + LiveCData(richText) + "</richtext></ems></module>";
    return SendCommand(SendPrefix() + LiveUrlEncode(xml));
}

// The head names the sender twice, and the attributes differ only in case: "senderid" is the id
// within the session, "senderId" the viewer's user id.
int CLiveControl::Chat(const std::string& text, const std::string& richText, uint32_t receiver) {
    if (m_bChatMuted || !m_transport.Get())
        return int(RV_ERROR_FAILURE);
    char head[kChatHeadMax + 1];
    snprintf(head, sizeof head,
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><module name=\"chat\" userid=\"%u\"><ems "
             "type=\"chat\" group=\"0\" sender=\"%s\" senderid=\"%u\" senderId=\"%llu\">",
             receiver, m_userNameXml.c_str(), m_dwSessionUserId,
             static_cast<unsigned long long>(m_llUserID));
    return SendChat(head, text, richText);
}

int CLiveControl::ChatToAll(const std::string& text, const std::string& richText) {
    if (m_bChatMuted || !m_transport.Get())
        return int(RV_ERROR_FAILURE);
    char head[kChatHeadMax + 1];
    snprintf(head, sizeof head,
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><module name=\"groupchat\" "
             "userid=\"%u\"><ems type=\"chat\" group=\"1\" groupid=\"%u\" sender=\"%s\" "
             "senderid=\"%u\" senderId=\"%llu\">",
             m_dwPubChatId, m_dwPubChatId, m_userNameXml.c_str(), m_dwSessionUserId,
             static_cast<unsigned long long>(m_llUserID));
    return SendChat(head, text, richText);
}

// Only the head passes through the fixed buffer; the question text is appended afterwards, so its
// length is not limited by kCommandMax.
int CLiveControl::Question(const std::string& questionId, const std::string& text) {
    if (m_bChatMuted || !m_transport.Get())
        return int(RV_ERROR_FAILURE);
    char buf[kCommandMax + 1];
    snprintf(buf, sizeof buf,
             "%s<?xml version=\"1.0\" encoding=\"utf-8\"?><module name=\"qa\" "
             "userid=\"%llu\"><qamsg id=\"%s\" name=\"%s\">",
             SendPrefix().c_str(), static_cast<unsigned long long>(m_llUserID),
             XmlEscape(questionId).c_str(), m_userNameXml.c_str());
    return SendCommand(buf + LiveCData(text) + "</qamsg></module>");
}

// The XML goes out as given, so escaping it is up to the caller. Muting does not stop a vote.
int CLiveControl::VoteSubmit(const std::string& xml) {
    if (!m_transport.Get())
        return int(RV_ERROR_FAILURE);
    return SendCommand(SendPrefix() + xml);
}

int CLiveControl::HandUp(uint8_t up) {
    if (!m_transport.Get())
        return int(RV_ERROR_FAILURE);
    m_userStatus.m_flags[1] = up ? 1 : 0;
    SendUserStatus();
    return 0;
}

// Only type 1 has an effect here, and only when declined: it takes back flag 2, which OnWebAudio
// set with the invitation.
int CLiveControl::HandleInvite(uint32_t type, uint8_t accept) {
    if (!m_transport.Get())
        return int(RV_ERROR_FAILURE);
    if (type == 2 || type == 3)
        return 0;
    if (type != 1) {
        MX_WARNING_TRACE(m_logName << "::HandleInvite unknow nType " << type);
        return int(RV_ERROR_FAILURE);
    }
    if (!accept) {
        m_userStatus.m_flags[2] = 0;
        SendUserStatus();
    }
    return 0;  // an accepted invitation starts the speaker in the wrapper
}

// For "rollCall" m_extra moves from the 1024 of OnRollCall to 512 for an answer or 1536 without
// one. For "rollCall2" only an answer is sent, addressed to the stored sender.
int CLiveControl::HandleRollCall(uint8_t answer) {
    if (!m_transport.Get())
        return int(RV_ERROR_FAILURE);
    if (m_strRollCallType == "rollCall") {
        m_userStatus.m_extra = answer ? 512 : 1536;
        SendRollCall();
    } else if (m_strRollCallType == "rollCall2") {
        if (!answer)
            return 0;
        // The server reads "destid" unquoted: only a number may stand there.
        if (!AllDigits(m_strSenderid)) {
            MX_WARNING_TRACE(m_logName << "::HandleRollCall senderid not a number: "
                                       << LiveLogText(m_strSenderid));
            return 0;
        }
        char buf[kCommandMax + 1];
        snprintf(buf, sizeof buf,
                 "%s<?xml version=\"1.0\" encoding=\"utf-8\"?><module name=\"rollCall2Ack\"><ems "
                 "type=\"rollCall2Ack\" senderId=\"%llu\" destid=%s time=\"%ld\" /></module>",
                 SendPrefix().c_str(), static_cast<unsigned long long>(m_llUserID),
                 m_strSenderid.c_str(), long(time(nullptr)));
        SendCommand(buf);
    } else {
        MX_WARNING_TRACE(m_logName << "::HandleRollCall unknow m_strRollCallType="
                                   << LiveLogText(m_strRollCallType));
    }
    return 0;
}

// avType 1 switches flags 2 and 3, 2 switches flag 4, and 3 switches all of them. Another value
// changes no flag, but the status is still sent.
void CLiveControl::SetSpeaking(uint8_t start, uint32_t avType) {
    if (!m_transport.Get())
        return;
    const uint8_t v = start ? 1 : 0;
    if (avType == 1 || avType == 3)
        m_userStatus.m_flags[2] = m_userStatus.m_flags[3] = v;
    if (avType == 2 || avType == 3)
        m_userStatus.m_flags[4] = v;
    SendUserStatus();
}

// Chat, ChatToAll and Question refuse while muted; flag 0 tells the server. Messages queued before
// still go out.
void CLiveControl::OnMuteChat(bool muted) {
    m_bChatMuted = muted;
    m_userStatus.m_flags[0] = muted ? 1 : 0;
    SendUserStatus();
}

// Type and sender are kept for HandleRollCall, which answers later and checks the sender id only
// then. m_extra is set first because both commands read it.
void CLiveControl::OnRollCall(const std::string& type, const std::string& senderId) {
    m_strRollCallType = type;
    m_strSenderid = senderId;
    if (type == "rollCall") {
        m_userStatus.m_extra = 1024;
        SendRollCall();
        SendUserStatus();
    }
}

// An invitation sets flag 2 alone; flag 3 follows when SetSpeaking starts. Withdrawing clears both
// and leaves flag 4 as it is.
void CLiveControl::OnWebAudio(bool invite) {
    if (invite) {
        m_userStatus.m_flags[2] = 1;
    } else {
        m_userStatus.m_flags[2] = 0;
        m_userStatus.m_flags[3] = 0;
    }
    SendUserStatus();
}
