// Peers of the live client tests: a loopback address per test process, the scriptable fake
// conference server (tools/fake_conference.py), nginx with the RTMP module, and ffmpeg as a
// publisher. Used from the test's own thread only.
//
// The live clients drop the port of a server address, so every peer listens on the standard
// ports (RTMP 1935, HTTP 80) of an address of its own: LoopbackHost() hands out 127.0.0.N
// (N 10-250), reserved against other test processes until this one exits. Binding :80 needs
// root or CAP_NET_BIND_SERVICE; without it LivePeersAvailable() says why and the test skips:
//
//     std::string why;
//     if (!mxtest::LivePeersAvailable(&why)) GTEST_SKIP() << why;
//     mxtest::CFakeConference fake;
//     ASSERT_TRUE(fake.Start());
//
// The fake conference server
// --------------------------
// RTMP on Host():1935, written apart from src/live (its own handshake with real S1/S2, chunk
// reader and writer with extended timestamps and 1-3 byte chunk stream ids, AMF0). It answers
// "connect" (Window Ack Size, Set Peer Bandwidth, Set Chunk Size, then "_result" with
// "NetConnection.Connect.Success"), "createStream" (stream ids 1, 2, ... per connection), "play"
// (StreamBegin, onStatus "NetStream.Play.Start", "|RtmpSampleAccess") and "publish" (onStatus
// "NetStream.Publish.Start"). A publisher's media reaches every player of the same application
// (the part of "app" before "?") and stream name: the cached onMetaData and sequence headers
// first, then media from the next key frame, with the publisher's absolute timestamps. When a
// publisher leaves, its players get onStatus "NetStream.Play.UnpublishNotify" and StreamEOF.
//
// After a connect is accepted it sends the invoke "onJoinResult" (null, 0) unless the knobs say
// otherwise.
//
// Applications named "{conf}_webvoice" are the two-way voice of the speakers: publish "audio",
// "video" or "av" is answered "NetStream.Publish.Start" with details "12345" (knobs
// voice_publish_code, voice_details; another name gets "NetStream.Publish.BadName"), play
// "webvoice" "NetStream.Play.Start". Each speaker gets a channel id (1, 2, ... in order of
// publishing); its audio bodies, taken on any stream of its connection, reach the "webvoice" plays
// of the other connections of the application byte for byte, but for the top 4 bits of the RTP
// extension word, which become its channel id. Every body a speaker sends is kept in DIR/voice-
// CONN.flv (conns "flv"), the RTP wrapping removed and the video configuration made a standard
// AVC sequence header, for ffmpeg to decode; and its message event gets "voice": the body as
// parsed ("ok", audio: "codec", "v", "x", "cc", "pt", "seq", "ts", "ssrc", "ext", "channel",
// "length", "energy", "mtime" (version 3), "payload"; video: "kind" 0/1/2, "frame", "avc", and
// "width", "height", "fps", "length" for kind 0 or the RTP fields for 1 and 2).
//
// Its balancer answers GET /albcmd/ping on Host():BalancerPort() (any path, in fact) with
// <PingResult result=".." reason=".." idcid=".." connectsvr=".." topsvr=".." forcehttp=".."/>,
// each attribute present only when the reply names it; the default reply is result
// "succeeded", connectsvr "HOST:1935" (a server with a port: the player waits for
// "onJoinResult"). Each request is logged as an "alb" event.
//
// Control: JSON lines on Host():ControlPort(); one object per request, one reply line each,
// {"ok": true, ...} or {"ok": false, "error": "..."}. Commands ("cmd"):
//   set     knobs (below) for new connections and, without "conn", every open one; with
//           "conn" only for those; "listen": false closes the RTMP port (connect refused),
//           true opens it again.
//   reset   knobs back to their defaults, triggers removed, the RTMP port open.
//   log     {"match": M, "since": SEQ}: {"events": [...], "next": SEQ} of the logged events.
//   wait    {"match": M, "count": N, "since": SEQ, "timeout_ms": T}: blocks until N events
//           match, {"ok": false, "error": "timeout", "events": [...]} after T (default 5000).
//   clear   forget the log.
//   conns   the open connections: {"conn", "app", "plays", "publishes", "sent", "received",
//           "channel", "flv"}.
//   send    {"conn": C, "messages": [MSG...], "interleave": bool, "chunk_size": n}: messages to
//           connection(s) C; "chunk_size" then changes the fake's writing size without telling
//           the client (a chunk size message is sent as a message of its own).
//   drop    {"conn": C}: close at once.
//   stall   {"conn": C, "ms": T}: read nothing for T ms.
//   alb     {"replies": [R...], "default": R}: balancer replies, the listed ones first, one per
//           request, then the default. R: the PingResult attributes ("result", "reason",
//           "idcid", "connectsvr", "topsvr", "forcehttp"), or "body" (the text as it stands, e.g.
//           no PingResult), "close" (close without a reply), "delay_ms", "status" (HTTP status).
//   voice   {"conn": C, "file": F, "interval_ms": 60, "ts": 0}: sends the bodies of F (lines of
//           tools/make_voice.py) as audio on C's "webvoice" play, one per interval (0: at once),
//           RTMP time ts + the line's "ts"; logs "voice_done" {"count"} at the end.
//   on      {"match": M, "do": [CMD...], "once": true}: runs the commands when a matching event
//           is logged; their "conn" defaults to the event's connection.
//   quit
// C is a connection id, "last" (the newest open one, the default), "all", "players" or
// "publishers".
// MSG: {"kind": K, ...} with K "invoke" (type 20: "name", "tid", "values"), "invoke3" (type 17,
// the same behind a 0 byte), "notify" (type 18: "name", "values"), "audio" / "video" ("hex"),
// "chunk_size" / "ack" / "window" ("value"), "peer_bw" ("value", "limit"), "user_control"
// ("event", "args"), or "raw" ("hex": bytes written as they stand). Optional: "csid", "stream"
// (default 0; for notify and media the connection's play stream), "ts" (absolute), "type" (an
// explicit type id, e.g. 15), "fmt" (force a header format, also 2 or 3 on an unseen id).
// Values in JSON: numbers, booleans, strings and null as themselves; objects as AMF objects;
// {"$ecma": {...}}, {"$array": [...]}, {"$undefined": true}, {"$date": ms}, {"$long": "..."}
// (long string), {"$raw": "hex"} (bytes of a value written as they stand).
//
// Knobs (defaults): chunk_size 4096 (announced after the handshake; 0 and top-bit values are
// announced but not applied, above 0xFFFFFF applied as 0xFFFFFF; null: none sent), window
// 5000000 (Window Ack Size and Set Peer Bandwidth; 0: none), eager false (those messages go out
// in one block with S0+S1+S2), silent "" ("accept": never writes; "handshake": nothing after
// S0-S2), connect_reply "_result" ("_error", "none"), connect_code, play_code
// "NetStream.Play.Start", publish_code "NetStream.Publish.Start", publish_details "",
// create_stream true, interleave false (messages of one batch go out chunk by chunk, round robin
// over chunk streams), batch_ms 0 (relayed media held and sent as one batch), split_at 0 (every
// message written in two parts cut at byte k, split_pause_ms 20 apart), write_piece 0 (every
// write cut into pieces of n bytes), drop_at 0 (close after n bytes sent, handshake counted),
// drop_recv_at 0 (close after n bytes received), stall_reads_ms 0 (new connections read nothing
// that long), rcvbuf 0 (SO_RCVBUF of new connections), audio_csid 6, video_csid 7, data_csid 5,
// cmd_csid 3 (the fake's chunk stream ids; 64-319 give 2-byte, 320 and up 3-byte basic
// headers), relay true, join_result 0 (the "onJoinResult" value; null: never sent),
// join_delay_ms 0 (its delay after the connect's "_result"), join_twice false (sent again
// join_delay_ms later).
//
// Events ("ev"), each with "seq", "t" (ms since the fake started), "conn":
//   accept {"peer"}; handshake {"c0", "c1_head" (hex of C1's first 16 bytes), "c1_nonzero"
//   (non-zero bytes after C1's first 8)}; c2 {"echo" (C2 equals S1), "nonzero"}; message
//   {"csid", "fmt" and "field" (format and timestamp field of the first chunk), "ts" (the
//   absolute time), "type", "stream", "len", "kind", and by kind: invoke {"name", "tid",
//   "values"}, notify {"name", "values"}, audio/video {"head" (hex of 16 bytes), "md5"},
//   chunk_size/ack/window {"value"}, peer_bw {"value", "limit"}, user_control {"event",
//   "args"}; "bad" when the body did not decode}; bytes {"len"} (silent "accept"); drop {"why",
//   "at"}; sent {"name": "onJoinResult", "value"}; alb {"path", "query" (as received), "fields"
//   (decoded), "keys" (in order)}; error {"what"} (a chunk stream fault of the client: format 1-3
//   on an unseen id, a header inside a message, a body above 32 MiB); close {"why"}.
// The WebSocket side (python3-websockets) listens, once "ws_listen" asks it to, on Host():80, path
// "/morvex_websocket" (another path is closed with 1008). On "open/" it answers by the knobs: ws_ok
// "alone" ("websocketok" as a message of its own, then the join result), "inside" ("websocketok"
// inside other text, with the join result in that same message and never again), "none" (other
// text), "never" (nothing); ws_join the JoinResult attributes ({"result": "0", "sessionid": "s1",
// "userid": "5", "streamurl": "/live/{conf}/record.xml"}, "{conf}" the conference id; null: no join
// result), ws_join_delay_ms, ws_after_join (texts sent right behind the join result). Events:
// ws_accept
// {"ws", "path"}, ws_text {"ws", "text"} for every text, ws_open {"conf", "fields", "keys",
// "query"}, ws_play {"conf", "query"}, ws_cmd {"conf", "data", "decoded"} ("send/"), ws_drop,
// ws_close {"why"}, ws_records {"names", "status"}. Commands: ws_send {"conn", "text" or
// "texts"}, ws_drop {"conn"} (the connection cut, no close frame), ws_listen {"on"},
// ws_segments {"csv", "dir", "url", "conn", "poll_ms"} (each new line of an ffmpeg segment list
// announced as a "recordfiles" record with its duration and the file's size), ws_segments_end
// (the rest announced, the last one with status "close"). "conn" is a WebSocket id or "last".
//
// Match M: every key equals the event's value; keys are dotted paths ("values.0.app"); a list
// matches any of its values ({"kind": ["invoke", "notify"]}).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/peer.h"

