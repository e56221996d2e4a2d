/*
 * Runs one RTMP client connection: TCP connect, handshake, the connect command, createStream, then
 * play or publish, and turns what the server sends into sink calls. m_state orders these steps and
 * decides how received bytes are read: first as handshake, then by m_reader, which calls back into
 * OnRtmpMedia and OnRtmpPdu. Everything sent goes through m_writer, which keeps the order. Play
 * and Publish belong after the sink got OnConnect with 0. The end of a connection is reported
 * once, guarded by m_reported, as OnConnect before the connect answer and as OnStop after it.
 */
#include "live/rtmp/rtmpclientsession.h"

#include <cmath>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/util/util.h"
#include "live/rtmp/rtmppdu.h"
#include "net/socket/netaddress.h"
#include "net/transport/tpmgr.h"

namespace {

constexpr uint16_t kDefaultRtmpPort = 1935;
constexpr uint32_t kHandshakeBlock = 1536;                      // C1, C2, S1, S2
// 1 + 2 * 1536 = 3073 bytes, which must all have arrived before the first chunk can be read.
constexpr uint32_t kServerHandshake = 1 + 2 * kHandshakeBlock;  // S0 + S1 + S2
constexpr uint8_t kRtmpVersion = 3;
constexpr uint32_t kCommandChannel = 3;
constexpr uint32_t kControlChannel = 2;
constexpr size_t kLogTextMax = 80;  // peer text in a log line is cut here

// Peer text for a log line: bounded, control bytes escaped.
std::string LogText(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size() && i < kLogTextMax; ++i) {
        // Unsigned, because a negative char would give a negative index into kHex below.
        const unsigned char c = static_cast<unsigned char>(in[i]);
        // Bytes of 0x7F and above are escaped too, so non-ASCII text appears as hex; a line feed
        // becomes \x0A and cannot split the log line.
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    // The limit counts input bytes. Escaping can make each four characters long, so the result has
    // at most 80 * 4 + 3 = 323.
    if (in.size() > kLogTextMax)
        out += "...";
    return out;
}

double ValueNumber(const CRtmpNamedPdu& pdu, size_t index) {
    return pdu.GetNumber(index);
}

// Numbers from a peer, converted without leaving the target's range.
uint32_t ValueU32(const CRtmpNamedPdu& pdu, size_t index) {
    const double d = ValueNumber(pdu, index);
    // Written as a negated comparison so that NaN gives 0 as well as negative numbers. Casting a
    // double outside the target's range is undefined, hence the clamp below.
    if (!(d > 0))
        return 0;
    return d >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(d);
}

int64_t ValueI64(const CRtmpNamedPdu& pdu, size_t index) {
    const double d = ValueNumber(pdu, index);
    // NaN would fail both range tests and reach the cast, so it is sorted out first. The bound
    // 9.2e18 lies slightly below 2^63, about 9.223e18.
    if (std::isnan(d))
        return 0;
    if (d >= 9.2e18)
        return INT64_MAX;
    if (d <= -9.2e18)
        return INT64_MIN;
    return int64_t(d);
}

std::string StatusText(const CRtmpNamedPdu& pdu, const char* key) {
    // The type is checked before the cast because the peer chooses it. A missing key or a value
    // that is no string gives an empty string, so callers compare without a null check.
    CAmfType* v = pdu.GetValue(key);
    if (v && (v->GetType() == AMF_STRING || v->GetType() == AMF_LONG_STRING))
        return static_cast<CAmfString*>(v)->GetString();
    return std::string();
}

CTimeValueWrapper Millis(uint32_t ms) {
    // Splits into seconds and microseconds: 1500 ms becomes 1 and 500000.
    return CTimeValueWrapper(long(ms / 1000), long(ms % 1000) * 1000);
}

}  // namespace

MX_CAPI IUCRtmpCliSession* CreateCliSession() {
    return new CRtmpClientSession();
}

// The reader only stores the pointer here; calls through it come later, from Parse.
CRtmpClientSession::CRtmpClientSession() : m_reader(this), m_lastRecvTime(get_tick_count()) {}

