// One block of the chained byte buffer in which all data passes. A chain is used by one
// thread at a time; the storage (CBlobData) may be shared by blocks on several threads.
// Reads, lengths and splits walk the whole chain; writes fill this block only.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>

#include "base/buffer/blobdata.h"
#include "base/buffer/refctl.h"
#include "base/rvresult.h"

#ifndef OS_BIT_ENABLED
#define OS_BIT_ENABLED(dword, bit) (((dword) & (bit)) != 0)
#endif
#ifndef OS_BIT_DISABLED
#define OS_BIT_DISABLED(dword, bit) (((dword) & (bit)) == 0)
#endif

class CDataPackage {
public:
    enum : uint32_t {
        DONT_DELETE = 0x1,     // wraps caller memory and owns no storage
        NEW_STORAGE = 0x2,     // constructor only: fresh storage even when data is given
        READ_LOCKED = 0x100,   // never set: the constructors clear 0xFF00
        WRITE_LOCKED = 0x200,  // never set, as above
        DUPLICATED = 0x20000,  // a heap copy owned by its chain, freed by DestroyPackage
    };

    // With data and without NEW_STORAGE: wraps the caller's `size` bytes (DONT_DELETE).
    // Otherwise: fresh storage of `size` bytes (none at all for 0). Then `length` bytes are
    // marked as written, so that (size, data, DONT_DELETE, size) wraps existing bytes and
    // (size, nullptr, 0, 0) gives an empty block with room for `size` bytes.
    explicit CDataPackage(uint32_t size, const void* data = nullptr, uint32_t flags = 0,
                          uint32_t length = 0);
    // A block over existing storage, taking a reference to it; nothing written yet.
    CDataPackage(CBlobData* blob, uint32_t flags);
    // Releases the storage reference only; blocks behind this one are not touched.
    ~CDataPackage();
    CDataPackage(const CDataPackage&) = delete;
    CDataPackage& operator=(const CDataPackage&) = delete;

    // Unread bytes of this block.
    uint32_t GetTopLevelLength() const { return static_cast<uint32_t>(m_pWritePtr - m_pReadPtr); }
    // Unread bytes of the chain (walks it).
    uint32_t GetPackageLength() const;
    // Free space of the chain (walks it).
    uint32_t GetPackageSpace() const;

    // Copies up to `count` unread bytes across the chain into `dst` (no copy when null);
    // `advance` consumes them. 0, or RV_ERROR_PARTIAL_DATA with everything there was taken.
    RvResult Read(void* dst, uint32_t count, uint32_t* out = nullptr, uint8_t advance = 1);
    // Read without consuming, starting `offset` unread bytes in.
    RvResult Peek(void* dst, uint32_t count, uint32_t offset = 0, uint32_t* out = nullptr);
    // Skips `count` bytes across the chain.
    RvResult AdvancePackageReadPtr(uint32_t count, uint32_t* out = nullptr) {
        return Read(nullptr, count, out, 1);
    }
    // Skips `step` bytes of this block; RV_ERROR_INVALID_OPERATION when it holds fewer (nothing
    // moves).
    RvResult AdvanceTopLevelReadPtr(uint32_t step);
    // All unread bytes of the chain as one string; nothing moves.
    std::string FlattenPackage() const;
    // Describes the unread regions of up to `max` blocks for a gathered write; returns the
    // entries filled, the bytes described and the first block left out (null when none).
    uint32_t FillIov(struct iovec* iov, uint32_t max, uint32_t* outTotal = nullptr,
                     CDataPackage** outNext = nullptr);

    // Copies into the free space of this block (only reserves it when `src` is null).
    // 0, or RV_ERROR_PARTIAL_DATA with as much as fitted written.
    RvResult Write(const void* src, uint32_t count, uint32_t* out = nullptr);
    // Marks `step` bytes of this block as written; RV_ERROR_INVALID_OPERATION when the free space
    // is smaller.
    RvResult AdvanceTopLevelWritePtr(uint32_t step);
    // Marks `count` bytes as written across the chain, after the caller filled the memory.
    RvResult AdvancePackageWritePtr(uint32_t count, uint32_t* out = nullptr);
    // Overwrites `count` unread bytes `offset` bytes in, across blocks; nothing moves.
    RvResult Update(const void* src, uint32_t count, uint32_t offset = 0);

