/*
 * Checks reading and writing of FLV's basic values on a stream over a data package. Puts are
 * bounded by the capacity given to the constructor and gets by the bytes left; both report a wrong
 * status when they do not fit. In the constructor that takes a package, the flag decides whether
 * reads consume the caller's package or a duplicate.
 */
#include "media/flashstream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"

namespace {

std::vector<uint8_t> Bytes(CDataPackage* pkg) {
    std::string s = pkg->FlattenPackage();
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct PutCase {
    const char* name;
    std::function<RvResult(CFlashStream&)> put;
    std::vector<uint8_t> bytes;
};

TEST(FlashStream, PutsWriteTheirByteOrder) {
    // For the 16- and 32-bit values flag 1 means big-endian and 0 little-endian. The 24-bit put is
    // big-endian under both flags and drops the top byte, so 0xFF010203 is written as 1, 2, 3.
    const PutCase cases[] = {
        {"UI16 big", [](CFlashStream& s) { return s.PutUI16(0x1234, 1); }, {0x12, 0x34}},
        {"UI16 little", [](CFlashStream& s) { return s.PutUI16(0x1234, 0); }, {0x34, 0x12}},
        {"UI32 little", [](CFlashStream& s) { return s.PutUI32(1, 0); }, {0x01, 0, 0, 0}},
        {"UI32 big", [](CFlashStream& s) { return s.PutUI32(0x01020304, 1); }, {1, 2, 3, 4}},
        {"UI24 flag 0", [](CFlashStream& s) { return s.PutUI24(0x010203, 0); }, {1, 2, 3}},
        {"UI24 flag 1", [](CFlashStream& s) { return s.PutUI24(0xFF010203, 1); }, {1, 2, 3}},
        {"double",
         [](CFlashStream& s) { return s.PutDouble(1.0); },
         {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"data", [](CFlashStream& s) { return s.PutData("ab", 2); }, {'a', 'b'}},
    };
    for (const PutCase& c : cases) {
        // A new stream for each case, so its package holds just the bytes of that one put.
        CFlashStream s(16);
        EXPECT_EQ(RV_OK, c.put(s)) << c.name;
        EXPECT_EQ(c.bytes, Bytes(s.m_data)) << c.name;
    }
}

TEST(FlashStream, GetsReadBackAndFailWithoutConsuming) {
    uint8_t raw[] = {1, 2, 3, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC};
    // DONT_DELETE because `raw` lives on the stack and the package must not free it.
    CDataPackage pkg(sizeof raw, raw, CDataPackage::DONT_DELETE, sizeof raw);
    CFlashStream s(pkg, 0);
    UI32 v24 = 0xFFFFFFFF;
    ASSERT_EQ(RV_OK, s.GetUI24(v24, 0));
    EXPECT_EQ(0x010203u, v24);
    double d = 0;
    ASSERT_EQ(RV_OK, s.GetDouble(d));
    EXPECT_EQ(1.0, d);
    UI32 v32 = 7;
    // A 4-byte read with three bytes left fails whole: the variable keeps its 7 and the three
    // bytes are still there for the reads below.
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, s.GetUI32(v32, 1));  // three bytes left
    EXPECT_EQ(7u, v32);
    uint8_t peek[2];
    // Peek copies without consuming, which is why the next read gives the same 0xAA first.
    ASSERT_EQ(RV_OK, s.Peek(peek, 2));
    UI16 v16 = 0;
    ASSERT_EQ(RV_OK, s.GetUI16(v16, 1));
    EXPECT_EQ(0xAABB, v16);
    EXPECT_EQ(0xAA, peek[0]);
    EXPECT_EQ(1u, pkg.GetPackageLength());  // flag 0: the caller's package was consumed
    UI8 b = 0;
    EXPECT_EQ(RV_OK, s.GetUI8(b));
    // Eof(1) asks about the reading side, Eof(0) in the next test about room for writing.
    EXPECT_TRUE(s.Eof(1));
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, s.GetUI8(b));
}

TEST(FlashStream, DuplicateLeavesCallerPackageAndFullStreamRefusesPuts) {
    uint8_t raw[] = {0, 0, 0, 1, 0, 0, 0, 2};
    CDataPackage pkg(sizeof raw, raw, CDataPackage::DONT_DELETE, sizeof raw);
    {
        // Flag 1 reads from a duplicate: the stream takes all eight bytes and the caller's package
        // still reports eight.
        CFlashStream s(pkg, 1);
        UI32 a = 0, b = 0;
        EXPECT_EQ(RV_OK, s.GetUI32(a, 1));
        EXPECT_EQ(RV_OK, s.GetUI32(b, 1));
        EXPECT_EQ(2u, b);
    }
    EXPECT_EQ(8u, pkg.GetPackageLength());

    // The capacity is a hard limit. A stream of 0 refuses its first byte; a stream of 2 is full
    // after one 16-bit value.
    CFlashStream empty(0);
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, empty.PutUI8(1));
    CFlashStream two(2);
    EXPECT_EQ(RV_OK, two.PutUI16(1, 1));
    EXPECT_TRUE(two.Eof(0));
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, two.PutUI8(1));
}

}  // namespace
