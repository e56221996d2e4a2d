// The RTMP wire layer against hand-written bytes: basic headers, chunking, extended
// timestamps, every body kind, and a received stream cut at every byte.
#include <gtest/gtest.h>

#include <memory>

#include "live/rtmp/rtmpchunkstream.h"
#include "live/rtmp/rtmpheader.h"
#include "live/rtmp/rtmppdu.h"
#include "rtmp_test_support.h"

using namespace rtmptest;

namespace {

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

RvResult Feed(CRtmpChunkReader& reader, const std::string& bytes) {
    return reader.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
}

std::vector<std::string> ReadAll(const std::string& bytes, RvResult* result = nullptr) {
    CReaderLog log;
    CRtmpChunkReader reader(&log);
    log.m_reader = &reader;
    RvResult rv = Feed(reader, bytes);
    if (result)
        *result = rv;
    return log.m_lines;
}

// What the writer sent for each message, through a capturing transport.
struct CWriterRig {
    CCaptureTransport transport;
    CRtmpChunkWriter writer;
    CWriterRig() { writer.SetTransport(&transport); }
    std::string Send(uint8_t type, const std::string& body, uint32_t csid, uint32_t ts,
                     uint32_t stream) {
        size_t before = transport.m_sent.size();
        EXPECT_EQ(RV_OK, writer.SendData(type, reinterpret_cast<const uint8_t*>(body.data()),
                                         uint32_t(body.size()), csid, ts, stream, false));
        return transport.m_sent.substr(before);
    }
};

}  // namespace

TEST(RtmpHeader, BasicHeaderForms) {
    struct {
        const char* bytes;
        uint32_t csid;
        HeaderType format;
        uint16_t used;
    } cases[] = {
        {"03", 3, RTMP_HEADER_FULL, 1},
        {"43", 3, RTMP_HEADER_NO_STREAM, 1},
        {"ff", 63, RTMP_HEADER_NONE_MORE, 1},
        {"00 05", 69, RTMP_HEADER_FULL, 2},
        {"80 ff", 319, RTMP_HEADER_TIME_ONLY, 2},
        {"01 05 01", 325, RTMP_HEADER_FULL, 3},
        {"c1 ff ff", 65599, RTMP_HEADER_NONE_MORE, 3},
    };
    for (const auto& c : cases) {
        std::string raw = Hex(c.bytes);
        CDataPackage pkg(uint32_t(raw.size()), raw.data(), CDataPackage::DONT_DELETE,
                         uint32_t(raw.size()));
        uint32_t csid = 0;
        HeaderType format = RTMP_HEADER_NONE;
        uint16_t used = 0;
        ASSERT_EQ(RV_OK, CRtmpHeader::GetChannelID(pkg, csid, format, used)) << c.bytes;
        EXPECT_EQ(c.csid, csid) << c.bytes;
        EXPECT_EQ(c.format, format) << c.bytes;
        EXPECT_EQ(c.used, used) << c.bytes;
        // The same header written again gives the same basic header.
        CRtmpHeader back(format, csid);
        CFlashStream out(16);
        ASSERT_EQ(RV_OK, back.Encode(out));
        EXPECT_EQ(raw, out.m_data->FlattenPackage().substr(0, raw.size())) << c.bytes;
        // Short input waits instead of reading past it.
        CDataPackage shortPkg(uint32_t(raw.size() - 1), raw.data(), CDataPackage::DONT_DELETE,
                              uint32_t(raw.size() - 1));
        EXPECT_NE(RV_OK, CRtmpHeader::GetChannelID(shortPkg, csid, format, used)) << c.bytes;
    }
}

