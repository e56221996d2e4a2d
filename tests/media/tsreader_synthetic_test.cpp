/*
 * Feeds CTSReader small transport streams assembled byte by byte, for cases that are hard to get
 * from a real muxer: missing or cut timestamps, unbounded PES packets and a long PMT. CTsWriter
 * collects the packets, with Tables() called before Pes() so that the reader knows the streams,
 * and ReadCalls() records the result and timestamps of each read call. The tests therefore see not
 * only which units come out but in which call.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "media/tsreader.h"

namespace {

// A small transport stream written by hand: PAT, PMT and PES packets.
class CTsWriter {
public:
    // Writes one 188-byte packet. A payload over 184 bytes would be cut, so the callers split
    // theirs first.
    void Packet(int pid, bool start, const std::string& payload) {
        std::string p(188, '\xFF');
        p[0] = 0x47;
        p[1] = char((start ? 0x40 : 0) | (pid >> 8));
        p[2] = char(pid & 0xFF);
        // The continuity counter runs separately for each PID and wraps after 15.
        int& cc = m_cc[pid];
        const size_t room = 184;
        if (payload.size() >= room) {
            p[3] = char(0x10 | (cc & 0x0F));
            p.replace(4, room, payload.substr(0, room));
        } else {
            // Stuffing in an adaptation field puts the payload at the packet's end.
            const size_t af = room - payload.size() - 1;
            p[3] = char(0x30 | (cc & 0x0F));
            // For 20 payload bytes af is 163: the length byte, 163 bytes of field, then the
            // payload from offset 168. For 183 bytes af is 0 and the field is its length byte
            // alone.
            p[4] = char(af);
            if (af)
                p[5] = 0;
            p.replace(188 - payload.size(), payload.size(), payload);
        }
        cc = (cc + 1) & 0x0F;
        m_out += p;
    }
    void Section(int pid, std::string section) {
        const uint32_t crc = CTSUtil::CRC(
            0xFFFFFFFF, reinterpret_cast<const uint8_t*>(section.data()), uint32_t(section.size()));
        for (int i = 0; i < 4; ++i)
            section += char(crc >> (8 * i));  // the stored form is byte-swapped
        const std::string payload = std::string(1, '\0') + section;  // pointer field 0
        for (size_t off = 0; off < payload.size(); off += 184)
            Packet(pid, off == 0, payload.substr(off, 184));
    }
    void Tables(const std::vector<std::pair<uint8_t, int>>& streams) {
        // Names program 1 with its PMT on PID 0x1000. The explicit length 12 is needed because the
        // literal contains zero bytes.
        Section(0, std::string("\x00\xB0\x0D\x00\x01\xC1\x00\x00\x00\x01\xF0\x00", 12));
        std::string pmt("\x02\xB0\x00\x00\x01\xC1\x00\x00\xE1\x00\xF0\x00", 12);
        for (const auto& s : streams) {
            pmt += char(s.first);
            pmt += char(0xE0 | (s.second >> 8));
            pmt += char(s.second & 0xFF);
            pmt += std::string("\xF0\x00", 2);
        }
        // The length leaves out the first 3 bytes and counts the 4 of the CRC still to come: one
        // stream gives 17 - 3 + 4 = 18. It is patched in before Section() computes the CRC over
        // it.
        const size_t len = pmt.size() - 3 + 4;
        pmt[1] = char(0xB0 | (len >> 8));
        pmt[2] = char(len & 0xFF);
        Section(0x1000, pmt);
    }
    // A PES: flags byte 7, header data length, header data, payload; length 0 = unbounded.
    void Pes(int pid, uint8_t flags, const std::string& header, const std::string& payload,
             bool declared) {
        std::string pes("\x00\x00\x01\xC0", 4);
        const size_t len = declared ? 3 + header.size() + payload.size() : 0;
        pes += char(len >> 8);
        pes += char(len & 0xFF);
        pes += '\x80';
        pes += char(flags);
        // The true size, whatever the flags promise, which lets a test announce a PTS that is not
        // there.
        pes += char(header.size());
        pes += header + payload;
        for (size_t off = 0; off < pes.size(); off += 184)
            Packet(pid, off == 0, pes.substr(off, 184));
    }
    const std::string& Bytes() const { return m_out; }

private:
    std::string m_out;
    int m_cc[8192] = {};
};

std::string Pts(int64_t pts, uint8_t marker = 0x21) {
    std::string b(5, '\0');
    // Spreads 33 bits over five bytes as 3, 15 and 15, each group closed by a marker bit. 900
    // becomes 0x21 0x00 0x01 0x07 0x09, where 7 * 128 + 4 is 900 again.
    b[0] = char(marker | ((pts >> 29) & 0x0E));
    b[1] = char(pts >> 22);
    b[2] = char(((pts >> 14) & 0xFE) | 1);
    b[3] = char(pts >> 7);
    b[4] = char(((pts << 1) & 0xFE) | 1);
    return b;
}

struct Call {
    int rv;
    std::vector<int64_t> times;
};

std::vector<Call> ReadCalls(const std::string& bytes) {
    CTSReader reader;
    EXPECT_EQ(RV_OK, reader.Init(bytes, 1, 1));
    std::vector<Call> calls;
    // Bounded, so a reader that never reports an end fails the test instead of hanging it.
    for (int i = 0; i < 50; ++i) {
        std::list<CSmartPointer<CTsTag>> units;
        Call c{reader.mpegts_read_packet(units), {}};
        for (const auto& u : units) c.times.push_back(u->m_timestamp);
        calls.push_back(c);
        if (c.rv != 0)
            break;
    }
    return calls;
}

TEST(TsReaderSynthetic, TimestampsAndUnitBoundaries) {
    const std::string adts("\xFF\xF1\x50\x80\x01\x7F\xFC\x21\x22", 9);
    struct Case {
        const char* name;
        uint8_t flags;
        std::string header;
        int64_t want;
    };
    // With both stamps present the PTS is wanted, not the DTS. When the header is shorter than its
    // flags claim, payload bytes must not be taken for a timestamp.
    const Case cases[] = {
        {"PTS", 0x80, Pts(900000), 900000},
        {"PTS and DTS", 0xC0, Pts(1800, 0x31) + Pts(900, 0x11), 1800},
        {"no PTS", 0x00, "", kTsNoTimeStamp},
        {"PTS flag without the bytes", 0x80, "", kTsNoTimeStamp},
        {"PTS and DTS flags, PTS bytes only", 0xC0, Pts(3600, 0x31), 3600},
    };
    for (const Case& c : cases) {
        CTsWriter w;
        w.Tables({{0x0F, 0x101}});
        w.Pes(0x101, c.flags, c.header, adts, true);
        // A well-formed second PES shows that the odd header before it did not upset the reader.
        w.Pes(0x101, 0x80, Pts(9000), adts, true);
        const std::vector<Call> calls = ReadCalls(w.Bytes());
        // A PES with a declared length is given out as soon as it is complete.
        ASSERT_EQ(3u, calls.size()) << c.name;
        ASSERT_EQ(1u, calls[0].times.size()) << c.name;
        EXPECT_EQ(c.want, calls[0].times[0]) << c.name;
        EXPECT_EQ(std::vector<int64_t>{9000}, calls[1].times) << c.name;
        EXPECT_EQ(CTSReader::kEnd, calls[2].rv) << c.name;
    }
}

TEST(TsReaderSynthetic, EndOfInputDeliversEachCollectingStream) {
    const std::string adts("\xFF\xF1\x50\x80\x01\x7F\xFC\x21\x22", 9);
    CTsWriter w;
    std::vector<std::pair<uint8_t, int>> streams = {{0x0F, 0x101}, {0x0F, 0x102}};
    for (int pid = 0x200; pid < 0x200 + 70; ++pid)
        streams.push_back({0x06, pid});  // more than 64 PIDs
    w.Tables(streams);
    // Without a declared length and with no later PES on the PID, only the end of input completes
    // these units. They come one per call, and kEnd follows in a call of its own.
    w.Pes(0x101, 0x80, Pts(100), adts, false);
    w.Pes(0x102, 0x80, Pts(200), adts, false);
    const std::vector<Call> calls = ReadCalls(w.Bytes());
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(0, calls[0].rv);
    EXPECT_EQ(std::vector<int64_t>{100}, calls[0].times);
    EXPECT_EQ(0, calls[1].rv);
    EXPECT_EQ(std::vector<int64_t>{200}, calls[1].times);
    EXPECT_EQ(CTSReader::kEnd, calls[2].rv);
}

}  // namespace