CRtmpClientSession::~CRtmpClientSession() {
    // Clearing the sink first makes Shutdown cancel a pending report as well.
    m_sink = nullptr;
    Shutdown();
}

uint32_t CRtmpClientSession::AddReference() {
    return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::AddReference();
}

uint32_t CRtmpClientSession::ReleaseReference() {
    return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::ReleaseReference();
}

// Starts the connection and returns at once; the outcome comes through sink->OnConnect. A
// non-failing return means only that the attempt is under way.
uint32_t CRtmpClientSession::Connect(const std::string& tcUrl, const std::string& pageUrl,
                                     IUCRtmpCliSessionSink* sink) {
    // Shutdown leaves RTMP_CLI_STOPPED, so a session that was stopped is refused here too.
    if (m_state != RTMP_CLI_NONE) {
        MX_ASSERT(m_state == RTMP_CLI_NONE);
        return RV_ERROR_WRONG_STATUS;
    }
    m_tcUrl = tcUrl;
    m_pageUrl = pageUrl;
    const size_t scheme = tcUrl.find("://");
    // If host:1936/live/room follows the scheme, the host part is host:1936 and the app is
    // live/room. Without a slash both are the whole rest.
    const std::string rest = scheme == std::string::npos ? tcUrl : tcUrl.substr(scheme + 3);
    const size_t slash = rest.find('/');
    const std::string host = slash == std::string::npos ? rest : rest.substr(0, slash);
    m_app = slash == std::string::npos ? rest : rest.substr(slash + 1);

    CNetAddress addr;
    // The default port applies only if the host part has no colon; otherwise the address parser
    // reads the port from the text.
    RvResult rv = host.find(':') == std::string::npos ? addr.Set(host.c_str(), kDefaultRtmpPort)
                                                      : addr.Set(host.c_str());
    if (RV_FAILED(rv))
        return rv;
    IConnector* raw = nullptr;
    rv = CTPMgr::Instance()->Connect(CT_TCP, raw, 0);
    if (RV_FAILED(rv))
        return rv;
    // m_connector takes its own reference before the one that came with raw is given up. In the
    // other order the connector could be gone before it is stored.
    m_connector = raw;
    raw->ReleaseReference();
    // The sink and the state are set only after the address and the connector were obtained, so an
    // earlier failure is told by the return value alone and Connect can be called again.
    m_sink = sink;
    m_streamId = 0;
    // The largest value marks a media clock that has not started; OnRtmpMedia tests for it.
    m_lastAudioTimeStamp = m_lastVideoTimeStamp = uint32_t(-1);
    m_state = RTMP_CLI_TCP_CONNECTING;
    // One deadline covers the TCP connect, the handshake and the server's connect answer. It is
    // cancelled when that answer arrives.
    m_connectTimer.Schedule(this, Millis(m_connectTimeoutMs), 1);
    MX_INFO_TRACE("CRtmpClientSession::Connect, host=" << LogText(host)
                                                       << ", app=" << LogText(m_app));
    return m_connector->AsyncConnect(this, addr, nullptr, std::string(), nullptr);
}

