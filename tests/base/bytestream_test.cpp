/*
 * Checks how integers, raw bytes and length-prefixed strings pass through a byte stream into a
 * package and back, in both byte orders. Encoded and Decoded each cover one direction, so the
 * expected byte patterns are compared without relying on a round trip. The remaining stream tests
 * look at failure: a stream keeps its first error, reading and writing keep separate results, and
 * a string at or above the length limit is refused. The last two tests cover the growing buffer,
 * first by direct writes and then as the target of a stream.
 */
#include "base/buffer/bytestream.h"

#include <gtest/gtest.h>

#include <string>

#include "base/buffer/datapackage.h"
#include "base/buffer/ucautobuf.h"
#include "support/logcapture.h"

namespace {

using CLeStream = CByteStreamT<CDataPackage, CLittleEndianConvertor>;
using CBeStream = CByteStreamT<CDataPackage, CBigEndianConvertor>;

using mxtest::HasAssert;
using mxtest::Logged;

// The 16-byte package has room for the widest value used here, 8 bytes, so a failed write points
// to the stream and not to a lack of space.
template <class Stream, class T>
std::string Encoded(T value) {
    CDataPackage p(16);
    Stream os(p);
    os << value;
    EXPECT_TRUE(os.IsGood());
    return p.FlattenPackage();
}

// The package wraps the caller's bytes without owning them, so bytes must outlive the stream. A
// length of 0 afterwards shows that the read took exactly the size of T.
template <class Stream, class T>
T Decoded(const std::string& bytes) {
    CDataPackage p(uint32_t(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                   uint32_t(bytes.size()));
    Stream is(p);
    T value = 0;
    is >> value;
    EXPECT_TRUE(is.IsGood());
    EXPECT_EQ(p.GetPackageLength(), 0u);
    return value;
}

TEST(ByteStream, ByteOrders) {
    EXPECT_EQ(Encoded<CBeStream>(uint16_t(0x0102)), std::string("\x01\x02", 2));
    EXPECT_EQ(Encoded<CLeStream>(uint16_t(0x0102)), std::string("\x02\x01", 2));
    EXPECT_EQ(Encoded<CBeStream>(uint32_t(0x01020304)), "\x01\x02\x03\x04");
    EXPECT_EQ(Encoded<CLeStream>(int32_t(0x01020304)), "\x04\x03\x02\x01");
    EXPECT_EQ(Encoded<CBeStream>(uint8_t(0xAB)), "\xAB");
    EXPECT_EQ(Encoded<CBeStream>(int16_t(-2)), "\xFF\xFE");

    const std::string eight("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    EXPECT_EQ((Decoded<CBeStream, uint64_t>(eight)), 0x0102030405060708ull);
    EXPECT_EQ((Decoded<CLeStream, uint64_t>(eight)), 0x0807060504030201ull);
    EXPECT_EQ(Encoded<CBeStream>(uint64_t(0x0102030405060708ull)), eight);
    EXPECT_EQ((Decoded<CBeStream, uint32_t>("\x01\x02\x03\x04")), 0x01020304u);
    EXPECT_EQ((Decoded<CLeStream, int16_t>("\xFE\xFF")), -2);

    // Raw bytes pass unchanged in either order.
    CDataPackage p(8);
    CBeStream os(p);
    os.Write("abc", 3);
    char back[3];
    os.Read(back, 3);
    EXPECT_TRUE(os.IsGood());
    EXPECT_EQ(std::string(back, 3), "abc");
}

TEST(ByteStream, FirstFailureSticks) {
    // A 4-byte read from 3 bytes takes the 3 and fails; later reads leave the package alone.
    CDataPackage p(8, nullptr, 0, 0);
    p.Write("\x01\x02\x03", 3);
    CLeStream is(p);
    uint32_t value = 7;
    std::string log = Logged([&] { is >> value; });
    EXPECT_EQ(is.GetReadResult(), int32_t(RV_ERROR_PARTIAL_DATA));
    // The target keeps its old value although three bytes were consumed, so a caller can't judge
    // the read by the variable alone.
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(p.GetPackageLength(), 0u);
    EXPECT_NE(log.find("ERROR: CByteStreamT::Read, can't read. m_ResultRead=10013 this=0x"),
              std::string::npos)
        << log;
    EXPECT_TRUE(HasAssert(log, "FALSE")) << log;
    EXPECT_FALSE(is.IsGood());

    // There is now enough data for a one-byte read, yet it is refused: the stored result decides,
    // not what the package holds. The byte stays in the package.
    p.Write("\x09", 1);
    uint8_t byte = 0;
    log = Logged([&] { is >> byte; });
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(p.GetPackageLength(), 1u);
    EXPECT_NE(log.find("can't read. m_ResultRead=10013"), std::string::npos) << log;
    EXPECT_EQ(is.GetWriteResult(), 0);  // the write side is apart

    // A write into too little room writes what fits and sticks.
    CDataPackage small(3);
    CBeStream os(small);
    // The first write stores 3 of its 4 bytes. The second finds the stream already failed and adds
    // nothing, so the package ends as 01 02 03.
    log = Logged([&] {
        os << uint32_t(0x01020304);
        os << uint8_t(5);
    });
    EXPECT_EQ(os.GetWriteResult(), int32_t(RV_ERROR_PARTIAL_DATA));
    EXPECT_EQ(small.FlattenPackage(), "\x01\x02\x03");
    EXPECT_NE(log.find("ERROR: CByteStreamT::Write, can't write. m_ResultWrite=10013 this=0x"),
              std::string::npos)
        << log;
    // A short write is logged without an assertion, unlike the short read above.
    EXPECT_FALSE(HasAssert(log, "FALSE")) << log;
    EXPECT_FALSE(os.IsGood());
}

// A string is stored as a 16-bit length in the stream's byte order, followed by its bytes. The
// longest accepted length is 32766. The refused lengths include 65535, which would still fit the
// prefix, and 70000, which would not.
template <class Stream>
void CheckStrings(const char* order, bool bigEndian) {
    SCOPED_TRACE(order);
    struct Case {
        uint32_t length;
        bool wantGood;
    } cases[] = {{0, true},      {1, true},      {32766, true},
                 {32767, false}, {65535, false}, {70000, false}};
    const std::string text(70000, 'q');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // With 80000 bytes there is room for the longest text, so a refusal can come from the
        // length check alone.
        CDataPackage p(80000);
        Stream os(p);
        std::string log = Logged([&] { os.WriteString(text.data(), c.length); });
        EXPECT_EQ(os.IsGood(), c.wantGood);
        if (!c.wantGood) {
            EXPECT_EQ(os.GetWriteResult(), int32_t(RV_ERROR_UNEXPECTED));
            // The length is checked before the prefix goes out, so a refused string leaves no
            // stray two bytes behind.
            EXPECT_EQ(p.GetPackageLength(), 0u);
            EXPECT_TRUE(HasAssert(log, "len < STRING_LEN_MAX")) << log;
            EXPECT_NE(log.find("CByteStreamT::WriteString, too long, len=" +
                               std::to_string(c.length) + " this=0x"),
                      std::string::npos);
            continue;
        }
        ASSERT_EQ(p.GetPackageLength(), c.length + 2);
        unsigned char head[2];
        // Peek leaves the prefix unread, so the stream further down can still read the whole
        // string.
        p.Peek(head, 2);
        const uint32_t stored = bigEndian ? (head[0] << 8 | head[1]) : (head[1] << 8 | head[0]);
        EXPECT_EQ(stored, c.length);
        // Starting with text in the target shows that a stored length of 0 clears it.
        std::string back = "old";
        Stream is(p);
        is >> back;
        EXPECT_TRUE(is.IsGood());
        EXPECT_EQ(back, text.substr(0, c.length));
    }

    // A length read from the input at or above the limit fails the reader, which then stops.
    for (uint32_t length : {32767u, 40000u}) {
        SCOPED_TRACE(length);
        // The length is split by hand so the input doesn't depend on the writer under test: 40000
        // is 0x9C40, giving hi 0x9C and lo 0x40.
        const unsigned char hi = uint8_t(length >> 8), lo = uint8_t(length);
        unsigned char bytes[8] = {
            bigEndian ? hi : lo, bigEndian ? lo : hi, 'a', 'b', 'c', 'd', 'e', 'f'};
        CDataPackage p(8, bytes, CDataPackage::DONT_DELETE, 8);
        Stream is(p);
        std::string back = "kept";
        std::string log = Logged([&] { is >> back; });
        EXPECT_EQ(is.GetReadResult(), int32_t(RV_ERROR_UNEXPECTED));
        EXPECT_EQ(back, "kept");
        EXPECT_TRUE(HasAssert(log, "len < STRING_LEN_MAX")) << log;
        EXPECT_NE(log.find("CByteStreamT::operator>>CStringWrapper, too long, len=" +
                           std::to_string(length)),
                  std::string::npos);
        uint8_t byte = 0;
        log = Logged([&] { is >> byte; });
        // 8 bytes less the 2-byte prefix leaves 6. The later one-byte read took nothing.
        EXPECT_EQ(p.GetPackageLength(), 6u);
        EXPECT_NE(log.find("can't read. m_ResultRead=10006"), std::string::npos) << log;
    }
}

TEST(ByteStream, SixteenBitLengthStrings) {
    CheckStrings<CLeStream>("little-endian", false);
    CheckStrings<CBeStream>("big-endian", true);

    // Short input: the bytes there are taken and the read fails.
    CDataPackage p(4, "\x05\x00xy", CDataPackage::DONT_DELETE, 4);
    CLeStream is(p);
    std::string back;
    Logged([&] { is >> back; });
    EXPECT_EQ(is.GetReadResult(), int32_t(RV_ERROR_PARTIAL_DATA));
    // The prefix promises 5 bytes and 2 are there. Just those two are compared, which leaves the
    // rest of the string open.
    EXPECT_EQ(back.substr(0, 2), "xy");
}

TEST(UCAutoBuf, GrowthAndCopies) {
    CUCAutoBuf buf;
    EXPECT_EQ(buf.GetCapacity(), 1024u);
    // An empty buffer gives a null package, not an empty one, so callers have to check the result.
    EXPECT_EQ(buf.Change2Package(), nullptr);
    EXPECT_EQ(buf.Change2String(), "");

    // When a write doesn't fit, capacity grows by 1024 or by the size of the write, whichever is
    // larger. At 1100 bytes, adding 3000 takes 2048 to 5048. The write of 948 then fills 5048
    // exactly without growth, and one more byte leads to 6072.
    struct Step {
        uint32_t count;
        uint32_t wantCapacity;
    } steps[] = {{1000, 1024}, {100, 2048}, {3000, 5048}, {0, 5048}, {948, 5048}, {1, 6072}};
    std::string all;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.count);
        // The letter depends on the length so far, so chunks moved or lost during growth would
        // show up in the final comparison.
        std::string chunk(s.count, char('a' + all.size() % 26));
        uint32_t written = 99;
        EXPECT_EQ(buf.Write(chunk.data(), s.count, &written), RV_OK);
        EXPECT_EQ(written, s.count);
        all += chunk;
        EXPECT_EQ(buf.GetCapacity(), s.wantCapacity);
        EXPECT_EQ(buf.GetLength(), all.size());
    }
    EXPECT_EQ(std::string(buf.GetData(), buf.GetLength()), all);
    EXPECT_EQ(buf.Change2String(), all);

