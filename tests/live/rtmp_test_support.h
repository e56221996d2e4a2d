// Helpers of the RTMP tests: hex fixtures, a recording chunk-reader sink and a transport that
// captures what the writer sends. Used from the test's own thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "live/rtmp/rtmpchunkstream.h"
#include "live/rtmp/rtmppdu.h"
#include "media/flashstream.h"
#include "net/transport/netinterface.h"

namespace rtmptest {

// "03 00 0a" -> bytes; spaces ignored.
inline std::string Hex(const std::string& text) {
    std::string out;
    // Holds the high digit until its partner comes, or -1 when none is waiting. For "0a" it holds
    // 0, then 0 << 4 | 10 gives the byte 10.
    int nibble = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        // Anything that is not a hex digit is skipped, not only spaces, and a skip between two
        // digits does not part them.
        if (v < 0)
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out += char(nibble << 4 | v);
            nibble = -1;
        }
    }
    // A last digit without a partner is not written: "03 0" gives one byte.
    return out;
}

inline std::string ToHex(const std::string& bytes) {
    std::string out;
    char b[4];
    // The unsigned type matters: a negative char would be widened, and 0xff would print as a run
    // of f's instead of two digits.
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// A body encoded into bytes.
inline std::string EncodePdu(CRtmpPduBase& pdu) {
    // The result's length comes from what Encode wrote, not from GetLength(), so a test can
    // compare the two.
    CDataPackage body(pdu.GetLength() + 1, nullptr, 0, 0);
    CFlashStream stream(body, 0);
    // A failure comes back as text, so comparing it with the expected bytes fails instead of
    // passing unnoticed.
    if (RV_FAILED(pdu.Encode(stream)))
        return "<encode failed>";
    return body.FlattenPackage();
}

// Every message the reader hands over, as one line each.
struct CReaderLog : public IRtmpChunkReaderSink {
    std::vector<std::string> m_lines;
    CRtmpChunkReader* m_reader = nullptr;  // set: Set Chunk Size is applied as the session does

    RvResult OnRtmpMedia(const CRtmpHeader& h, CDataPackage& body) override {
        // At most 64 hex digits, the first 32 bytes, are kept. A 200-byte message shows 32 bytes
        // and n=200, so differences further in do not show.
        m_lines.push_back(Line(h) + " body=" + ToHex(body.FlattenPackage()).substr(0, 64) +
                          " n=" + std::to_string(body.GetPackageLength()));
        return RV_OK;
    }
    RvResult OnRtmpPdu(const CRtmpHeader& h, CRtmpPduBase& pdu) override {
        // The sink receives a decoded object, so its bytes are made by encoding it again.
        std::string line = Line(h) + " pdu=" + ToHex(EncodePdu(pdu));
        // Applied inside the callback because the following chunks may be in the same input. After
        // a change to 64, a 150-byte message has to be read as 64 + 64 + 22.
        if (pdu.GetType() == RTMP_OBJECT_CHUNK_SIZE && m_reader)
            m_reader->SetRecvChunkSize(static_cast<CRtmpChunkSize&>(pdu).m_value);
        m_lines.push_back(line);
        return RV_OK;
    }
    // Tests match these lines by prefix or as a whole, so the order and spelling of the fields
    // matter. In formats 1 to 3, ts is the delta carried by the header, not a running time.
    static std::string Line(const CRtmpHeader& h) {
        return "csid=" + std::to_string(h.m_nChannelID) +
               " fmt=" + std::to_string(h.GetHeaderType()) +
               " type=" + std::to_string(h.GetObjectType()) +
               " ts=" + std::to_string(h.GetTimestamp()) +
               " len=" + std::to_string(h.GetBodySize()) +
               " stream=" + std::to_string(h.GetStreamId());
    }
};

// Takes what is sent; refuses (10013) while m_full, after taking m_takeWhenFull bytes.
struct CCaptureTransport : public ITransport {
    std::string m_sent;
    std::vector<size_t> m_blocks;  // sizes of the SendData calls that took everything
    bool m_full = false;
    // A budget that refused calls use up, not an amount granted to each call.
    uint32_t m_takeWhenFull = 0;
    ITransportSink* m_sink = nullptr;

    // The count is fixed and nothing is ever deleted here; the object belongs to whoever declared
    // it, and has to outlive its users.
    uint32_t AddReference() override { return 1; }
    uint32_t ReleaseReference() override { return 1; }
    RvResult OpenWithSink(ITransportSink* sink) override {
        m_sink = sink;
        return RV_OK;
    }
    ITransportSink* GetSink() const override { return m_sink; }
    RvResult SendData(CDataPackage& data) override {
        if (m_full) {
            // With a budget of 5 and a 20-byte package, 5 bytes are captured, 15 stay in the
            // package and the budget falls to 0, so the next refused call takes nothing.
            uint32_t n = std::min(m_takeWhenFull, data.GetPackageLength());
            std::string part(n, '\0');
            data.Read(n ? &part[0] : nullptr, n);
            m_sent += part;
            m_takeWhenFull -= n;
            // The answer is the same whether some, none or all of the package was taken, and
            // m_blocks gets no entry.
            return RV_ERROR_PARTIAL_DATA;
        }
        std::string all = data.FlattenPackage();
        // Moves past the bytes just copied, so the caller finds the package used up.
        data.AdvancePackageReadPtr(uint32_t(all.size()));
        m_sent += all;
        m_blocks.push_back(all.size());
        return RV_OK;
    }
    RvResult SetOption(unsigned int, void*) override { return RV_OK; }
    RvResult GetOption(unsigned int, void*) override { return RV_ERROR_NOT_IMPLEMENTED; }
    RvResult Disconnect(int) override { return RV_OK; }
};

}  // namespace rtmptest