struct cJSON;

namespace mxtest {

// True when this process may bind the live peers' ports; otherwise `why` says what is missing.
bool LivePeersAvailable(std::string* why);

// A loopback address 127.0.0.N (N 10-250) whose ports 80 and 1935 were free a moment ago,
// reserved for this process until it exits; "" when none is left or binding is not allowed.
std::string LoopbackHost();

// One parsed JSON value (an event, a reply), read by dotted paths ("values.1.code").
class CJsonValue {
public:
    CJsonValue() = default;
    explicit CJsonValue(const std::string& text);
    bool Valid() const { return m_root != nullptr; }
    bool Has(const std::string& path) const;
    // The text of a string ("" when absent or no string).
    std::string Str(const std::string& path) const;
    // A number or boolean (0 when absent).
    double Num(const std::string& path) const;
    // The value's JSON text ("" when absent); "" path gives the whole value.
    std::string Json(const std::string& path = "") const;
    // The number of entries of a list or object (0 when absent).
    size_t Size(const std::string& path) const;
    const std::string& Text() const { return m_text; }

private:
    const cJSON* Find(const std::string& path) const;

    std::string m_text;
    std::shared_ptr<cJSON> m_root;
};

class CFakeConference {
public:
    CFakeConference() = default;
    ~CFakeConference() { Stop(); }
    CFakeConference(const CFakeConference&) = delete;
    CFakeConference& operator=(const CFakeConference&) = delete;