void CRtmpClientSession::OnConnectIndication(int result, ITransport* transport,
                                             IAcceptorConnectorId*) {
    // An indication that arrives after the session was stopped is ignored.
    if (m_state != RTMP_CLI_TCP_CONNECTING)
        return;
    m_connector = nullptr;
    if (result != 0 || !transport) {
        MX_WARNING_TRACE("CRtmpClientSession::OnConnectIndication, result=" << result);
        // State, timer and m_reported are settled before the sink is called, so the callback
        // already sees a finished attempt.
        m_state = RTMP_CLI_NONE;
        m_connectTimer.Cancel();
        m_reported = true;
        // The error code of the connector is passed on; a result of 0 without a transport becomes
        // RV_ERROR_FAILURE, so the sink does not take it for success.
        if (m_sink)
            m_sink->OnConnect(result ? result : int(RV_ERROR_FAILURE));
        return;
    }
    // The session's reference is taken before the transport is opened with this object as the
    // receiver of its events.
    m_transport = transport;
    transport->OpenWithSink(this);
    int one = 1;
    // Commands are small and the server's answers are waited for, so they should not be held back
    // to be merged into larger segments.
    transport->SetOption(TP_OPT_TRANSPORT_TCP_NODELAY, &one);
    m_writer.SetTransport(transport);
    m_state = RTMP_CLI_TCP_CONNECTED;

    // C0 and C1: the version, then 1536 bytes of zero time, zero field and zero filler.
    char c0c1[1 + kHandshakeBlock] = {};
    c0c1[0] = char(kRtmpVersion);
    // Index 9 is the first byte of C1's filler, after the version byte, four time bytes and four
    // zero bytes.
    c0c1[9] = char(kRtmpVersion);
    CDataPackage hello(sizeof c0c1, c0c1, CDataPackage::DONT_DELETE, sizeof c0c1);
    RvResult rv = m_writer.SendRaw(hello);
    m_state = RTMP_CLI_HANDSHAKE_SENT;
    if (RV_FAILED(rv))
        Fail(RTMP_CLI_HANDSHAKE_SENT);
}

void CRtmpClientSession::OnReceive(CDataPackage& data, ITransport*) {
    m_lastRecvTime = get_tick_count();
    // A callback during the parse can change m_state, so the state on entry is kept for the choice
    // of report below.
    const int32_t before = m_state;
    RvResult rv = RV_OK;
    if (m_state == RTMP_CLI_HANDSHAKE_SENT) {
        // The server's handshake may arrive in pieces, which are collected until HandleHandshake
        // finds enough.
        m_handshake += data.FlattenPackage();
        rv = HandleHandshake();
    } else if (m_state >= RTMP_CLI_HANDSHAKE_RECEIVED && m_state <= RTMP_CLI_PROTOL_CONNECTED) {
        rv = m_reader.Parse(data);
    } else {
        // Before the handshake is sent and after the session has stopped, received bytes are
        // dropped.
        return;
    }
    // Partial data only means waiting for the next block, and a session stopped during the parse
    // has nothing left to shut down.
    if (rv != RV_OK && rv != RV_ERROR_PARTIAL_DATA && m_state != RTMP_CLI_STOPPED) {
        MX_WARNING_TRACE("CRtmpClientSession::OnReceive, the chunk stream ends, rv=" << rv);
        // The later state counts. If the connect answer and a broken chunk share a block, the sink
        // has already had OnConnect with 0, so the failure must reach it as OnStop.
        Fail(m_state > before ? m_state : before);
    }
}

// Acts once S0, S1 and S2 are complete: it sends C2 and the connect command, then reads whatever
// followed the handshake. Until then it asks for more bytes.
RvResult CRtmpClientSession::HandleHandshake() {
    if (m_handshake.size() < kServerHandshake)
        return RV_ERROR_PARTIAL_DATA;
    if (uint8_t(m_handshake[0]) != kRtmpVersion)
        MX_ASSERT(uint8_t(m_handshake[0]) == 0x03);
    m_state = RTMP_CLI_HANDSHAKE_RECEIVED;
    // Copied out before the buffer is cleared; these bytes already belong to the chunk stream.
    const std::string rest = m_handshake.substr(kServerHandshake);
    m_handshake.clear();
    m_handshake.shrink_to_fit();

    // C2 is zero-filled rather than an echo of S1: the servers do not check it.
    static const char kZeros[kHandshakeBlock] = {};
    CDataPackage c2(kHandshakeBlock, kZeros, CDataPackage::DONT_DELETE, kHandshakeBlock);
    RvResult rv = m_writer.SendRaw(c2);
    if (RV_SUCCEEDED(rv))
        rv = SendConnect();
    if (RV_FAILED(rv))
        return rv;
    // The state has to change before the leftover bytes are parsed, because they may hold the
    // connect answer, and HandleStatus accepts it only in this state.
    m_state = RTMP_CLI_CONNECT_SENT;
    // Chunks that came with the server's handshake are read at once.
    if (rest.empty())
        return RV_OK;
    return m_reader.Parse(reinterpret_cast<const uint8_t*>(rest.data()), uint32_t(rest.size()));
}