#include <functional>

#include "live/rtmp/ucrtmpclisession.h"

namespace rtmptest {

// Every session event as a line; media kept apart with its bytes and delta.
struct CSessionLog : public IUCRtmpCliSessionSink {
    struct CMedia {
        bool audio;
        // Time since the previous message of the same kind: the nginx test sums audio and video
        // apart and compares each sum with the file's times.
        uint32_t delta;
        std::string body;
    };
    std::vector<std::string> m_lines;
    std::vector<CMedia> m_media;
    // Results in order of arrival. Tests wait for a list to fill before reading its first entry,
    // and an empty m_stops means no stop was reported.
    std::vector<int> m_connects, m_plays, m_stops, m_publishes;
    std::vector<std::string> m_metaNames;
    std::string m_metaFields;  // the onMetaData array, "name=value;" in order
    std::function<void(const std::string&)> m_onEvent;  // after every line

    // The line is stored before the hook runs, so the hook finds it in m_lines. The typed lists
    // are filled before Add for the same reason.
    void Add(const std::string& line) {
        m_lines.push_back(line);
        if (m_onEvent)
            m_onEvent(line);
    }
    void OnConnect(int result) override {
        m_connects.push_back(result);
        Add("OnConnect " + std::to_string(result));
    }
    void OnPlay(int result) override {
        m_plays.push_back(result);
        Add("OnPlay " + std::to_string(result));
    }
    void OnPublish(int result, const std::string& details) override {
        m_publishes.push_back(result);
        Add("OnPublish " + std::to_string(result) + " " + details);
    }
    void OnRecvData(CDataPackage&, uint32_t) override { Add("OnRecvData"); }
    void OnRecvAVData(CDataPackage& data, uint8_t audio, uint32_t delta) override {
        // Media skips Add, so it neither makes a line nor calls m_onEvent; waiting for media means
        // watching m_media.
        m_media.push_back({audio != 0, delta, data.FlattenPackage()});
    }
    void OnStop(int reason) override {
        m_stops.push_back(reason);
        Add("OnStop " + std::to_string(reason));
    }
    void OnRecvInvoke(CRtmpInvoke&) override { Add("OnRecvInvoke"); }
    void OnMetaData(CRtmpNotify* notify, uint32_t ts) override;
    void OnEms(uint32_t sender, const std::string& xml, uint32_t tid, uint8_t group) override {
        Add("OnEms " + std::to_string(sender) + " " + xml + " " + std::to_string(tid) + " " +
            std::to_string(group));
    }
    void OnAnnotation(const std::string& xml, uint32_t ts) override {
        Add("OnAnnotation " + xml + " " + std::to_string(ts));
    }
    void OnQaResponse(const std::string& qid, const std::string& q, const std::string& qo,
                      const std::string& aid, const std::string& a, const std::string& ao,
                      uint32_t qt, uint32_t at, int64_t owner, uint8_t removed) override {
        // The bars keep empty strings visible as empty places, in parameter order.
        Add("OnQaResponse " + qid + "|" + q + "|" + qo + "|" + aid + "|" + a + "|" + ao + "|" +
            std::to_string(qt) + "|" + std::to_string(at) + "|" + std::to_string(owner) + "|" +
            std::to_string(removed));
    }
    void OnQaHistory(const std::string& xml) override { Add("OnQaHistory " + xml); }
    void OnResource(const std::string& xml) override { Add("OnResource " + xml); }
    void OnRoster(const std::string& xml) override { Add("OnRoster " + xml); }
    void OnDocSwitch(uint32_t doc, uint32_t page, const std::string& name) override {
        Add("OnDocSwitch " + std::to_string(doc) + " " + std::to_string(page) + " " + name);
    }
    void OnShowVideo(uint8_t show) override { Add("OnShowVideo " + std::to_string(show)); }
    void OnVote(const std::string& xml) override { Add("OnVote " + xml); }
    void OnBroadcastStatus(uint32_t status) override {
        Add("OnBroadcastStatus " + std::to_string(status));
    }
    void OnJoinResult(int result) override { Add("OnJoinResult " + std::to_string(result)); }
    void OnVideoSize(uint32_t w, uint32_t h) override {
        Add("OnVideoSize " + std::to_string(w) + " " + std::to_string(h));
    }
};

// Defined outside the class, so it needs inline for several test files to include this header and
// still link.
inline void CSessionLog::OnMetaData(CRtmpNotify* notify, uint32_t ts) {
    m_metaNames.push_back(notify->GetName());
    std::string line = "OnMetaData " + notify->GetName() + " " + std::to_string(ts);
    for (size_t i = 0; i < notify->GetParamNum(); ++i) {
        CAmfType* v = notify->GetParam(i);
        line += " ";
        // The type is tested before each cast because static_cast checks nothing. Values of other
        // kinds appear only as their type number in angle brackets.
        if (v->GetType() == AMF_NUMBER)
            line += std::to_string(static_cast<CAmfNumber*>(v)->GetValue());
        else if (v->GetType() == AMF_STRING || v->GetType() == AMF_LONG_STRING)
            line += static_cast<CAmfString*>(v)->GetString();
        else if (v->GetType() == AMF_BOOLEAN)
            line += static_cast<CAmfBoolean*>(v)->GetValue() ? "true" : "false";
        else
            line += "<" + std::to_string(v->GetType()) + ">";
    }
    // The fields come as an ECMA array (ffmpeg) or an object (nginx).
    const CAmfProperties* fields = nullptr;
    // The ECMA array has priority; the loop below looks for an object only without one, and stops
    // at the first it finds.
    if (notify->m_pArray)
        fields = &notify->m_pArray->GetProperties();
    for (size_t i = 0; !fields && i < notify->GetParamNum(); ++i) {
        if (notify->GetParam(i)->GetType() == AMF_OBJECT)
            fields = &static_cast<CAmfSimpleObject*>(notify->GetParam(i))->GetProperties();
    }
    // Other data messages leave m_metaFields alone, while a second onMetaData appends to what is
    // there.
    if (fields && notify->GetName() == "onMetaData") {
        for (CAmfSimpleKeyValue* p : *fields) {
            // Numbers lose their fraction, so 320.0 gives "width=320;". A null value or one of
            // another type, such as a boolean, leaves just the key, as in "stereo=;".
            m_metaFields += p->GetKey() + "=";
            CAmfType* v = p->GetValue();
            if (v && v->GetType() == AMF_NUMBER)
                m_metaFields += std::to_string(int64_t(static_cast<CAmfNumber*>(v)->GetValue()));
            else if (v && v->GetType() == AMF_STRING)
                m_metaFields += static_cast<CAmfString*>(v)->GetString();
            // The closing semicolon lets a search for "width=320;" reject 3200.
            m_metaFields += ";";
        }
    }
    // Comes last so that the hook already sees the collected fields.
    Add(line);
}

// The tags of an FLV file, read by hand (no code of the library under test).
struct CFlvTag {
    uint8_t type;
    uint32_t ts;
    std::string body;
};

// Returns the complete tags in file order, and an empty list when the input is too short or lacks
// the signature.
inline std::vector<CFlvTag> ReadFlvTags(const std::string& file) {
    std::vector<CFlvTag> tags;
    if (file.size() < 13 || file.compare(0, 3, "FLV") != 0)
        return tags;
    // Skips the 9-byte file header and the 4-byte size field that precedes the first tag.
    size_t pos = 13;
    // Going through uint8_t keeps a byte such as 0xFF at 255; a signed char would widen to
    // 0xFFFFFFFF and spoil the shifts below.
    auto u8 = [&](size_t at) { return uint32_t(uint8_t(file[at])); };
    while (pos + 11 <= file.size()) {
        const uint8_t type = uint8_t(u8(pos) & 0x1F);
        // Three bytes, high byte first: 00 01 2c is 300. It counts the body without the 11-byte
        // tag header.
        const uint32_t size = u8(pos + 1) << 16 | u8(pos + 2) << 8 | u8(pos + 3);
        // The fourth byte holds the top eight bits, not the lowest: 00 00 00 followed by 01 is
        // 16777216.
        const uint32_t ts = u8(pos + 4) << 16 | u8(pos + 5) << 8 | u8(pos + 6) | u8(pos + 7) << 24;
        // A tag whose body is cut off ends the reading, and the tags before it are kept.
        if (pos + 11 + size > file.size())
            break;
        tags.push_back({type, ts, file.substr(pos + 11, size)});
        // The last 4 bytes are the size field after each tag. If it is missing at the end of the
        // file, the tag has already been stored and the loop simply ends.
        pos += 11 + size + 4;
    }
    return tags;
}

}  // namespace rtmptest