    // Links `package` and its chain behind the last block; no copy. Walks this chain: a chain
    // that keeps growing keeps its tail and uses the form below.
    void Append(CDataPackage* package);
    // Links `package` and its chain behind `tail`, the last block of this chain as the caller
    // kept it, walking only `package`; returns the new last block (`tail` when refused).
    CDataPackage* Append(CDataPackage* package, CDataPackage* tail);
    // A heap copy of the chain, every block DUPLICATED: wrapped memory is copied, storage
    // gains a reference. Null when memory ran out.
    CDataPackage* DuplicatePackage() const;
    // A heap copy of this block alone, DUPLICATED.
    CDataPackage* DuplicateTopLevel() const;
    // A heap DUPLICATED block over `len` of this block's unread bytes from `offset` on, sharing
    // their storage (wrapped memory: a copy of those bytes only). Null when they are not all
    // there or memory ran out.
    CDataPackage* ShareTopLevel(uint32_t offset, uint32_t len) const;
    // Frees every DUPLICATED block of the chain from this one (this one included).
    void DestroyPackage();
    // Keeps the first `offset` unread bytes and returns the rest as a chain of DUPLICATED
    // blocks owned by the caller; null when nothing is left.
    CDataPackage* Disjoint(uint32_t offset);
    // Frees the leading DUPLICATED blocks that hold no unread data; returns the first block
    // with data (null when none).
    CDataPackage* ReclaimGarbage();

    // Remembers the read position of every block of the chain.
    void SavePackageReadPtr();
    // restore != 0: every block back to its saved read position; 0: every block emptied.
    void RewindPackage(uint8_t restore = 1);

    CDataPackage* GetNext() const { return m_pNext; }
    char* GetTopLevelReadPtr() const { return m_pReadPtr; }
    char* GetTopLevelWritePtr() const { return m_pWritePtr; }
    uint32_t GetTopLevelSpace() const { return static_cast<uint32_t>(m_pEndPtr - m_pWritePtr); }
    uint32_t GetFlag() const { return m_Flag; }

private:
    friend class CPackageTail;
    void SetStorage(CBlobData* blob);

    CDataPackage* m_pNext = nullptr;
    CSmartPointer<CBlobData> m_pDataBlock;  // null over caller memory or without storage
    char* m_pReadPtr = nullptr;
    char* m_pWritePtr = nullptr;
    char* m_pSaveReadPtr = nullptr;
    char* m_pBeginPtr = nullptr;
    char* m_pEndPtr = nullptr;
    uint32_t m_Flag;
};

// The growing end of a chain of heap blocks that one owner builds at its tail and consumes from
// its head: appending costs the bytes appended, never a walk of the chain, and short pieces are
// copied into the free room of a block of its own, so that a peer sending tiny pieces cannot make
// the owner hold a block (and a walk) per piece. The owner calls Reset whenever the chain is
// freed, emptied to null or split, and Follow when a split leaves it a new last part.
class CPackageTail {
public:
    // Pieces shorter than this are copied rather than sharing the sender's storage.
    static constexpr uint32_t kShareMin = 16 * 1024;
    // Room of a block into which short pieces are copied.
    static constexpr uint32_t kCopyBlock = 16 * 1024;

    // Adds the unread bytes of `data` behind `head` (null when the chain is empty): copied when
    // short, else duplicated. False without memory (nothing is linked then).
    bool Add(CDataPackage*& head, const CDataPackage& data);
    // Copies `n` bytes behind `head`.
    bool Copy(CDataPackage*& head, const void* bytes, uint32_t n);
    // Links the heap chain `package` (DUPLICATED blocks, now the chain's) behind `head`.
    void Link(CDataPackage*& head, CDataPackage* package);
    // The chain's last part is now `rest` (null: the chain is empty): its end is found once.
    void Follow(CDataPackage* rest);
    // Destroys the chain at `head` (null is fine) and leaves it empty.
    void Free(CDataPackage*& head) {
        if (head)
            head->DestroyPackage();
        head = nullptr;
        Reset();
    }
    void Reset() {
        m_tail = nullptr;
        m_owned = false;
    }
    CDataPackage* Get() const { return m_tail; }

private:
    CDataPackage* m_tail = nullptr;
    bool m_owned = false;  // the last block's free room is ours to fill
};