// Sends the connect command with one object of properties; app and tcUrl come from the URL given
// to Connect. The answer is handled in HandleStatus.
RvResult CRtmpClientSession::SendConnect() {
    CRtmpInvoke invoke("connect", m_nextTransactionId++, 1);
    CAmfSimpleObject props(1, AMF_OBJECT);
    props.SetString("app", m_app);
    props.SetString("flashVer", "WIN 10,0,12,36");
    props.SetString("tcUrl", m_tcUrl);
    props.SetBoolean("fpad", 0);
    props.SetNumber("capabilities", 15);
    props.SetNumber("audioCodecs", 3191);
    props.SetNumber("videoCodecs", 252);
    props.SetNumber("videoFunction", 1);
    props.SetNumber("objectEncoding", 3);
    invoke.SetParams(&props);
    // SendPdu queues, so the command follows C2 even if the transport is still busy with the
    // handshake.
    return m_writer.SendPdu(invoke, kControlChannel, 0, 0);
}

// Only asks for a message stream. The name and m_bPlay are kept until HandleStatus gets the stream
// id and sends the play command itself, and the sink hears the outcome through OnPlay.
uint32_t CRtmpClientSession::Play(const std::string& name) {
    if (m_state < RTMP_CLI_PROTOL_CONNECTED)
        MX_ASSERT(m_state >= RTMP_CLI_PROTOL_CONNECTED);
    m_streamName = name;
    m_bPlay = 1;
    return SendCreateStream();
}

uint32_t CRtmpClientSession::Publish(const std::string& name) {
    if (m_state < RTMP_CLI_PROTOL_CONNECTED)
        MX_ASSERT(m_state >= RTMP_CLI_PROTOL_CONNECTED);
    m_streamName = name;
    // The same route as Play; this flag makes HandleStatus send publish, whose outcome arrives
    // through OnPublish.
    m_bPlay = 0;
    return SendCreateStream();
}

RvResult CRtmpClientSession::SendCreateStream() {
    // The id is remembered to recognise the answer. A second request before that replaces it, and
    // the answer to the first is then ignored.
    m_createStreamId = m_nextTransactionId++;
    CRtmpInvoke invoke("createStream", m_createStreamId, 0);
    // The null stands in the place of the command object, which createStream does not use.
    CAmfNull null;
    invoke.SetParams(&null);
    return m_writer.SendPdu(invoke, kCommandChannel, 0, 0);
}

uint32_t CRtmpClientSession::SendInvoke(CRtmpInvoke& invoke) {
    // Commands travel on message stream 0 and are queued, so a busy transport delays them but does
    // not refuse them.
    return m_writer.SendPdu(invoke, kCommandChannel, 0, 0);
}

uint32_t CRtmpClientSession::SendNotify(CRtmpNotify& notify) {
    const uint32_t audio = m_writer.GetLastAudioTimestamp();
    const uint32_t video = m_writer.GetLastVideoTimestamp();
    // Data messages are timed by whichever media clock is further on. With audio at 1040, video at
    // 1000 and the last notify at 900, the timestamp field is 140.
    const uint32_t ts = audio > video ? audio : video;
    const uint32_t delta = ts > m_lastNotifyTimeStamp ? ts - m_lastNotifyTimeStamp : 0;
    // On message stream 1 this is id 5, next to 6 for audio and 7 for video.
    const uint32_t csid = (m_streamId * 4 + 1) & 0xFF;
    RvResult rv = m_writer.SendPdu(notify, csid, delta, m_streamId);
    // The notify clock moves only forward and only for a message that was taken, so the next
    // advance starts from what the peer knows.
    if (RV_SUCCEEDED(rv) && ts > m_lastNotifyTimeStamp)
        m_lastNotifyTimeStamp = ts;
    return rv;
}