    std::string log = Logged([&] { EXPECT_EQ(buf.Read(nullptr, 1), RV_ERROR_NOT_IMPLEMENTED); });
    EXPECT_TRUE(HasAssert(log, "FALSE")) << log;

    CUCAutoBuf ten;
    ten.Write("0123456789", 10);
    CDataPackage* copy = ten.Change2Package();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetNext(), nullptr);
    // The copy carries DUPLICATED and has its own memory, so the caller frees it with
    // DestroyPackage and it does not depend on the buffer.
    EXPECT_NE(copy->GetFlag() & CDataPackage::DUPLICATED, 0u);
    EXPECT_NE(copy->GetTopLevelReadPtr(), ten.GetData());
    EXPECT_EQ(copy->FlattenPackage(), "0123456789");
    copy->DestroyPackage();
}

TEST(UCAutoBuf, StreamWrites) {
    CUCAutoBuf buf;
    CByteStreamT<CUCAutoBuf, CLittleEndianConvertor> os(buf);
    os << uint32_t(0x01020304);
    os.WriteString("name.flv", 8);
    EXPECT_TRUE(os.IsGood());
    // 4 bytes of number, 2 of length and 8 of text make 14. The explicit count is needed because
    // the expected literal contains a zero byte.
    EXPECT_EQ(buf.Change2String(), std::string("\x04\x03\x02\x01\x08\x00name.flv", 14));
    std::string log = Logged([&] { os.WriteString(std::string(32767, 'x').data(), 32767); });
    EXPECT_EQ(os.GetWriteResult(), int32_t(RV_ERROR_UNEXPECTED));
    EXPECT_EQ(buf.GetLength(), 14u);
}

}  // namespace