TEST(RtmpReader, IdsTwoHundredFiftySixApartAreSeparateStreams) {
    // 200-byte messages on 69 and 325, their chunks interleaved.
    std::string s = Hex("00 05 000000 0000c8 08 01000000") + Repeat('a', 128) +
                    Hex("01 05 01 000000 0000c8 09 01000000") + Repeat('b', 128) + Hex("c0 05") +
                    Repeat('a', 72) + Hex("c1 05 01") + Repeat('b', 72);
    RvResult rv = RV_OK;
    auto lines = ReadAll(s, &rv);
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, rv);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(
        "csid=69 fmt=0 type=8 ts=0 len=200 stream=1 body=" + ToHex(Repeat('a', 32)) + " n=200",
        lines[0]);
    EXPECT_EQ(
        "csid=325 fmt=0 type=9 ts=0 len=200 stream=1 body=" + ToHex(Repeat('b', 32)) + " n=200",
        lines[1]);
}

TEST(RtmpReader, ThreeHundredBytesInChunksOf128Arrive) {
    std::string body = Repeat('x', 128) + Repeat('y', 128) + Repeat('z', 44);
    std::string s = Hex("04 000010 00012c 08 01000000") + body.substr(0, 128) + Hex("c4") +
                    body.substr(128, 128) + Hex("c4") + body.substr(256);
    CReaderLog log;
    CRtmpChunkReader reader(&log);
    // Whole but the last byte: nothing yet; the last byte completes it once.
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, Feed(reader, s.substr(0, s.size() - 1)));
    EXPECT_TRUE(log.m_lines.empty());
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, Feed(reader, s.substr(s.size() - 1)));
    ASSERT_EQ(1u, log.m_lines.size());
    EXPECT_NE(std::string::npos, log.m_lines[0].find("ts=16 len=300 stream=1"));
    EXPECT_NE(std::string::npos, log.m_lines[0].find(" n=300"));
    EXPECT_EQ(0u, reader.GetPendingBytes());
}

TEST(RtmpWriter, TwoHundredBytesOnStreamThree) {
    CWriterRig rig;
    std::string body = Repeat('p', 128) + Repeat('q', 72);
    std::string sent = rig.Send(RTMP_OBJECT_AUDIO, body, 3, 0, 1);
    EXPECT_EQ(ToHex(Hex("03 000000 0000c8 08 01000000") + body.substr(0, 128) + Hex("c3") +
                    body.substr(128)),
              ToHex(sent));
    EXPECT_EQ(1u, rig.transport.m_blocks.size());  // one block per message
}

TEST(RtmpWriter, FormatChosenFromTheLastHeaderOfTheStream) {
    struct {
        uint32_t csid, ts, len;
        uint8_t type;
        uint32_t stream;
        int format;
    } steps[] = {
        {6, 0, 10, 8, 1, 0},                         // first on the stream
        {6, 20, 10, 8, 1, 2},                        // only the delta changed
        {6, 20, 10, 8, 1, 3},                        // nothing changed
        {6, 20, 11, 8, 1, 1},                        // length changed
        {6, 20, 11, 9, 1, 1},                        // type changed
        {6, 20, 11, 9, 2, 0},                        // message stream changed
        {3, 0, 10, 20, 0, 0},                        // command stream: always format 0
        {3, 0, 10, 20, 0, 0}, {70, 5, 4, 18, 1, 0},  // two-byte id
        {70, 5, 4, 18, 1, 3},
    };
    CWriterRig rig;
    for (const auto& s : steps) {
        std::string sent = rig.Send(s.type, Repeat('m', s.len), s.csid, s.ts, s.stream);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(s.format, uint8_t(sent[0]) >> 6) << "csid " << s.csid << " ts " << s.ts;
    }
    // Two audio messages 20 ms apart, then one more at the same pace and length.
    CDataPackage audio(5, "AUDIO", CDataPackage::DONT_DELETE, 5);
    size_t mark = rig.transport.m_sent.size();
    ASSERT_EQ(RV_OK, rig.writer.SendAVData(audio, 1000, true, 1));
    ASSERT_EQ(RV_OK, rig.writer.SendAVData(audio, 1020, true, 1));
    ASSERT_EQ(RV_OK, rig.writer.SendAVData(audio, 1040, true, 1));
    EXPECT_EQ(ToHex(Hex("06 000000 000005 08 01000000") + "AUDIO" + Hex("86 000014") + "AUDIO" +
                    Hex("c6") + "AUDIO"),
              ToHex(rig.transport.m_sent.substr(mark)));
}

