/*
 * Feeds raw responses to CHttpParserT in pieces and checks that the outcome does not depend on
 * where they are cut. CRun wraps each piece in a CDataPackage, hands it to Analyse and records the
 * result, the bytes left unread and, in part mode, the body so far. Fields land in the header
 * manager, the owner is told once when the message ends, and the mode flags are set before the
 * first piece. The last test builds its packages itself, with storage of their own, to see which
 * body bytes are shared instead of copied.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "net/http/parsehttpheader.h"
#include "support/fixtures.h"
#include "support/httppeers.h"

namespace {
// Supplies the one callback the parser makes on its owner. It counts calls instead of setting a
// flag, so that a second report for the same message shows.
struct COwner {
    int finished = 0;
    void OnResponseFinished() { ++finished; }
};
using CParser = CHttpParserT<CHttpResponseHeaderMgr, COwner>;

// Feeds `pieces` one after another; returns the last result and collects the body.
struct CRun {
    CHttpResponseHeaderMgr header;
    COwner owner;
    // Declared after header and owner because members are built in that order and the parser works
    // on both; they also outlive it on destruction.
    CParser parser{header, &owner};
    std::string body;
    std::string left;  // bytes of the last piece that were not consumed
    RvResult rv = RV_ERROR_PARTIAL_DATA;

    RvResult Feed(const std::string& piece) {
        // The package only borrows the bytes of the piece, often a temporary that is gone after
        // the call. What the parser holds between two calls must therefore be its own copy.
        CDataPackage pkg(static_cast<uint32_t>(piece.size()), piece.data(),
                         CDataPackage::DONT_DELETE, static_cast<uint32_t>(piece.size()));
        rv = parser.Analyse(pkg);
        left = pkg.FlattenPackage();
        // In part mode RV_OK means that content can be fetched now, not that the message is over.
        // GetContent hands out just the bytes not fetched yet, so they are appended.
        if (rv == RV_OK && parser.m_bPartCallback) {
            std::string part;
            parser.GetContent(part);
            body += part;
        }
        return rv;
    }
    std::string Body() {
        // Part mode has already moved the content out of the parser during Feed; otherwise the
        // parser still holds the whole body.
        if (parser.m_bPartCallback)
            return body;
        std::string b;
        parser.GetContent(b);
        return b;
    }
};

// Two chunks of 4 and 5 bytes that join to "abcdefghi". The extension after the second size and
// the trailer field must not show up in the body.
const char kChunked[] =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    "4\r\nabcd\r\n5;x=y\r\nefghi\r\n0\r\nX-Trailer: t\r\n\r\n";
}  // namespace

TEST(HttpParser, HeaderSplitsParseTheSame) {
    const std::string msg =
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Long-Name: some value\r\n\r\nabc";
    for (size_t a = 1; a < msg.size(); ++a) {
        // With b equal to a the message comes in two pieces, otherwise in three. b stays below the
        // size, so the last piece is never empty and is the one that completes the message.
        for (size_t b = a; b < msg.size(); b += 7) {
            CRun r;
            r.Feed(msg.substr(0, a));
            if (b > a)
                r.Feed(msg.substr(a, b - a));
            ASSERT_EQ(r.Feed(msg.substr(b)), RV_OK) << a << " " << b;
            EXPECT_EQ(r.Body(), "abc");
            EXPECT_EQ(r.header.GetStatus(), 200);
            EXPECT_EQ(r.owner.finished, 1);
        }
    }
}

TEST(HttpParser, ProtocolErrors) {
    // The chunked rows break the framing in turn: a size that is not hexadecimal, an empty size
    // line, chunk data not followed by CRLF, and a size too large to count. Each is refused at
    // once, without waiting for the rest of the message.
    const char* bad[] = {
        "HTTP/1.1 200 OK\nContent-Length: 0\r\n\r\n",  // bare line feed
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcdX",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\rX",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\n",
        "NOTHTTP\r\n\r\n",
    };
    for (const char* m : bad) {
        CRun r;
        EXPECT_EQ(r.Feed(m), RV_ERROR_FAILURE) << m;
    }
    // A header block past the cap is refused before it is held.
    CRun big;
    big.Feed("HTTP/1.1 200 OK\r\n");
    RvResult rv = RV_ERROR_PARTIAL_DATA;
    std::string filler(1000, 'a');
    // Each line adds 5 + 1000 + 2 = 1007 bytes, so the cap has to take effect within about 100 KB.
    // The loop stops at the first result other than partial.
    for (int i = 0; i < 100 && rv == RV_ERROR_PARTIAL_DATA; ++i)
        rv = big.Feed("X-F: " + filler + "\r\n");
    EXPECT_EQ(rv, RV_ERROR_FAILURE);
    CRun longLine;
    // No line ever ends here, so the cap must also count the bytes of an unfinished line.
    for (int i = 0; i < 100 && longLine.rv != RV_ERROR_FAILURE; ++i) longLine.Feed(filler);
    EXPECT_EQ(longLine.rv, RV_ERROR_FAILURE);
}

TEST(HttpParser, BodyModes) {
    {  // counted body over two pieces, whole and piece by piece
        CRun whole;
        EXPECT_EQ(whole.Feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123"),
                  RV_ERROR_PARTIAL_DATA);
        EXPECT_EQ(whole.Feed("456789"), RV_OK);
        EXPECT_EQ(whole.Body(), "0123456789");
        CRun part;
        part.parser.m_bPartCallback = true;
        // The same four bytes that gave a partial result above give RV_OK here, so in this mode
        // the end of the message has to be read from IsFinished.
        EXPECT_EQ(part.Feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123"), RV_OK);
        EXPECT_EQ(part.body, "0123");
        EXPECT_EQ(part.Feed("456789"), RV_OK);
        EXPECT_EQ(part.body, "0123456789");
        EXPECT_TRUE(part.parser.IsFinished());
    }
    {  // surplus stays in the package for the next message
        CRun r;
        EXPECT_EQ(r.Feed("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcHTTP/1.1 204"), RV_OK);
        EXPECT_EQ(r.Body(), "abc");
        // Exactly three bytes are taken as the body; the start of the next response is neither
        // consumed nor lost.
        EXPECT_EQ(r.left, "HTTP/1.1 204");
    }
    {  // 204 with a length and 1xx end at the header
        CRun r;
        EXPECT_EQ(r.Feed("HTTP/1.1 204 No Content\r\nContent-Length: 100\r\n\r\nNEXT"), RV_OK);
        EXPECT_EQ(r.Body(), "");
        EXPECT_EQ(r.left, "NEXT");
        CRun u;
        EXPECT_EQ(u.Feed("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x00"),
                  RV_OK);
        EXPECT_EQ(u.left, "\x81\x00");
    }
    {  // no length, no chunked: the body runs until the close
        CRun r;
        // Without a length the parser cannot know the end: it stays partial however much arrives,
        // and only OnConnectionClosed completes the message and tells the owner.
        EXPECT_EQ(r.Feed("HTTP/1.1 200 OK\r\n\r\nfirst "), RV_ERROR_PARTIAL_DATA);
        EXPECT_EQ(r.Feed("second"), RV_ERROR_PARTIAL_DATA);
        EXPECT_EQ(r.owner.finished, 0);
        EXPECT_TRUE(r.parser.OnConnectionClosed());
        EXPECT_EQ(r.owner.finished, 1);
        EXPECT_EQ(r.Body(), "first second");
        // ... unless the answer is to HEAD or a 2xx to CONNECT.
        CRun head;
        // Nothing in the answer itself shows that it belongs to a HEAD request. Without the flag
        // the parser would wait for the 99 bytes.
        head.parser.m_bNoBody = true;
        EXPECT_EQ(head.Feed("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"), RV_OK);
        CRun tunnel;
        // After a 2xx the bytes behind the header belong to the tunnel, so they stay in the
        // package. The 407 further down has the same flag but keeps its body, which runs until the
        // close.
        tunnel.parser.m_bTunnel = true;
        EXPECT_EQ(tunnel.Feed("HTTP/1.1 200 Connection established\r\n\r\n\x05"), RV_OK);
        EXPECT_EQ(tunnel.left, "\x05");
        CRun refused;
        refused.parser.m_bTunnel = true;
        EXPECT_EQ(refused.Feed("HTTP/1.1 407 Auth\r\n\r\nbody"), RV_ERROR_PARTIAL_DATA);
    }
    {  // chunked, every split, trailers, and what follows the final line
        const std::string msg = std::string(kChunked) + "NEXT";
        for (size_t a = 0; a < msg.size(); ++a) {
            CRun r;
            if (a)
                r.Feed(msg.substr(0, a));
            ASSERT_EQ(r.Feed(msg.substr(a)), RV_OK) << a;
            EXPECT_EQ(r.Body(), "abcdefghi") << a;
            // Up to this cut the last piece still holds all of "NEXT"; sizeof counts the closing
            // NUL, hence the minus one. One byte later the first piece has already ended with the
            // "N", and just "EXT" is left.
            if (a <= sizeof(kChunked) - 1) {
                EXPECT_EQ(r.left, "NEXT") << a;
            }
            EXPECT_EQ(r.parser.GetChunkState(), CHttpChunkedDataDecoder::STATE_FINISHED);
            // For the late cuts the message was complete before the last Feed, which must neither
            // report it again nor change the body.
            EXPECT_EQ(r.owner.finished, 1);
        }
        CRun gz;
        EXPECT_EQ(gz.Feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n4\r\n"),
                  RV_ERROR_PARTIAL_DATA);
        // With gzip in the list the chunk lines are not decoded: "4\r\n" already counts as body,
        // and the body runs until the close.
        EXPECT_EQ(gz.parser.GetBodyMode(), CParser::BODY_UNTIL_CLOSE);
    }
    {  // chunk data streams into the body before the chunk is complete
        CRun r;
        r.parser.m_bPartCallback = true;
        // The size is hexadecimal: 100000 announces 1048576 bytes, of which the next piece brings
        // 1000.
        r.Feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n");
        r.Feed(std::string(1000, 'z'));
        EXPECT_EQ(r.body.size(), 1000u);
    }
}

// A chunked response captured from nginx parses to the file it serves, fed one byte at a time
// and split in two at every byte.
TEST(HttpParser, CapturedNginxChunkedResponse) {
    const std::string body = mxtest::MakeFixture(
        "http_chunk_body.txt", "seq 1 300 | sed 's/$/ line of the chunked fixture/' > \"$OUT\"");
    ASSERT_FALSE(body.empty());
    // The capture command takes the path of the body file, so that fixture has to exist first.
    const std::string capture =
        mxtest::MakeFixture("http_nginx_chunked.bin", mxtest::NginxCaptureCommand(body));
    ASSERT_FALSE(capture.empty());
    std::ifstream bf(body, std::ios::binary), cf(capture, std::ios::binary);
    std::stringstream bs, cs;
    bs << bf.rdbuf();
    cs << cf.rdbuf();
    const std::string expect = bs.str(), raw = cs.str();
    // Makes sure that the capture really is chunked; with a counted body the test would pass
    // without touching the chunk decoder.
    ASSERT_NE(raw.find("Transfer-Encoding: chunked"), std::string::npos);
    ASSERT_GT(raw.size(), expect.size());

    CRun bytes;
    for (char c : raw) bytes.Feed(std::string(1, c));
    ASSERT_EQ(bytes.rv, RV_OK);
    EXPECT_EQ(bytes.Body(), expect);

    for (size_t a = 1; a < raw.size(); ++a) {
        CRun r;
        r.parser.m_bPartCallback = true;
        r.Feed(raw.substr(0, a));
        ASSERT_EQ(r.Feed(raw.substr(a)), RV_OK) << a;
        // In part mode RV_OK alone would also come from an incomplete body, so the end is checked
        // separately.
        ASSERT_TRUE(r.parser.IsFinished()) << a;
        ASSERT_EQ(r.body, expect) << a;
    }
}

// Received pieces with storage of their own (as the thread proxy hands them over): a long body
// run shares the storage, a short one is copied, and the next message's bytes stay unread; the
// same for a counted and a chunked body (chunk lines are never part of a shared run).
TEST(HttpParser, BodyFromStoredPieces) {
    // The length is 20000 + 5 + 20000, matching the three chunks below; 4e20 is 20000 in
    // hexadecimal, written once in each case. The running alphabet makes lost or misplaced bytes
    // visible.
    std::string body(40005, 'x');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    const std::string counted = "HTTP/1.1 200 OK\r\nContent-Length: 40005\r\n\r\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string wires[][2] = {
        {counted, counted + body},
        {chunked, chunked + "4e20\r\n" + body.substr(0, 20000) + "\r\n5;ext=1\r\n" +
                      body.substr(20000, 5) + "\r\n4E20\r\n" + body.substr(20005) +
                      "\r\n0\r\n\r\n"},
    };
    for (const auto& w : wires) {
        const std::string& head = w[0];
        const std::string wire = w[1] + "HTTP/1.1 204";
        // The cuts fall inside the header, early and deep in the body, and one byte apart. In the
        // chunked wire the last pair isolates part of a size line: 6 bytes of size line, 20000 of
        // data and 2 of CRLF make 20008, so the middle piece is "5;e".
        const size_t cuts[][2] = {{head.size() + 3, head.size() + 20000},
                                  {10, head.size() + 30000},
                                  {100, 101},
                                  {head.size() + 20008, head.size() + 20011}};
        for (bool part : {false, true}) {
            for (const auto& cut : cuts) {
                CHttpResponseHeaderMgr header;
                COwner owner;
                CParser parser(header, &owner);
                parser.m_bPartCallback = part;
                std::string got, left;
                size_t from = 0;
                int shared = 0;  // pieces whose bytes lie in the received storage
                for (size_t to : {cut[0], cut[1], wire.size()}) {
                    const uint32_t n = static_cast<uint32_t>(to - from);
                    // With no buffer passed in, the package has storage of its own, which Write
                    // fills. That is what lets the parser keep a share of it.
                    CDataPackage* pkg = new CDataPackage(n, nullptr, CDataPackage::DUPLICATED);
                    ASSERT_EQ(pkg->Write(wire.data() + from, n), RV_OK);
                    // Taken before Analyse, which moves the read position forward; afterwards it
                    // would no longer mark the start of the storage.
                    const char* storage = pkg->GetTopLevelReadPtr();
                    RvResult rv = parser.Analyse(*pkg);
                    if (rv == RV_OK && part) {
                        CDataPackage* piece = nullptr;
                        ASSERT_EQ(parser.GetContent(piece), RV_OK);
                        // The content can be a chain of blocks, some shared and some copied, so
                        // each one is tested against the range of the received storage.
                        for (CDataPackage* b = piece; b; b = b->GetNext()) {
                            const char* at = b->GetTopLevelReadPtr();
                            shared += at >= storage && at < storage + n;
                        }
                        // A piece may bring no body bytes, in which case there is no chain to read
                        // or release. A chain that is handed out has to be destroyed here.
                        if (piece) {
                            got += piece->FlattenPackage();
                            piece->DestroyPackage();
                        }
                    }
                    left = pkg->FlattenPackage();
                    pkg->DestroyPackage();  // what the parser kept must outlive the piece
                    from = to;
                }
                ASSERT_TRUE(parser.IsFinished());
                if (!part) {
                    CDataPackage* whole = nullptr;
                    ASSERT_EQ(parser.GetContent(whole), RV_OK);
                    ASSERT_TRUE(whole);
                    got = whole->FlattenPackage();
                    whole->DestroyPackage();
                    // The length is still reported in full after the content has been handed out.
                    EXPECT_EQ(parser.GetBodyLength(), body.size());
                } else {
                    // Each set of cuts leaves at least one long run of body bytes, so zero here
                    // would mean that all of them were copied.
                    EXPECT_GT(shared, 0) << head << cut[0];
                }
                EXPECT_EQ(got, body) << head << part << " " << cut[0];
                EXPECT_EQ(left, "HTTP/1.1 204");
                EXPECT_EQ(owner.finished, 1);
            }
        }
    }
}