    // Starts the fake on `host` (LoopbackHost() when empty) and waits for its ports.
    bool Start(const std::string& host = "");
    void Stop();

    const std::string& Host() const { return m_host; }
    int ControlPort() const { return kControlPort; }
    int BalancerPort() const { return kBalancerPort; }
    // "http://HOST:PORT", the balancer address to give a live client.
    std::string AlbUrl() const { return "http://" + m_host + ":" + std::to_string(kBalancerPort); }
    // "rtmp://HOST/app".
    std::string RtmpUrl(const std::string& app) const { return "rtmp://" + m_host + "/" + app; }
    // The fake's own output (its faults and tracebacks).
    std::string Output() const;

    // One control request (a JSON object, no newline); the reply, invalid when the fake is gone.
    CJsonValue Control(const std::string& json);
    // {"cmd":"set", knobs...}: `knobs` is the inside of the object, e.g. "\"chunk_size\": 1".
    bool Set(const std::string& knobs);
    // Events matching `match` (a JSON object), from sequence number `since` on.
    std::vector<CJsonValue> Events(const std::string& match = "{}", long since = 0);
    // Waits for `count` events matching `match`; returns what matched (fewer on time-out).
    std::vector<CJsonValue> Wait(const std::string& match, size_t count = 1,
                                 unsigned timeoutMs = 5000, long since = 0);
    // {"cmd":"send", "conn": conn, "messages": messagesJson}.
    bool Send(const std::string& messagesJson, const std::string& conn = "\"last\"");
    // The sequence number the next event will get (for `since`).
    long NextSeq();

private:
    static constexpr int kControlPort = 1940;
    static constexpr int kBalancerPort = 8090;