TEST(RtmpWire, ExtendedTimestampsInEveryFormat) {
    CWriterRig rig;
    const std::string body = Repeat('e', 128) + Repeat('f', 128) + Repeat('g', 44);
    // Format 0 past 24 bits: the field says 0xFFFFFF, and every continuation repeats the time.
    std::string stream = rig.Send(RTMP_OBJECT_VIDEO, body, 6, 0x01000000, 1);
    EXPECT_EQ(
        ToHex(Hex("06 ffffff 00012c 09 01000000 01000000") + body.substr(0, 128) +
              Hex("c6 01000000") + body.substr(128, 128) + Hex("c6 01000000") + body.substr(256)),
        ToHex(stream));
    // The same delta again: format 3 starting a message, its time after the basic header.
    std::string same = rig.Send(RTMP_OBJECT_VIDEO, body, 6, 0x01000000, 1);
    EXPECT_EQ(ToHex(Hex("c6 01000000") + body.substr(0, 128)), ToHex(same.substr(0, 133)));
    stream += same;
    // Format 2 at exactly 0xFFFFFF, format 1 far past it, then a small delta without extension.
    stream += rig.Send(RTMP_OBJECT_VIDEO, body, 6, 0xFFFFFF, 1);
    stream += rig.Send(RTMP_OBJECT_VIDEO, body.substr(0, 100), 6, 0xFEDCBA98, 1);
    std::string small = rig.Send(RTMP_OBJECT_VIDEO, body.substr(0, 100), 6, 40, 1);
    EXPECT_EQ(ToHex(Hex("86 000028")), ToHex(small.substr(0, 4)));
    stream += small;

    auto lines = ReadAll(stream);
    ASSERT_EQ(5u, lines.size());
    const char* expect[] = {
        "csid=6 fmt=0 type=9 ts=16777216 len=300 stream=1",
        "csid=6 fmt=3 type=9 ts=16777216 len=300 stream=1",
        "csid=6 fmt=2 type=9 ts=16777215 len=300 stream=1",
        "csid=6 fmt=1 type=9 ts=4275878552 len=100 stream=1",
        "csid=6 fmt=2 type=9 ts=40 len=100 stream=1",
    };
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(0u, lines[i].find(expect[i])) << lines[i];
    EXPECT_NE(std::string::npos, lines[0].find(" n=300"));
}