uint32_t CRtmpClientSession::SendAVData(CDataPackage& data, uint32_t timestamp, uint8_t bIsAudio) {
    // Media is not queued: RV_ERROR_PARTIAL_DATA means this message was refused because earlier
    // data still waits.
    return m_writer.SendAVData(data, timestamp, bIsAudio != 0, m_streamId);
}

void CRtmpClientSession::OnSend(ITransport*) {
    m_writer.OnSend();
}

void CRtmpClientSession::OnDisconnect(int reason, ITransport*) {
    MX_WARNING_TRACE("CRtmpClientSession::OnDisconnect,inReason=" << reason);
    // Both references to the transport go, after which the writer answers sends with
    // RV_ERROR_WRONG_STATUS.
    m_transport = nullptr;
    m_writer.SetTransport(nullptr);
    m_connectTimer.Cancel();
    if (m_state == RTMP_CLI_STOPPED || m_reported || !m_sink)
        return;
    m_reported = true;
    // Beyond RTMP_CLI_CONNECT_SENT the sink has been told that it is connected, so the loss is a
    // stop; up to there it is a failed connect.
    if (m_state > RTMP_CLI_CONNECT_SENT)
        m_sink->OnStop(int(RV_ERROR_FAILURE));
    else
        m_sink->OnConnect(int(RV_ERROR_FAILURE));
}

uint32_t CRtmpClientSession::Stop() {
    // With the sink cleared before Shutdown, a report scheduled by Fail is cancelled too and the
    // owner hears nothing more from this session.
    m_sink = nullptr;
    Shutdown();
    return RV_OK;
}

void CRtmpClientSession::Shutdown() {
    m_connectTimer.Cancel();
    // While there is a sink, a report that Fail has scheduled must still be delivered, so its
    // timer is left running.
    if (!m_sink)
        m_reportTimer.Cancel();
    if (m_connector.Get()) {
        m_connector->CancelConnect();
        m_connector = nullptr;
    }
    if (m_transport.Get()) {
        // The local reference keeps the transport alive through Disconnect, while the members are
        // already empty should the call lead back into this object.
        CSmartPointer<ITransport> transport = m_transport;
        m_transport = nullptr;
        m_writer.SetTransport(nullptr);
        transport->Disconnect(0);
    }
    m_state = RTMP_CLI_STOPPED;
}

// Ends the session after an error of its own. stateBefore is passed in because Shutdown overwrites
// m_state, which would otherwise tell whether the sink was already connected.
void CRtmpClientSession::Fail(int32_t stateBefore) {
    Shutdown();
    if (m_reported || !m_sink)
        return;
    m_reported = true;
    m_reportCode = int(RV_ERROR_FAILURE);
    m_reportAsStop = stateBefore >= RTMP_CLI_PROTOL_CONNECTED;
    // The report is made from a timer of zero delay, so the sink is not called from inside the
    // receive or parse that failed. m_reported is already set, which keeps other paths from
    // reporting again.
    m_reportTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
}

void CRtmpClientSession::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_connectTimer) {
        // The deadline has no meaning once the server has accepted or another path has told the
        // sink.
        if (m_state >= RTMP_CLI_PROTOL_CONNECTED || m_reported)
            return;
        MX_WARNING_TRACE("CRtmpClientSession, no connect answer within "
                         << m_connectTimeoutMs << " ms, state=" << m_state);
        // The session is shut down and marked as reported before the callback, so a sink that
        // calls Stop from it finds nothing left to close.
        IUCRtmpCliSessionSink* sink = m_sink;
        Shutdown();
        m_reported = true;
        if (sink)
            sink->OnConnect(int(RV_ERROR_TIMEOUT));
        return;
    }
    // Stop may have cleared the sink since the report was scheduled.
    if (timer == &m_reportTimer && m_sink) {
        if (m_reportAsStop)
            m_sink->OnStop(m_reportCode);
        else
            m_sink->OnConnect(m_reportCode);
    }
}

