/*
 * Checks packages made of linked memory blocks: building, reading, peeking, writing, splitting,
 * sharing, copying and freeing them. CChain builds chains from short descriptions and keeps
 * ownership of the blocks, while copies made by the package code are marked DUPLICATED and must be
 * freed through DestroyPackage. That difference decides what a split hands over and what cleanup
 * may delete, so many expectations look at flags and addresses as well as bytes. A random test
 * then compares long sequences of operations with a plain string, and a final test uses shared
 * storage from several threads.
 */
#include "base/buffer/datapackage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/logcapture.h"

namespace {

using mxtest::HasAssert;
using mxtest::Logged;

// One block of a test chain: `skip` bytes already read, the unread text, `room` bytes free.
struct BlockSpec {
    // A block's capacity is the sum of the three parts. For example, {"xy", 3} gives 5 bytes, of
    // which 3 are already read and none are free.
    std::string unread;
    uint32_t skip = 0;
    uint32_t room = 0;
};

// A chain of heap blocks with fresh storage, owned by the test (not DUPLICATED).
class CChain {
public:
    // Filler is written first and then skipped, which puts the read position past the start of the
    // block as real use would. Blocks are linked through raw pointers while m_blocks owns them, so
    // the chain is valid as long as this object lives.
    CChain(std::initializer_list<BlockSpec> specs) {
        for (const BlockSpec& s : specs) {
            const uint32_t size = s.skip + uint32_t(s.unread.size()) + s.room;
            auto block = std::make_unique<CDataPackage>(size);
            EXPECT_EQ(block->Write(std::string(s.skip, '_').data(), s.skip), RV_OK);
            EXPECT_EQ(block->Write(s.unread.data(), uint32_t(s.unread.size())), RV_OK);
            EXPECT_EQ(block->AdvanceTopLevelReadPtr(s.skip), RV_OK);
            if (!m_blocks.empty())
                m_blocks.front()->Append(block.get());
            m_blocks.push_back(std::move(block));
        }
    }
    CDataPackage* Head() { return m_blocks.front().get(); }
    CDataPackage* At(size_t i) { return m_blocks[i].get(); }
    // This walks the owned blocks, not the links, so blocks that a split has unlinked from the
    // chain are still counted.
    std::vector<uint32_t> Lengths() const {
        std::vector<uint32_t> out;
        for (const auto& b : m_blocks) out.push_back(b->GetTopLevelLength());
        return out;
    }

private:
    std::vector<std::unique_ptr<CDataPackage>> m_blocks;
};

// Empty blocks are kept as empty strings, so the layout is compared as well as the content. A null
// package gives an empty list, which the split table uses to mean that there is no tail.
std::vector<std::string> Blocks(const CDataPackage* p) {
    std::vector<std::string> out;
    for (; p; p = p->GetNext()) out.emplace_back(p->GetTopLevelReadPtr(), p->GetTopLevelLength());
    return out;
}

// A null chain passes, so callers may check a tail without testing for null first.
bool AllDuplicated(const CDataPackage* p) {
    for (; p; p = p->GetNext())
        if (!(p->GetFlag() & CDataPackage::DUPLICATED))
            return false;
    return true;
}

// Given memory is wrapped unless NEW_STORAGE is set, and DONT_DELETE is then reported even if it
// was not passed. The space left is size minus length. A length beyond the size is refused as a
// whole, leaving 0 bytes and the full 4 free.
TEST(DataPackage, Construction) {
    char bytes[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    struct Case {
        const char* name;
        uint32_t size;
        const void* data;
        uint32_t flags;
        uint32_t length;
        uint32_t wantLength, wantSpace;
        bool wantWrapped;
        const char* wantAssert;
    } cases[] = {
        {"wrap all", 10, bytes, CDataPackage::DONT_DELETE, 10, 10, 0, true, nullptr},
        {"wrap without the flag", 10, bytes, 0, 4, 4, 6, true, nullptr},
        {"wrap, locks asked for", 10, bytes,
         CDataPackage::DONT_DELETE | CDataPackage::WRITE_LOCKED | 0x100, 10, 10, 0, true, nullptr},
        {"fresh storage", 16, nullptr, 0, 0, 0, 16, false, nullptr},
        {"fresh storage though data given", 10, bytes,
         CDataPackage::DONT_DELETE | CDataPackage::NEW_STORAGE, 3, 3, 7, false, nullptr},
        {"nothing", 0, nullptr, 0, 0, 0, 0, false, nullptr},
        {"length beyond size", 4, nullptr, 0, 5, 0, 4, false, "m_pWritePtr + aStep <= m_pEndPtr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = Logged([&] {
            CDataPackage p(c.size, c.data, c.flags, c.length);
            EXPECT_EQ(p.GetTopLevelLength(), c.wantLength);
            EXPECT_EQ(p.GetPackageSpace(), c.wantSpace);
            EXPECT_EQ((p.GetFlag() & CDataPackage::DONT_DELETE) != 0, c.wantWrapped);
            // The bits in this mask come back clear, including the 0x100 that one row passes in.
            EXPECT_EQ(p.GetFlag() & 0xFF02u, 0u);
            EXPECT_EQ(c.wantWrapped, p.GetTopLevelReadPtr() == bytes);
        });
        if (c.wantAssert)
            EXPECT_TRUE(HasAssert(log, c.wantAssert)) << log;
        else
            EXPECT_EQ(log, "");
    }

    // A full wrapped block takes no more writes.
    CDataPackage full(10, bytes, CDataPackage::DONT_DELETE, 10);
    // Output counts start at 99 here and in later tests, so an expected 0 proves that the call
    // really stored it.
    uint32_t written = 99;
    EXPECT_EQ(full.Write("x", 1, &written), RV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(written, 0u);

    // Over existing storage: one more reference, DONT_DELETE refused.
    CBlobData* blob = nullptr;
    ASSERT_EQ(CBlobData::CreateBlobData(blob, 8, "abcdefgh"), RV_OK);
    std::string log = Logged([&] {
        CDataPackage over(blob, CDataPackage::DONT_DELETE | 0x40);
        EXPECT_EQ(over.GetFlag(), 0x40u);
        // The package starts empty even though the storage already holds text. Moving the write
        // position over those 8 bytes is what makes them readable.
        EXPECT_EQ(over.GetPackageSpace(), 8u);
        EXPECT_EQ(over.AdvanceTopLevelWritePtr(8), RV_OK);
        EXPECT_EQ(over.FlattenPackage(), "abcdefgh");
        // Creation holds one reference and the package the second, so adding one returns 3. That
        // extra one is given back at once, and the package gives up its own when it goes out of
        // scope.
        EXPECT_EQ(blob->AddReference(), 3u);
        blob->ReleaseReference();
    });
    EXPECT_TRUE(HasAssert(log, "OS_BIT_DISABLED(aFlag, CDataPackage::DONT_DELETE)")) << log;
    // The call returns the references left. A result of 0 shows that the package released its
    // share and that this was the last one.
    EXPECT_EQ(blob->ReleaseReference(), 0u);
}

TEST(BlobData, CreateArguments) {
    CBlobData* blob = nullptr;
    std::string log =
        Logged([&] { EXPECT_EQ(CBlobData::CreateBlobData(blob, 0), RV_ERROR_INVALID_ARG); });
    // A refused size leaves the caller's pointer null.
    EXPECT_EQ(blob, nullptr);
    EXPECT_TRUE(HasAssert(log, "aSize > 0")) << log;

    CBlobData* first = nullptr;
    ASSERT_EQ(CBlobData::CreateBlobData(first, 3, "xyz"), RV_OK);
    EXPECT_EQ(std::string(first->GetData(), first->GetSize()), "xyz");
    // Passing in a pointer that is already set raises an assertion, but the new storage is still
    // created and replaces it. The old storage is not released by the call, so first has to keep
    // it reachable.
    blob = first;
    log = Logged([&] { EXPECT_EQ(CBlobData::CreateBlobData(blob, 2), RV_OK); });
    EXPECT_TRUE(HasAssert(log, "!aDb")) << log;
    EXPECT_NE(blob, first);
    EXPECT_EQ(blob->GetSize(), 2u);
    EXPECT_EQ(blob->ReleaseReference(), 0u);
    EXPECT_EQ(first->ReleaseReference(), 0u);
}

TEST(DataPackage, ReadAcrossChain) {
    // An initializer_list refers to its blocks without owning them. They live as long as this
    // table, so a case must not be copied out of the test. The last column gives the unread bytes
    // left per block.
    struct Case {
        const char* name;
        std::initializer_list<BlockSpec> chain;
        uint32_t count;
        uint8_t advance;
        bool toBuffer;
        RvResult wantRv;
        std::string wantBytes;
        std::vector<uint32_t> wantLeft;
    } cases[] = {
        {"more than there is",
         {{"0123456789"}, {"abc"}},
         15,
         1,
         true,
         RV_ERROR_PARTIAL_DATA,
         "0123456789abc",
         {0, 0}},
        {"into the second block",
         {{"0123456789"}, {"abc"}},
         12,
         1,
         true,
         RV_OK,
         "0123456789ab",
         {0, 1}},
        {"look only", {{"0123456789"}, {"abc"}}, 12, 0, true, RV_OK, "0123456789ab", {10, 3}},
        {"nothing asked", {{"01"}}, 0, 1, true, RV_OK, "", {2}},
        {"over empty and read blocks",
         {{"", 0, 4}, {"xy", 3}, {""}, {"z"}},
         3,
         1,
         true,
         RV_OK,
         "xyz",
         {0, 0, 0, 0}},
        {"skip without copy", {{"0123"}, {"45"}}, 5, 1, false, RV_OK, "", {0, 1}},
        {"empty chain", {{""}}, 1, 1, true, RV_ERROR_PARTIAL_DATA, "", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CChain chain(c.chain);
        std::string got(c.count, '\0');
        uint32_t out = 99;
        EXPECT_EQ(chain.Head()->Read(c.toBuffer ? &got[0] : nullptr, c.count, &out, c.advance),
                  c.wantRv);
        // With a buffer, the count is what was copied. In the row without one, it equals the 5
        // bytes skipped.
        EXPECT_EQ(out, c.toBuffer ? c.wantBytes.size() : c.count);
        if (c.toBuffer) {
            EXPECT_EQ(got.substr(0, out), c.wantBytes);
        }
        EXPECT_EQ(chain.Lengths(), c.wantLeft);
    }

    // Skipping is a read without a destination.
    CChain chain({{"0123456789"}, {"abc"}});
    uint32_t out = 0;
    EXPECT_EQ(chain.Head()->AdvancePackageReadPtr(11, &out), RV_OK);
    EXPECT_EQ(chain.Lengths(), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(chain.Head()->AdvancePackageReadPtr(5, &out), RV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(out, 2u);
}

TEST(DataPackage, PeekAtOffsets) {
    struct Case {
        uint32_t offset, count;
        RvResult wantRv;
        std::string wantBytes;
    } cases[] = {
        {8, 4, RV_OK, "89ab"},
        {12, 4, RV_ERROR_PARTIAL_DATA, "cde"},
        {15, 1, RV_ERROR_PARTIAL_DATA, ""},
        {0, 15, RV_OK, "0123456789abcde"},
        {10, 5, RV_OK, "abcde"},
        {3, 0, RV_OK, ""},
        {9, 7, RV_ERROR_PARTIAL_DATA, "9abcde"},
    };
    // Offsets count from the first unread byte, so the two skipped bytes play no part. With 10 + 5
    // = 15 unread bytes, offset 12 and count 4 can give just "cde", and offset 15 gives nothing.
    CChain chain({{"0123456789", 2}, {"abcde", 0, 3}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
        std::string got(c.count, '\0');
        uint32_t out = 99;
        EXPECT_EQ(chain.Head()->Peek(&got[0], c.count, c.offset, &out), c.wantRv);
        EXPECT_EQ(got.substr(0, out), c.wantBytes);
        // The rows share one chain, so each must leave it untouched for the next.
        EXPECT_EQ(chain.Lengths(), (std::vector<uint32_t>{10, 5}));
    }
    // Across three blocks.
    CChain three({{"ab"}, {"cd"}, {"ef"}});
    char got[4];
    // One byte of the first block is passed over, then the four bytes come from all three blocks:
    // "b", "cd" and "e".
    EXPECT_EQ(three.Head()->Peek(got, 4, 1), RV_OK);
    EXPECT_EQ(std::string(got, 4), "bcde");
}

TEST(DataPackage, TopLevelAdvances) {
    // The block has 10 unread and 4 free bytes, so the steps of 11 and 5 each go one too far. Both
    // are refused whole, without moving part of the way.
    CChain chain({{"0123456789", 0, 4}});
    CDataPackage* p = chain.Head();
    std::string log = Logged([&] {
        EXPECT_EQ(p->AdvanceTopLevelReadPtr(11), RV_ERROR_INVALID_OPERATION);
        EXPECT_EQ(p->AdvanceTopLevelWritePtr(5), RV_ERROR_INVALID_OPERATION);
    });
    EXPECT_TRUE(HasAssert(log, "m_pWritePtr >= m_pReadPtr + aStep")) << log;
    EXPECT_TRUE(HasAssert(log, "m_pWritePtr + aStep <= m_pEndPtr")) << log;
    EXPECT_EQ(p->GetTopLevelLength(), 10u);
    EXPECT_EQ(p->AdvanceTopLevelWritePtr(4), RV_OK);
    // Writing moved the end by 4, so 14 bytes can now be skipped at once.
    EXPECT_EQ(p->AdvanceTopLevelReadPtr(14), RV_OK);
    EXPECT_EQ(p->GetTopLevelLength(), 0u);
    // A block without memory moves by 0 and by nothing else.
    CDataPackage none(0);
    EXPECT_EQ(none.AdvanceTopLevelReadPtr(0), RV_OK);
    Logged([&] { EXPECT_EQ(none.AdvanceTopLevelReadPtr(1), RV_ERROR_INVALID_OPERATION); });
}

// Writing fills the first block's free room and stops there, even if the next block has space. Of
// the 6 bytes in "too much", 5 fit. A null source moves the write position without storing
// anything.
TEST(DataPackage, WriteIntoFirstBlock) {
    struct Case {
        const char* name;
        uint32_t count;
        bool withSource;
        RvResult wantRv;
        uint32_t wantWritten;
        std::string wantData;
    } cases[] = {
        {"fits", 5, true, RV_OK, 5, "abcVWXYZ"},
        {"too much", 6, true, RV_ERROR_PARTIAL_DATA, 5, "abcVWXYZ"},
        {"reserve only", 2, false, RV_OK, 2, "abc"},
        {"nothing", 0, true, RV_OK, 0, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CChain chain({{"abc", 0, 5}, {"", 0, 8}});
        uint32_t written = 99;
        EXPECT_EQ(chain.Head()->Write(c.withSource ? "VWXYZ!" : nullptr, c.count, &written),
                  c.wantRv);
        EXPECT_EQ(written, c.wantWritten);
        EXPECT_EQ(chain.Head()->GetTopLevelLength(), 3 + c.wantWritten);
        // The comparison covers the expected text, not the full length, because the bytes reserved
        // without a source have no defined content.
        EXPECT_EQ(std::string(chain.Head()->GetTopLevelReadPtr(), c.wantData.size()), c.wantData);
        EXPECT_EQ(chain.Lengths()[1], 0u);  // the second block never takes writes
    }
}

// Unlike Write, this moves the write position on through the following blocks. With two blocks of
// 4, a step of 6 fills the first and puts 2 in the second.
TEST(DataPackage, AdvancePackageWritePtr) {
    struct Case {
        const char* name;
        std::initializer_list<BlockSpec> chain;
        uint32_t count;
        RvResult wantRv;
        uint32_t wantOut;
        std::vector<uint32_t> wantLengths;
        const char* wantLog;
    } cases[] = {
        {"within the first", {{"", 0, 4}, {"", 0, 4}}, 3, RV_OK, 3, {3, 0}, nullptr},
        {"into the second", {{"", 0, 4}, {"", 0, 4}}, 6, RV_OK, 6, {4, 2}, nullptr},
        {"more than the room",
         {{"", 0, 4}, {"", 0, 4}},
         9,
         RV_ERROR_PARTIAL_DATA,
         8,
         {4, 4},
         nullptr},
        {"zero", {{"", 0, 4}}, 0, RV_ERROR_PARTIAL_DATA, 0, {0}, "aCount > dwNeedWrite"},
        {"no room at all", {{"ab"}}, 1, RV_ERROR_PARTIAL_DATA, 0, {2}, "aCount > dwNeedWrite"},
        {"second block read from",
         {{"", 0, 2}, {"xy", 1, 4}},
         5,
         RV_ERROR_PARTIAL_DATA,
         2,
         {2, 2},
         "pCurrent->m_pBeginPtr == pCurrent->m_pReadPtr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CChain chain(c.chain);
        uint32_t out = 99;
        std::string log = Logged(
            [&] { EXPECT_EQ(chain.Head()->AdvancePackageWritePtr(c.count, &out), c.wantRv); });
        // A partial result keeps the progress made. In the last row the first block takes its 2
        // bytes, then the walk stops at a block whose read position has moved, leaving that
        // block's length at 2.
        EXPECT_EQ(out, c.wantOut);
        EXPECT_EQ(chain.Lengths(), c.wantLengths);
        if (c.wantLog)
            EXPECT_TRUE(HasAssert(log, c.wantLog)) << log;
        else
            EXPECT_EQ(log, "");
    }
    // The short form used by the transport code.
    CDataPackage p(8);
    EXPECT_EQ(p.AdvancePackageWritePtr(8), RV_OK);
    EXPECT_EQ(p.GetTopLevelLength(), 8u);
    // Here the first block itself has been read from, so the call can't advance and logs the
    // pointers it compared. The temporary chain lives until the end of the statement.
    std::string log = Logged([&] { CChain({{"xy", 1, 4}}).Head()->AdvancePackageWritePtr(1); });
    EXPECT_NE(log.find("CDataPackage::AdvancePackageWritePtr, can't advance. m_pBeginPtr=0x"),
              std::string::npos);
    EXPECT_NE(log.find(" m_pReadPtr=0x"), std::string::npos);
}

TEST(DataPackage, UpdateInPlace) {
    CChain chain({{"0123", 2}, {"4567"}});
    // Offset 2 lies in the first block, so "AB" replaces its last two bytes and "CD" the first two
    // of the second. Lengths and read positions stay the same.
    EXPECT_EQ(chain.Head()->Update("ABCD", 4, 2), RV_OK);
    EXPECT_EQ(chain.Head()->FlattenPackage(), "01ABCD67");
    EXPECT_EQ(chain.Lengths(), (std::vector<uint32_t>{4, 4}));
    std::string log = Logged([&] {
        EXPECT_EQ(chain.Head()->Update(nullptr, 2, 0), RV_ERROR_INVALID_ARG);
        EXPECT_EQ(chain.Head()->Update("x", 0, 0), RV_ERROR_INVALID_ARG);
        EXPECT_EQ(chain.Head()->Update("xyz", 3, 6), RV_ERROR_INVALID_ARG);
        // In 32 bits, 3 + 0xFFFFFFFE wraps to 1 and would look as if it were within the 8 bytes,
        // yet the call has to refuse it.
        EXPECT_EQ(chain.Head()->Update("xyz", 3, 0xFFFFFFFEu), RV_ERROR_INVALID_ARG);
    });
    EXPECT_TRUE(HasAssert(log, "aCount > 0 && aSrc")) << log;
    EXPECT_TRUE(HasAssert(log, "GetPackageLength() >=(aCount + dwOffset)")) << log;
    EXPECT_EQ(chain.Head()->FlattenPackage(), "01ABCD67");
}

// Disjoint cuts the chain at an offset in unread bytes and returns what lies behind it. The
// original keeps the front part. A cut at the full length has nothing behind it and gives null, as
// does one past the end, which also asserts.
TEST(DataPackage, DisjointSplits) {
    struct Case {
        const char* name;
        std::initializer_list<BlockSpec> chain;
        uint32_t offset;
        std::vector<std::string> wantHead;  // unread bytes per block left in the chain
        std::vector<std::string> wantTail;  // empty: no tail
        bool wantWarn;
        const char* wantAssert;
    } cases[] = {
        {"at 0 over an empty first block",
         {{""}, {"abcde"}},
         0,
         {"", ""},
         {"abcde"},
         false,
         nullptr},
        {"at 0", {{"abc"}, {"de"}}, 0, {""}, {"abc", "de"}, true, nullptr},
        {"whole length", {{"0123456789"}}, 10, {"0123456789"}, {}, false, nullptr},
        {"mid-block", {{"0123456789", 3, 2}}, 4, {"0123"}, {"456789"}, false, nullptr},
        {"block boundary", {{"abc"}, {"def"}, {"gh"}}, 3, {"abc"}, {"def", "gh"}, true, nullptr},
        {"inside the second", {{"abc"}, {"def"}}, 5, {"abc", "de"}, {"f"}, false, nullptr},
        {"past the end",
         {{"abc"}, {"de"}},
         9,
         {"abc", "de"},
         {},
         false,
         "aStart <= GetPackageLength()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CChain chain(c.chain);
        CDataPackage* tail = nullptr;
        std::string log = Logged([&] { tail = chain.Head()->Disjoint(c.offset); });
        EXPECT_EQ(Blocks(chain.Head()), c.wantHead);
        EXPECT_EQ(Blocks(tail), c.wantTail);
        EXPECT_TRUE(AllDuplicated(tail));
        // The warning is expected when whole blocks behind the cut belong to the caller. They are
        // unlinked and copies go into the tail in their place. A cut inside the last block has no
        // such blocks behind it, so it stays quiet.
        EXPECT_EQ(log.find("WARN: CDataPackage::Disjoint, there are not DUPLICATED blocks behind "
                           "the disjointed "
                           "block.") != std::string::npos,
                  c.wantWarn)
            << log;
        if (c.wantAssert) {
            EXPECT_TRUE(HasAssert(log, c.wantAssert)) << log;
        }
        // Blocks of the caller's never end up in the tail the caller now owns.
        for (const CDataPackage* t = tail; t; t = t->GetNext())
            for (size_t i = 0; i < c.chain.size(); ++i) EXPECT_NE(t, chain.At(i));
        if (tail)
            tail->DestroyPackage();
    }
}

TEST(DataPackage, DisjointSharesOrCopiesStorage) {
    // Mid-block over storage: the tail's first block reads the same bytes.
    CChain chain({{"0123456789"}});
    const char* begin = chain.Head()->GetTopLevelReadPtr();
    CDataPackage* tail = chain.Head()->Disjoint(6);
    ASSERT_NE(tail, nullptr);
    // The tail starts 6 bytes into the same memory, so no bytes were copied for it.
    EXPECT_EQ(tail->GetTopLevelReadPtr(), begin + 6);
    tail->DestroyPackage();

    // Mid-block over caller memory: the tail owns a copy.
    char bytes[] = "abcdefgh";
    CDataPackage wrapped(8, bytes, CDataPackage::DONT_DELETE, 8);
    tail = wrapped.Disjoint(3);
    ASSERT_NE(tail, nullptr);
    // Changing the caller's array after the split shows that the tail has its own bytes: it still
    // reads "defgh" with the old f.
    bytes[5] = '!';
    EXPECT_EQ(tail->FlattenPackage(), "defgh");
    EXPECT_EQ(wrapped.FlattenPackage(), "abc");
    EXPECT_EQ(tail->GetFlag() & CDataPackage::DONT_DELETE, 0u);
    tail->DestroyPackage();

    // A tail of DUPLICATED blocks passes to the caller as it is.
    CChain source({{"abc"}, {"def"}});
    CDataPackage* dup = source.Head()->DuplicatePackage();
    CDataPackage* second = dup->GetNext();
    // These blocks are copies already, so they are handed over as they are and no warning is due.
    // Afterwards the front and the tail are separate chains, and each needs its own
    // DestroyPackage.
    std::string log = Logged([&] { tail = dup->Disjoint(3); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(tail, second);
    tail->DestroyPackage();
    dup->DestroyPackage();
}

// A part of a block: over storage it reads the block's own bytes and no more; over caller
// memory it owns a copy of just that part; a part that runs past the unread bytes is refused.
TEST(DataPackage, ShareTopLevelPart) {
    CChain chain({{"0123456789"}});
    CDataPackage* head = chain.Head();
    // With 2 bytes read, an offset of 3 means the sixth byte of the block, which is why the part
    // begins with "5".
    head->AdvanceTopLevelReadPtr(2);
    CDataPackage* part = head->ShareTopLevel(3, 4);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetTopLevelReadPtr(), head->GetTopLevelReadPtr() + 3);
    EXPECT_EQ(part->FlattenPackage(), "5678");
    part->DestroyPackage();
    // 8 bytes are unread, so a part of 1 byte at offset 8 runs past the end. A part of 0 bytes at
    // the same place is allowed and gives an empty package, not null.
    EXPECT_EQ(head->ShareTopLevel(8, 1), nullptr);
    part = head->ShareTopLevel(8, 0);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetPackageLength(), 0u);
    part->DestroyPackage();

    char bytes[] = "abcdefgh";
    CDataPackage wrapped(8, bytes, CDataPackage::DONT_DELETE, 8);
    part = wrapped.ShareTopLevel(2, 3);
    ASSERT_NE(part, nullptr);
    bytes[3] = '!';
    EXPECT_EQ(part->FlattenPackage(), "cde");
    EXPECT_EQ(part->GetFlag() & CDataPackage::DONT_DELETE, 0u);
    part->DestroyPackage();
    EXPECT_EQ(wrapped.ShareTopLevel(0xFFFFFFFFu, 2), nullptr);  // no wrap-around
}

TEST(DataPackage, DuplicateAndDestroy) {
    // Wrapped caller memory is copied whole, read bytes and free room included.
    char bytes[12] = "0123456789";
    CDataPackage wrapped(12, bytes, CDataPackage::DONT_DELETE, 10);
    wrapped.AdvanceTopLevelReadPtr(2);
    CDataPackage* copy = wrapped.DuplicatePackage();
    ASSERT_NE(copy, nullptr);
    bytes[4] = '#';
    EXPECT_EQ(copy->FlattenPackage(), "23456789");
    // The array has 12 bytes and 10 were filled, so the copy has 2 free as well.
    EXPECT_EQ(copy->GetPackageSpace(), 2u);
    EXPECT_EQ(copy->GetFlag() & (CDataPackage::DONT_DELETE | CDataPackage::DUPLICATED),
              CDataPackage::DUPLICATED);
    // Reading the copy to its end moves the copy's own position, since each package has its own
    // pointers.
    EXPECT_EQ(copy->AdvanceTopLevelReadPtr(8), RV_OK);
    copy->DestroyPackage();

    // Storage is shared; every copy is DUPLICATED and owned by its chain.
    CChain chain({{"abc", 1}, {""}, {"de", 0, 3}});
    // A position is saved in the source first, so the rewind check below can show that it is not
    // carried over to the copy.
    chain.Head()->SavePackageReadPtr();
    CDataPackage* dup = chain.Head()->DuplicatePackage();
    EXPECT_EQ(Blocks(dup), (std::vector<std::string>{"abc", "", "de"}));
    EXPECT_TRUE(AllDuplicated(dup));
    EXPECT_EQ(dup->GetTopLevelReadPtr(), chain.Head()->GetTopLevelReadPtr());
    EXPECT_EQ(dup->GetNext()->GetNext()->GetPackageSpace(), 3u);
    // The copy has no saved read position of its own.
    std::string log = Logged([&] { dup->RewindPackage(); });
    EXPECT_TRUE(HasAssert(log, "i->m_pSaveReadPtr || !i->m_pReadPtr")) << log;
    EXPECT_EQ(dup->FlattenPackage(), "abcde");
    dup->DestroyPackage();

    // A block that is not a copy is left alone; what is behind it is freed and unlinked.
    CDataPackage stack(4, "wxyz", CDataPackage::DONT_DELETE, 4);
    // The stack block heads a chain of three heap copies. DestroyPackage has to free those and
    // leave the head usable, because the test still reads it afterwards.
    stack.Append(chain.Head()->DuplicatePackage());
    log = Logged([&] { stack.DestroyPackage(); });
    EXPECT_TRUE(HasAssert(log, "OS_BIT_ENABLED(pMbMove->m_Flag, DUPLICATED)")) << log;
    EXPECT_EQ(stack.GetNext(), nullptr);
    EXPECT_EQ(stack.FlattenPackage(), "wxyz");
}

TEST(DataPackage, FlattenAppendIovAndRewind) {
    CChain chain({{"ab"}, {""}, {"cde", 2}});
    CDataPackage extra(3, "fgh", CDataPackage::DONT_DELETE, 3);
    chain.Head()->Append(&extra);
    EXPECT_EQ(chain.Head()->FlattenPackage(), "abcdefgh");
    EXPECT_EQ(chain.Head()->GetPackageLength(), 8u);

    // Linking a block that is already in the chain would make a loop.
    std::string log = Logged([&] { chain.Head()->Append(chain.At(2)); });
    EXPECT_TRUE(HasAssert(log, "aMb != pMbMove")) << log;
    EXPECT_EQ(chain.Head()->FlattenPackage(), "abcdefgh");

    struct iovec iov[4];
    uint32_t total = 0;
    CDataPackage* next = nullptr;
    // The empty block takes no entry, so two entries cover "ab" and "cde", 5 bytes in all. next
    // then names the first block not described, where a following call would go on. With four
    // entries all 8 bytes fit and next is null.
    EXPECT_EQ(chain.Head()->FillIov(iov, 2, &total, &next), 2u);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(next, &extra);
    EXPECT_EQ(std::string(static_cast<char*>(iov[1].iov_base), iov[1].iov_len), "cde");
    EXPECT_EQ(chain.Head()->FillIov(iov, 4, &total, &next), 3u);
    EXPECT_EQ(total, 8u);
    EXPECT_EQ(next, nullptr);

    // The positions have to be saved before the read, since rewinding with 1 returns to them.
    chain.Head()->SavePackageReadPtr();
    char got[4];
    EXPECT_EQ(chain.Head()->Read(got, 4), RV_OK);
    chain.Head()->RewindPackage(1);
    EXPECT_EQ(chain.Head()->FlattenPackage(), "abcdefgh");
    // Rewinding with 0 empties the blocks instead: both positions go back to the start. The space
    // is then the full capacity, where the third block counts 5 because its two skipped bytes are
    // free again.
    chain.Head()->RewindPackage(0);
    EXPECT_EQ(chain.Head()->GetPackageLength(), 0u);
    EXPECT_EQ(chain.Head()->GetPackageSpace(), 2u + 0u + 5u + 3u);
}

// Appending at a kept tail links without walking and refuses what would close a ring; a chain
// grown from many tiny pieces holds them in a few blocks of its own, long pieces share storage.
TEST(DataPackage, AppendAtTheTail) {
    CDataPackage head(2, "ab", CDataPackage::DONT_DELETE, 2);
    CDataPackage mid(2, "cd", CDataPackage::DONT_DELETE, 2);
    CDataPackage last(1, "e", CDataPackage::DONT_DELETE, 1);
    mid.Append(&last);
    // The second argument is the block to link behind, and the result is the new last block. mid
    // brings last along, so last is returned and not mid.
    EXPECT_EQ(head.Append(&mid, &head), &last);
    EXPECT_EQ(head.FlattenPackage(), "abcde");
    // Linking head behind its own last block would close a ring. The call refuses and returns the
    // unchanged tail, so a caller can store the result either way.
    std::string log = Logged([&] { EXPECT_EQ(head.Append(&head, &last), &last); });
    EXPECT_TRUE(HasAssert(log, "aMb != last")) << log;
    EXPECT_EQ(head.FlattenPackage(), "abcde");

    CDataPackage* chain = nullptr;
    CPackageTail tail;
    std::string expect;
    for (int i = 0; i < 100000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        // Each piece wraps a local character that is gone after this pass, so Add has to copy its
        // byte into the chain's own memory.
        CDataPackage one(1, &c, CDataPackage::DONT_DELETE, 1);
        ASSERT_TRUE(tail.Add(chain, one));
        expect += c;
    }
    // A piece of exactly kShareMin bytes is the shortest that is shared instead of copied.
    const std::string big(CPackageTail::kShareMin, 'Z');
    CDataPackage bigPkg(static_cast<uint32_t>(big.size()), nullptr, 0, 0);
    bigPkg.Write(big.data(), static_cast<uint32_t>(big.size()));
    ASSERT_TRUE(tail.Add(chain, bigPkg));
    // A tiny piece after the shared block checks that its byte lands behind the big piece and not
    // in an earlier block.
    CDataPackage bang(1, "!", CDataPackage::DONT_DELETE, 1);
    ASSERT_TRUE(tail.Add(chain, bang));
    expect += big + "!";
    EXPECT_EQ(chain->FlattenPackage(), expect);
    int blocks = 0;
    const CDataPackage* shared = nullptr;
    for (const CDataPackage* b = chain; b; b = b->GetNext(), ++blocks)
        if (b->GetTopLevelLength() == big.size())
            shared = b;
    // The full copy blocks are the quotient. The 3 extra allow for a partly filled one, the shared
    // block and the block for the last character.
    EXPECT_LE(blocks, 100000 / static_cast<int>(CPackageTail::kCopyBlock) + 3);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->GetTopLevelReadPtr(), bigPkg.GetTopLevelReadPtr());  // not copied
    // The kept tail must really be the last block, or the next Add would link in the middle of the
    // chain.
    EXPECT_EQ(tail.Get()->GetNext(), nullptr);
    chain->DestroyPackage();
}

TEST(DataPackage, ReclaimGarbage) {
    CChain chain({{"abc"}, {"de"}});
    CDataPackage* dup = chain.Head()->DuplicatePackage();
    char got[4];
    // Four of the five bytes drain the first copy and leave "e" in the second.
    dup->Read(got, 4);
    // dup is freed by this call, so just the returned pointer may be used from here on.
    CDataPackage* left = dup->ReclaimGarbage();  // frees the drained first copy
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->FlattenPackage(), "e");
    left->Read(got, 1);
    // When every block was a drained copy, all are freed and null comes back, so nothing is left
    // to destroy.
    EXPECT_EQ(left->ReclaimGarbage(), nullptr);

    // An emptied block of the caller's is kept and linked past what was freed.
    CDataPackage stack(2, "xy", CDataPackage::DONT_DELETE, 2);
    stack.Append(chain.Head()->DuplicatePackage());
    char five[5];
    // Five bytes drain the caller's "xy" and the copied "abc", leaving "de".
    stack.Read(five, 5);
    CDataPackage* first = stack.ReclaimGarbage();
    EXPECT_EQ(first, stack.GetNext());
    EXPECT_EQ(stack.FlattenPackage(), "de");
    // The copies are freed from the second block on, since the first is the test's own and
    // DestroyPackage would assert on it.
    stack.GetNext()->DestroyPackage();
}

}  // namespace

namespace {

// Random chains and operations checked against a flat copy of the unread bytes.
TEST(DataPackage, AgreesWithFlatModel) {
    testing::internal::CaptureStderr();  // the split warnings and our own blocks' assertions
    // The seeds are fixed and the generator's sequence is defined by the standard, so a failing
    // seed can be run again with the same operations.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        // The remainder is used instead of a library distribution, whose results may differ
        // between standard libraries. A bound of 0 gives 0 and avoids dividing by zero.
        auto below = [&](uint32_t n) { return n ? uint32_t(rng() % n) : 0u; };
        std::vector<std::unique_ptr<CDataPackage>> owned;
        std::string model;
        for (uint32_t i = 0, blocks = 1 + below(6); i < blocks; ++i) {
            // All three parts may be 0, so blocks without any memory also occur in the chains.
            const uint32_t skip = below(4), len = below(30), room = below(5);
            auto block = std::make_unique<CDataPackage>(skip + len + room);
            std::string bytes;
            for (uint32_t k = 0; k < skip + len; ++k) bytes += char('A' + below(26));
            // All bytes are written first and the first skip of them then passed over, so just the
            // rest enters the model.
            block->Write(bytes.data(), uint32_t(bytes.size()));
            block->AdvanceTopLevelReadPtr(skip);
            model += bytes.substr(skip);
            if (!owned.empty())
                owned.front()->Append(block.get());
            owned.push_back(std::move(block));
        }
        CDataPackage* head = owned.front().get();
        bool split = false;  // after a split the first block's room may cover bytes of a copy
        // The run stops at the first failure, since every later comparison would start from a
        // model that no longer matches.
        for (int op = 0; op < 300 && !HasFailure(); ++op) {
            const uint32_t len = uint32_t(model.size());
            ASSERT_EQ(head->GetPackageLength(), len);
            // 64 bytes are enough for the largest request made into it, which is 39.
            std::string buf(64, '\0');
            uint32_t out = 0;
            switch (below(9)) {
                case 0: {  // read, consuming or not
                    const uint32_t count = below(40);
                    const uint8_t advance = uint8_t(below(2));
                    const RvResult rv = head->Read(&buf[0], count, &out, advance);
                    EXPECT_EQ(rv, count <= len ? RV_OK : RV_ERROR_PARTIAL_DATA);
                    // Both sides are cut to what is available, so a request beyond the end
                    // compares the shorter text.
                    EXPECT_EQ(buf.substr(0, out), model.substr(0, count));
                    if (advance)
                        model.erase(0, out);
                    break;
                }
                case 1: {  // peek
                    // The offset can go up to two bytes past the end, to reach the refusing branch
                    // as well.
                    const uint32_t count = below(20), offset = below(len + 3);
                    const RvResult rv = head->Peek(&buf[0], count, offset, &out);
                    const bool whole = count == 0 || uint64_t(offset) + count <= len;
                    EXPECT_EQ(rv, whole ? RV_OK : RV_ERROR_PARTIAL_DATA);
                    // The offset is tested first because substr throws when it lies beyond the
                    // string.
                    EXPECT_EQ(buf.substr(0, out),
                              count && offset < len ? model.substr(offset, count) : "");
                    break;
                }
                case 2: {  // split, then link the tail back
                    // An offset equal to the length is included, and there the tail is null.
                    // Linking the tail back restores the same bytes over a different set of
                    // blocks, so the model stays unchanged.
                    const uint32_t offset = below(len + 1);
                    CDataPackage* tail = head->Disjoint(offset);
                    EXPECT_EQ(head->FlattenPackage(), model.substr(0, offset));
                    EXPECT_EQ(tail ? tail->FlattenPackage() : "", model.substr(offset));
                    EXPECT_TRUE(AllDuplicated(tail));
                    if (tail)
                        head->Append(tail);
                    split = true;
                    break;
                }
                case 3: {  // a kept copy is independent of later reads
                    CDataPackage* copy = head->DuplicatePackage();
                    EXPECT_EQ(copy->FlattenPackage(), model);
                    EXPECT_TRUE(AllDuplicated(copy));
                    // Reading from the copy must not move the original, which the comparison with
                    // the model confirms.
                    copy->Read(&buf[0], below(40));
                    EXPECT_EQ(head->FlattenPackage(), model);
                    copy->DestroyPackage();
                    break;
                }
                case 4: {  // overwrite in place
                    if (len == 0)
                        break;
                    // The count is at least 1 and stops at the end, because Update refuses an
                    // empty or overlong change. An empty model is skipped for the same reason.
                    const uint32_t offset = below(len), count = 1 + below(len - offset);
                    const std::string bytes(count, char('a' + below(26)));
                    EXPECT_EQ(head->Update(bytes.data(), count, offset), RV_OK);
                    model.replace(offset, count, bytes);
                    break;
                }
                case 5: {  // save, consume, rewind
                    // Positions are saved anew each time, since copies linked in by a split have
                    // none. Saving, skipping and rewinding cancel out, so the model needs no
                    // change.
                    head->SavePackageReadPtr();
                    head->AdvancePackageReadPtr(below(len + 1));
                    head->RewindPackage();
                    break;
                }
                case 6: {  // gathered write description
                    struct iovec iov[64];
                    uint32_t total = 0;
                    CDataPackage* next = head;
                    const uint32_t filled = head->FillIov(iov, 64, &total, &next);
                    std::string described;
                    for (uint32_t k = 0; k < filled; ++k)
                        described.append(static_cast<char*>(iov[k].iov_base), iov[k].iov_len);
                    EXPECT_EQ(described, model);
                    EXPECT_EQ(total, len);
                    // A null next shows that the 64 entries were enough to describe the whole
                    // chain.
                    EXPECT_EQ(next, nullptr);
                    break;
                }
                case 7: {  // drained copies go, the rest stays reachable
                    // The result may be a later block, but head stays valid: it is one of the
                    // test's own blocks, which are not freed here.
                    CDataPackage* first = head->ReclaimGarbage();
                    EXPECT_EQ(first ? first->FlattenPackage() : "", model);
                    break;
                }
                case 8: {  // write into the first block's room
                    if (split)
                        break;
                    const uint32_t count = below(8);
                    // The new bytes go to the end of the first block, which is usually the middle
                    // of the whole text. That place has to be taken before the write makes the
                    // block longer.
                    const uint32_t at = head->GetTopLevelLength();
                    const std::string bytes(count, char('0' + below(10)));
                    head->Write(bytes.data(), count, &out);
                    model.insert(at, bytes.substr(0, out));
                    break;
                }
            }
            EXPECT_EQ(head->FlattenPackage(), model);
        }
        head->DestroyPackage();  // frees the copies linked in, logs for our own blocks
    }
    // The captured text is dropped, but the capture has to be ended so that later tests can write
    // to stderr again.
    testing::internal::GetCapturedStderr();
}

}  // namespace

namespace {

// Copies handed to other threads share the storage; each thread copies and frees its own.
TEST(DataPackage, SharedStorageAcrossThreads) {
    // The length covers the whole block from the start, so the bytes count as written before
    // memset gives them their value.
    CDataPackage source(4096, nullptr, 0, 4096);
    std::memset(source.GetTopLevelReadPtr(), 'k', 4096);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        // The copy is made before its thread starts, so each thread gets a block object of its own
        // and the threads have just the storage in common.
        CDataPackage* handed = source.DuplicatePackage();
        threads.emplace_back([handed, &good] {
            bool ok = true;
            for (int i = 0; i < 500; ++i) {
                CDataPackage* mine = handed->DuplicatePackage();
                // Cutting 4096 bytes at 100 leaves 3996 in the tail, so offset 3995 below is its
                // last byte.
                CDataPackage* tail = mine->Disjoint(100);
                char c = 0;
                ok = ok && tail->Peek(&c, 1, 3995) == RV_OK && c == 'k';
                // After the split the two parts are separate chains, so both must be destroyed on
                // each pass.
                tail->DestroyPackage();
                mine->DestroyPackage();
            }
            handed->DestroyPackage();
            // Each thread reports one result through the counter, and the main thread makes the
            // expectation after joining them all.
            good.fetch_add(ok ? 1 : 0);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(good.load(), 4);
}

}  // namespace