TEST(RtmpPdu, BodyKindsToBytesAndBack) {
    auto connectProps = std::make_unique<CAmfSimpleObject>(1, AMF_OBJECT);
    connectProps->SetString("app", "a");
    CAmfNull null;
    CRtmpInvoke connect("connect", 1, 1);
    connect.SetParams(connectProps.get());
    CRtmpInvoke create("createStream", 2, 0);
    create.SetParams(&null);
    auto meta = std::make_unique<CAmfECMAArray>(0);
    meta->Set("duration", 0.0);
    CRtmpNotify notify("onMetaData", 0);
    notify.SetParams(meta.get());
    CRtmpChunkSize chunk(4096);
    CRtmpByteRead bytesRead(5);
    CRtmpPing ping1(0, 1), ping2(3, 1, 100), ping3(6, 1, 2, 3);
    CRtmpServerBandwidth window(5000000);
    CRtmpClientBandwidth peer(5000000, 2);
    // reencode: the decoded body writes the same bytes again (nulls are dropped on decode, and
    // strings nested in objects lose their marker).
    struct {
        CRtmpPduBase* pdu;
        const char* hex;
        bool reencode = true;
    } cases[] = {
        {&chunk, "00001000"},
        {&bytesRead, "00000005"},
        {&ping1, "0000 00000001"},
        {&ping2, "0003 00000001 00000064"},
        {&ping3, "0006 00000001 00000002 00000003"},
        {&window, "004c4b40"},
        {&peer, "004c4b40 02"},
        {&connect, "02 0007 636f6e6e656374 00 3ff0000000000000 03 0003 617070 02 0001 61 000009",
         false},
        {&create, "00 02 000c 63726561746553747265616d 00 4000000000000000 05", false},
        {&notify,
         "02 000a 6f6e4d65746144617461 08 00000000 0008 6475726174696f6e 00 "
         "0000000000000000 000009"},
    };
    for (const auto& c : cases) {
        const std::string bytes = Hex(c.hex);
        EXPECT_EQ(ToHex(bytes), ToHex(EncodePdu(*c.pdu))) << int(c.pdu->GetType());
        EXPECT_EQ(bytes.size(), c.pdu->GetLength()) << int(c.pdu->GetType());
        CSmartPointer<CRtmpPduBase> back(NewRtmpPdu(c.pdu->GetType()));
        ASSERT_TRUE(back.Get());
        CDataPackage in(uint32_t(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                        uint32_t(bytes.size()));
        CFlashStream stream(in, 0);
        ASSERT_EQ(RV_OK, back->Decode(stream)) << int(c.pdu->GetType());
        EXPECT_TRUE(stream.Eof(1));
        if (c.reencode) {
            EXPECT_EQ(ToHex(bytes), ToHex(EncodePdu(*back.Get()))) << int(c.pdu->GetType());
        }
    }
}

TEST(RtmpPdu, DecodedCommandsAndDataMessages) {
    auto decode = [](CRtmpPduBase& pdu, const std::string& hex) {
        std::string bytes = Hex(hex);
        CDataPackage in(uint32_t(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                        uint32_t(bytes.size()));
        CFlashStream stream(in, 0);
        return pdu.Decode(stream);
    };
    // onStatus with a null command object: the information object is value 0.
    CRtmpInvoke status(1);
    ASSERT_EQ(RV_OK, decode(status,
                            "02 0008 6f6e537461747573 00 0000000000000000 05 03 "
                            "0004 636f6465 02 0003 616263 000009 06 02 0001 7a"));
    EXPECT_EQ("onStatus", status.GetName());
    ASSERT_EQ(2u, status.GetParamNum());
    EXPECT_EQ(AMF_OBJECT, status.GetParam(0)->GetType());
    CAmfType* code = status.GetValue("code");
    ASSERT_TRUE(code);
    EXPECT_EQ("abc", static_cast<CAmfString*>(code)->GetString());
    EXPECT_EQ("z", status.GetString(1));  // the undefined value took no place either

    // A data message: the first ECMA array is the metadata.
    CRtmpNotify meta;
    ASSERT_EQ(RV_OK, decode(meta,
                            "02 0001 6d 01 01 08 00000001 0001 77 00 4059000000000000 "
                            "000009 08 00000000 000009"));
    ASSERT_TRUE(meta.m_pArray);
    EXPECT_EQ(meta.GetParam(1), meta.m_pArray);
    EXPECT_EQ(100.0, static_cast<CAmfNumber*>(meta.m_pArray->GetValue("w"))->GetValue());

    struct {
        bool invoke;
        const char* hex;
        RvResult rv;
    } bad[] = {
        {true, "02 0001 61 02 0000", RV_ERROR_FAILURE},               // id is not a number
        {true, "02 0001 61 00 000000000000", RV_ERROR_WRONG_STATUS},  // id cut short
        {true, "02 0001 61 00 0000000000000000 0d", RV_ERROR_NOT_IMPLEMENTED},
        {false, "02 0001 61 11 0c 03", RV_ERROR_NOT_IMPLEMENTED},  // AMF3 only in commands
        {false, "02 00ff 61", RV_ERROR_WRONG_STATUS},              // name longer than the body
        {true, "", RV_ERROR_WRONG_STATUS},
    };
    for (const auto& b : bad) {
        std::unique_ptr<CRtmpPduBase> pdu(b.invoke ? static_cast<CRtmpPduBase*>(new CRtmpInvoke(1))
                                                   : new CRtmpNotify());
        EXPECT_EQ(b.rv, decode(*pdu, b.hex)) << b.hex;
    }
    // A value that fails is dropped and the next one still read.
    CRtmpInvoke partial(1);
    EXPECT_EQ(RV_OK, decode(partial, "02 0001 61 00 0000000000000000 02 0001 62 0b 0000"));
    ASSERT_EQ(1u, partial.GetParamNum());
    EXPECT_EQ("b", partial.GetString(0));
}

// Every way of splitting a stream in two, and byte by byte, gives the same messages.
TEST(RtmpReader, StreamCutAtEveryByteGivesTheSameMessages) {
    CWriterRig rig;
    CAmfNull null;
    CRtmpInvoke result("_result", 1, 1);
    auto info = std::make_unique<CAmfSimpleObject>(1, AMF_OBJECT);
    info->SetString("code", "NetConnection.Connect.Success");
    info->SetString("description", Repeat('d', 150));
    result.SetParams(&null);
    result.SetParams(info.get());
    ASSERT_EQ(RV_OK, rig.writer.SendPdu(result, 3, 0, 0));
    rig.Send(RTMP_OBJECT_AUDIO, Repeat('a', 300), 4, 0x01000005, 1);
    rig.Send(RTMP_OBJECT_AUDIO, Repeat('b', 300), 4, 0x01000005, 1);
    std::string s = rig.transport.m_sent;
    // Interleaved: video on 6 between the chunks of audio on 4.
    s += Hex("44 000014 0000c8 08") + Repeat('c', 128) + Hex("06 000000 000010 09 01000000") +
         Repeat('v', 16) + Hex("c4") + Repeat('c', 72);
    // Then the chunk size drops to 64 and a 150-byte message comes in three chunks.
    s += Hex("02 000000 000004 01 00000000 00000040") + Hex("46 000028 000096 08") +
         Repeat('s', 64) + Hex("c6") + Repeat('s', 64) + Hex("c6") + Repeat('s', 22);

    const auto whole = ReadAll(s);
    ASSERT_EQ(7u, whole.size());
    for (size_t k = 1; k < s.size(); ++k) {
        CReaderLog log;
        CRtmpChunkReader reader(&log);
        log.m_reader = &reader;
        ASSERT_EQ(RV_ERROR_PARTIAL_DATA, Feed(reader, s.substr(0, k)));
        ASSERT_EQ(RV_ERROR_PARTIAL_DATA, Feed(reader, s.substr(k)));
        ASSERT_EQ(whole, log.m_lines) << "cut at " << k;
    }
    CReaderLog log;
    CRtmpChunkReader reader(&log);
    log.m_reader = &reader;
    for (char c : s) Feed(reader, std::string(1, c));
    EXPECT_EQ(whole, log.m_lines);
}

TEST(RtmpReader, BrokenStreams) {
    RvResult rv = RV_OK;
    // Format 2 and 3 on a stream never seen: the chunk stream cannot go on.
    EXPECT_TRUE(ReadAll(Hex("84 000000"), &rv).empty());
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, rv);
    ReadAll(Hex("c5"), &rv);
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, rv);

    // A format-1 header shorter than what the stream already holds starts a new message.
    auto lines = ReadAll(Hex("04 000000 00012c 08 01000000") + Repeat('o', 128) +
                             Hex("44 000000 000032 08") + Repeat('n', 50),
                         &rv);
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, rv);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("len=50 stream=1 body=" + ToHex(Repeat('n', 32))));

    // Unknown message types are dropped; what follows still arrives.
    lines = ReadAll(Hex("02 000000 000004 02 00000000 00000003") +
                        Hex("02 000000 000004 07 00000000 00000003") +
                        Hex("02 000000 000004 03 00000000 00000009"),
                    &rv);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("type=3"));

    // A body that fails to decode is dropped too.
    lines = ReadAll(
        Hex("03 000000 000002 14 00000000 0200") + Hex("02 000000 000004 03 00000000 00000009"),
        &rv);
    EXPECT_EQ(1u, lines.size());
}