RvResult CRtmpClientSession::OnRtmpMedia(const CRtmpHeader& header, CDataPackage& body) {
    // An empty message neither moves the clock nor reaches the sink.
    if (body.GetPackageLength() == 0)
        return RV_OK;
    const bool isAudio = header.GetObjectType() == RTMP_OBJECT_AUDIO;
    // Each kind has its own absolute clock. The other one serves only as a starting point when
    // this one has none.
    uint32_t& last = isAudio ? m_lastAudioTimeStamp : m_lastVideoTimeStamp;
    const uint32_t other = isAudio ? m_lastVideoTimeStamp : m_lastAudioTimeStamp;
    const uint32_t field = header.GetTimestamp();
    uint32_t delta = field;
    if (last == uint32_t(-1)) {
        // The first message of a kind sets its clock. A full header gives an absolute time;
        // otherwise the clock starts where the other kind stands, so audio whose first header is
        // shortened starts at 5000 if video is there, or at 0 if neither has begun.
        last = header.GetHeaderType() == RTMP_HEADER_FULL ? field
               : other == uint32_t(-1)                    ? 0
                                                          : other;
    } else if (header.GetHeaderType() != RTMP_HEADER_FULL) {
        // In the shorter header formats the field is an advance over the previous message, not a
        // time.
        last += field;
    } else if (field >= last) {
        // A full header has an absolute time, so the advance is computed: a clock at 1000 and a
        // field of 1040 give 40.
        delta = field - last;
        last = field;
    } else {
        MX_WARNING_TRACE("CRtmpClientSession::HandleData error TimeStamp avtype="
                         << int(isAudio) << ", ts=" << field << ", last=" << last);
        last = field;
    }
    if (m_sink)
        m_sink->OnRecvAVData(body, isAudio ? 1 : 0, delta);
    // The sink may have stopped the session during the call; this result tells the reader whether
    // to go on with the remaining chunks.
    return AfterSink();
}

RvResult CRtmpClientSession::OnRtmpPdu(const CRtmpHeader& header, CRtmpPduBase& pdu) {
    switch (pdu.GetType()) {
        case RTMP_OBJECT_CHUNK_SIZE: {
            // The reader uses the new size from the next chunk on. The same size is then announced
            // for the sending direction; 0 means the peer's value was ignored and nothing changes.
            const uint32_t applied =
                m_reader.SetRecvChunkSize(static_cast<CRtmpChunkSize&>(pdu).m_value);
            if (applied)
                m_writer.SetSendChunkSize(applied);
            return RV_OK;
        }
        case RTMP_OBJECT_BYTES_READ:
            MX_INFO_TRACE(
                "CRtmpClientSession, bytes read=" << static_cast<CRtmpByteRead&>(pdu).m_value);
            return RV_OK;
        case RTMP_OBJECT_INVOKE:
        case RTMP_OBJECT_INVOKE_AMF3:
            // Both message types carry an invoke object, which is what the cast relies on.
            return HandleInvoke(header, static_cast<CRtmpInvoke&>(pdu));
        case RTMP_OBJECT_NOTIFY:
            HandleNotify(header, static_cast<CRtmpNotify&>(pdu));
            return AfterSink();
        default:
            return RV_OK;  // ping and bandwidth messages need no answer here
    }
}