    CPeerProcess m_proc;
    std::string m_host;
    std::string m_dir;
    int m_fd = -1;
    std::string m_pending;
    std::string m_why;  // why the last Start failed
};

// nginx with the RTMP module on HOST:1935, one "live on" application per entry of `apps`
// ("conf1" when empty; "conf1 play_restart on;" adds directives), at the given outgoing chunk
// size. `httpServer` (optional) is the body
// of an http server block that listens on HOST:80 ("listen" is added).
class CNginxRtmp {
public:
    CNginxRtmp() = default;
    ~CNginxRtmp();
    CNginxRtmp(const CNginxRtmp&) = delete;
    CNginxRtmp& operator=(const CNginxRtmp&) = delete;

    bool Start(const std::string& host = "", int chunkSize = 4096,
               const std::vector<std::string>& apps = {}, const std::string& httpServer = "");
    // Stops nginx; Restart() starts it again on the same host and configuration.
    void Stop();
    bool Restart();

    const std::string& Host() const { return m_host; }
    const std::string& Dir() const { return m_dir; }
    std::string RtmpUrl(const std::string& app) const { return "rtmp://" + m_host + "/" + app; }
    // Waits until nginx's error log (level info) holds `text`, e.g. "play: name='1.flv'".
    bool WaitForLog(const std::string& text, unsigned timeoutMs = 5000) const;

private:
    bool Launch();

    CPeerProcess m_proc;
    std::string m_host;
    std::string m_dir;
};

// nginx serving a folder on HOST:PORT as the connect server of the HTTP-FLV live player does:
// segments under the stream path ("/live/{conf}/"), pages and "anno.xml" beside them. Files
// under "slow/" are sent at 16 KiB/s; a missing file is a 404.
class CLiveWeb {
public:
    CLiveWeb() = default;
    ~CLiveWeb();
    CLiveWeb(const CLiveWeb&) = delete;
    CLiveWeb& operator=(const CLiveWeb&) = delete;

    bool Start(const std::string& host, int port);
    void Stop();
    // "HOST:PORT", the connect server to give the player.
    std::string Server() const { return m_host + ":" + std::to_string(m_port); }
    // Requests for `uri` (path and query as sent) logged so far.
    size_t Requests(const std::string& uri) const;
    // The folder served at "/".
    std::string Root() const { return m_dir + "/www"; }

private:
    CPeerProcess m_proc;
    std::string m_host;
    std::string m_dir;
    int m_port = 0;
};

// ffmpeg publishing a file to an RTMP URL as stream `name` (kept whole, ".flv" included).
class CFfmpegPublisher {
public:
    CFfmpegPublisher() = default;
    ~CFfmpegPublisher() { Stop(); }
    CFfmpegPublisher(const CFfmpegPublisher&) = delete;
    CFfmpegPublisher& operator=(const CFfmpegPublisher&) = delete;

    // `-re -i file -c copy [extra] -f flv -rtmp_playpath name url`; `extra` is a list of further
    // output arguments such as {"-output_ts_offset", "16780"}. `realTime` false drops -re.
    bool Start(const std::string& file, const std::string& url, const std::string& name = "1.flv",
               const std::vector<std::string>& extra = {}, bool realTime = true);
    // Waits for ffmpeg to finish; its exit status, -1 after the time-out (it is then stopped).
    int Wait(unsigned timeoutMs = 30000);
    void Stop();
    std::string Log() const;

private:
    CPeerProcess m_proc;
    std::string m_dir;
};

}  // namespace mxtest