TEST(RtmpReader, ChunkSizesFromThePeer) {
    CReaderLog log;
    CRtmpChunkReader reader(&log);
    struct {
        uint32_t requested, applied, after;
    } cases[] = {
        {0, 0, 128}, {0x80000000u, 0, 128}, {0xFFFFFFFFu, 0, 128},
        {1, 1, 1},   {65536, 65536, 65536}, {0x01000000, 0xFFFFFF, 0xFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.applied, reader.SetRecvChunkSize(c.requested)) << c.requested;
        EXPECT_EQ(c.after, reader.GetRecvChunkSize()) << c.requested;
    }
    // At chunk size 1 a message arrives byte by byte, each byte its own chunk.
    reader.SetRecvChunkSize(1);
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA,
              Feed(reader, Hex("04 000000 000003 08 01000000 61 c4 62 c4 63")));
    ASSERT_EQ(1u, log.m_lines.size());
    EXPECT_NE(std::string::npos, log.m_lines[0].find("body=616263 n=3"));
}

TEST(RtmpReader, UnfinishedMessagesAreBounded) {
    CReaderLog log;
    CRtmpChunkReader reader(&log);
    reader.SetRecvChunkSize(8u << 20);
    const std::string part(8u << 20, 'u');
    RvResult rv = RV_ERROR_PARTIAL_DATA;
    uint32_t csid = 4;
    // Messages of 16 MB, each left after its first 8 MB chunk.
    for (; csid < 10 && rv == RV_ERROR_PARTIAL_DATA; ++csid) {
        std::string chunk = std::string(1, char(csid)) + Hex("000000 ffffff 08 01000000") + part;
        rv = Feed(reader, chunk);
    }
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, rv);
    EXPECT_EQ(8u, csid - 1);  // the fifth would pass 32 MiB
    EXPECT_LE(reader.GetPendingBytes(), kRtmpMaxPendingBytes);
    EXPECT_TRUE(log.m_lines.empty());
}