// Sorts commands: answers and stream status go to HandleStatus, a few named calls go directly to
// the sink, and the rest are treated like notifies.
RvResult CRtmpClientSession::HandleInvoke(const CRtmpHeader& header, CRtmpInvoke& invoke) {
    const std::string& name = invoke.GetName();
    // "_error" answers a refused connect; elsewhere it is a command like any other.
    if (name == "_result" || name == "onStatus" ||
        (name == "_error" && m_state == RTMP_CLI_CONNECT_SENT))
        return HandleStatus(header, invoke);
    if (!m_sink)
        return RV_OK;
    if (name == "onEms") {
        m_sink->OnEms(ValueU32(invoke, 0), invoke.GetString(1), invoke.GetTransactionId(), 0);
    } else if (name == "onEmsGroup") {
        // The group form has its text at index 2 instead of 1, and the last argument tells the
        // sink which form it was.
        m_sink->OnEms(ValueU32(invoke, 0), invoke.GetString(2), invoke.GetTransactionId(), 1);
    } else if (name == "onJoinResult") {
        if (invoke.GetParamNum() == 0)
            MX_ASSERT(m_sink && invoke.GetParamNum() > 0);
        else
            m_sink->OnJoinResult(int(ValueI64(invoke, 0)));
    } else {
        // A name not known here is wrapped with the same parameters as a notify, so HandleNotify
        // serves both message types. One unknown there too ends in OnMetaData.
        CRtmpNotify wrapped(name, 0);
        for (CAmfType* v : invoke.GetParams()) wrapped.SetParams(v);
        HandleNotify(header, wrapped);
    }
    return AfterSink();
}

RvResult CRtmpClientSession::HandleStatus(const CRtmpHeader& header, CRtmpInvoke& invoke) {
    // While the connect command is open, the first answer decides, whichever of the three names it
    // has.
    if (m_state == RTMP_CLI_CONNECT_SENT) {
        const std::string code = StatusText(invoke, "code");
        m_connectTimer.Cancel();
        // Only this exact code is success. An answer without a code gives an empty string and
        // counts as a refusal.
        m_reported = code != "NetConnection.Connect.Success";
        // Set before OnConnect is called, so that the sink can call Play or Publish from within
        // the callback.
        m_state = m_reported ? RTMP_CLI_NONE : RTMP_CLI_PROTOL_CONNECTED;
        MX_INFO_TRACE("CRtmpClientSession, connect answer code=" << LogText(code));
        if (m_sink)
            m_sink->OnConnect(m_reported ? int(RV_ERROR_FAILURE) : 0);
        return AfterSink();
    }
    if (m_state != RTMP_CLI_PROTOL_CONNECTED)
        return RV_OK;
    // Message stream 0 carries the createStream answer; status about playing or publishing comes
    // on the stream that was opened.
    if (header.GetStreamId() == 0) {
        // Only the answer to the pending "createStream" opens the stream.
        if (invoke.GetName() != "_result" || !m_createStreamId ||
            invoke.GetTransactionId() != m_createStreamId) {
            return RV_OK;
        }
        CAmfType* id = invoke.GetParam(0);
        // The type is checked first, because a number converted from anything else would open a
        // stream the server never named.
        if (!id || id->GetType() != AMF_NUMBER) {
            MX_WARNING_TRACE("CRtmpClientSession, createStream answer without a stream id");
            return RV_OK;
        }
        // Cleared so that a repeated answer cannot send the request twice.
        m_createStreamId = 0;
        // From here on media, notifies and the request below are sent on this message stream.
        m_streamId = ValueU32(invoke, 0);
        CRtmpInvoke request(m_bPlay ? "play" : "publish", m_nextTransactionId++, 0);
        CAmfNull null;
        CAmfString stream(m_streamName, 0);
        CAmfString live(std::string("live"), 0);
        // The parameters are positional: the null command object, the stream name, then the word
        // live.
        request.SetParams(&null);
        request.SetParams(&stream);
        request.SetParams(&live);
        RvResult rv = m_writer.SendPdu(request, kCommandChannel, 0, m_streamId);
        if (RV_FAILED(rv)) {
            MX_WARNING_TRACE("CRtmpClientSession, play or publish not sent, rv=" << rv);
            // Fail stops the session and schedules the report. The error then ends the parse, and
            // OnReceive does not fail again because the state is already RTMP_CLI_STOPPED.
            Fail(m_state);
            return RV_ERROR_WRONG_STATUS;
        }
        return RV_OK;
    }
    if (invoke.GetName() != "onStatus" || !invoke.GetValue("code"))
        return RV_OK;
    const std::string code = StatusText(invoke, "code");
    if (!m_sink)
        return RV_OK;
    // Every publish code other than Start is reported as a failure, so NetStream.Publish.BadName
    // gives OnPublish an error with the server's details. Play codes are stricter: apart from
    // Start and Stop, only those with level error reach the sink, so purely informative ones are
    // passed over.
    if (code.find("NetStream.Publish.") != std::string::npos) {
        m_sink->OnPublish(code == "NetStream.Publish.Start" ? 0 : int(RV_ERROR_FAILURE),
                          StatusText(invoke, "details"));
    } else if (code == "NetStream.Play.Start") {
        m_sink->OnPlay(0);
    } else if (code == "NetStream.Play.Stop") {
        m_sink->OnStop(0);
    } else if (code.rfind("NetStream.Play.", 0) == 0 && StatusText(invoke, "level") == "error") {
        // A refused play (Failed, StreamNotFound, ...): the player would wait for ever.
        m_sink->OnPlay(int(RV_ERROR_FAILURE));
    }
    return AfterSink();
}