TEST(RtmpWriter, BacklogKeepsCommandsAndDropsMediaWithoutMovingTheHeaderState) {
    CWriterRig rig;
    CDataPackage audio(4, "AAAA", CDataPackage::DONT_DELETE, 4);
    ASSERT_EQ(RV_OK, rig.writer.SendAVData(audio, 100, true, 1));

    rig.transport.m_full = true;
    rig.transport.m_takeWhenFull = 5;  // part of the next block goes out
    CAmfNull null;
    CRtmpInvoke first("first", 0, 1);
    first.SetParams(&null);
    ASSERT_EQ(RV_OK, rig.writer.SendPdu(first, 3, 0, 0));
    EXPECT_TRUE(rig.writer.HasBacklog());
    // Media waits for nobody: refused, and the stream's header and clock stay as sent.
    CDataPackage longer(6, "BBBBBB", CDataPackage::DONT_DELETE, 6);
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, rig.writer.SendAVData(longer, 140, true, 1));
    CRtmpInvoke second("second", 0, 1);
    second.SetParams(&null);
    EXPECT_EQ(RV_OK, rig.writer.SendPdu(second, 3, 0, 0));

    rig.transport.m_full = false;
    EXPECT_EQ(RV_OK, rig.writer.OnSend());
    EXPECT_FALSE(rig.writer.HasBacklog());
    ASSERT_EQ(RV_OK, rig.writer.SendAVData(longer, 160, true, 1));

    auto lines = ReadAll(rig.transport.m_sent);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(0u, lines[0].find("csid=6 fmt=0 type=8 ts=0 len=4"));
    EXPECT_NE(std::string::npos, lines[1].find(ToHex("first")));
    EXPECT_NE(std::string::npos, lines[2].find(ToHex("second")));
    // Its header refers to the last one the peer saw; the delta runs from 100.
    EXPECT_EQ(0u, lines[3].find("csid=6 fmt=1 type=8 ts=60 len=6")) << lines[3];
}