// Maps a message name to one sink call with parameters taken by position. Numbers go through the
// range-limited conversions, because the peer chooses them.
void CRtmpClientSession::HandleNotify(const CRtmpHeader& header, CRtmpNotify& notify) {
    if (!m_sink)
        return;
    const std::string& name = notify.GetName();
    const uint32_t ts = header.GetTimestamp();
    IUCRtmpCliSessionSink* sink = m_sink;
    if (name == "onAnnoData") {
        sink->OnAnnotation(notify.GetString(0), ts);
    } else if (name == "onQaSubmit") {
        // Shares the callback with onQaPublish; the arguments a submission does not supply are
        // passed as empty strings or 0.
        sink->OnQaResponse(notify.GetString(0), std::string(), std::string(), notify.GetString(1),
                           notify.GetString(2), std::string(), 0, ValueU32(notify, 4),
                           ValueI64(notify, 5), 0);
    } else if (name == "onQaPublish") {
        // The last two parameters change places: the 64-bit number comes from index 9 and the
        // flag, reduced to 0 or 1, from index 8.
        sink->OnQaResponse(notify.GetString(0), notify.GetString(1), notify.GetString(2),
                           notify.GetString(3), notify.GetString(4), notify.GetString(5),
                           ValueU32(notify, 6), ValueU32(notify, 7), ValueI64(notify, 9),
                           uint8_t(ValueU32(notify, 8) ? 1 : 0));
    } else if (name == "onQaHistory") {
        sink->OnQaHistory(notify.GetString(0));
    } else if (name == "onDocumentSwitch") {
        sink->OnDocSwitch(ValueU32(notify, 0), ValueU32(notify, 1), notify.GetString(2));
    } else if (name == "onDocumentClear") {
        // Clearing the document is passed on as a switch to 0, 0 and an empty string, so the sink
        // needs no separate call.
        sink->OnDocSwitch(0, 0, std::string());
    } else if (name == "onShowVideo") {
        sink->OnShowVideo(ValueNumber(notify, 0) != 0 ? 1 : 0);
    } else if (name == "onVoteData") {
        sink->OnVote(notify.GetString(0));
    } else if (name == "onOpenUrl" || name == "OnSendReport" || name == "onStartInterval") {
        // nothing to do
    } else if (name == "onAVSetting") {
        MX_INFO_TRACE("CRtmpClientSession::HandleOnAvSetting,width="
                      << ValueU32(notify, 2) << ", height=" << ValueU32(notify, 3));
        sink->OnVideoSize(ValueU32(notify, 2), ValueU32(notify, 3));
    } else if (name == "onBroadStatusNotify") {
        sink->OnBroadcastStatus(ValueU32(notify, 0));
    } else if (name == "onResInfoNotify") {
        sink->OnResource(notify.GetString(0));
    } else if (name == "onRosterInfolist") {
        sink->OnRoster(notify.GetString(0));
    } else {
        // Names not matched above are handed over whole. The pointer is valid only during the
        // call, since a notify wrapped by HandleInvoke is a local object there.
        sink->OnMetaData(&notify, ts);
    }
}
