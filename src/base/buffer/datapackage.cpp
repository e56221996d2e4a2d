/*
 * Implements a chain of byte blocks, each with a begin, read, write and end position: content lies
 * between read and write, free space between write and end. Bytes come in through Write, the write
 * advances or CPackageTail, and go out through Read, Peek, FlattenPackage or FillIov. A duplicate
 * has its own positions but shares the counted blob; wrapped memory is copied instead. The
 * DUPLICATED flag marks the blocks that DestroyPackage and ReclaimGarbage may delete; the others
 * are left to their owner.
 */
#include "base/buffer/datapackage.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Bits that only steer a constructor and are never stored: the storage request and the
// lock byte.
constexpr uint32_t kConstructorOnly = CDataPackage::NEW_STORAGE | 0xFF00u;

// Moves one position of a block by `step` within `room` bytes; `expr` is the assertion that
// a larger step breaks (checked here in a form that cannot overflow).
RvResult MoveWithin(char*& position, uint32_t step, uint32_t room, const char* expr) {
    // A step equal to the room is allowed: with 10 bytes of room, 10 reaches the limit, while 11
    // is refused and the position stays.
    if (step > room) {
        MX_ERROR_TRACE(__FILE__ << ":" << __LINE__ << " Assert failed: " << expr);
        return RV_ERROR_INVALID_OPERATION;
    }
    if (step)
        position += step;
    return RV_OK;
}

}  // namespace

// The assertion line for a check whose textbook form could overflow; the check itself is
// made in a form that cannot.
#define DP_ASSERT_TEXT(ok, text)                                                    \
    do {                                                                            \
        if (!(ok))                                                                  \
            MX_ERROR_TRACE(__FILE__ << ":" << __LINE__ << " Assert failed: " text); \
    } while (0)

// Wraps data, which must then outlive the block, unless NEW_STORAGE asks for fresh memory; in that
// case data is not copied here. A length marks bytes as already written; one larger than size is
// refused and leaves the block empty.
CDataPackage::CDataPackage(uint32_t size, const void* data, uint32_t flags, uint32_t length)
    : m_Flag(flags & ~kConstructorOnly) {
    if (data && OS_BIT_DISABLED(flags, NEW_STORAGE)) {
        // Wrapped memory may be written through (a receive buffer); const is the caller's view.
        m_pBeginPtr = m_pReadPtr = m_pWritePtr = const_cast<char*>(static_cast<const char*>(data));
        m_pEndPtr = m_pBeginPtr + size;
        m_Flag |= DONT_DELETE;
    } else {
        // The flag must agree with the storage, because DuplicateTopLevel chooses by it between
        // copying and sharing.
        m_Flag &= ~static_cast<uint32_t>(DONT_DELETE);
        if (size > 0)
            SetStorage(CBlobData::Allocate(size));
    }
    if (length)
        AdvanceTopLevelWritePtr(length);
}

// Positions start at the beginning of the blob, so the block looks empty until the caller moves
// them, as DuplicateTopLevel does.
CDataPackage::CDataPackage(CBlobData* blob, uint32_t aFlag)
    : m_Flag(aFlag & ~(static_cast<uint32_t>(DONT_DELETE) | kConstructorOnly)) {
    MX_ASSERT(OS_BIT_DISABLED(aFlag, CDataPackage::DONT_DELETE));
    if (blob)
        SetStorage(blob);
}

// Blocks linked behind this one are not touched; DestroyPackage is what ends a chain.
CDataPackage::~CDataPackage() {}

void CDataPackage::SetStorage(CBlobData* blob) {
    // A failed allocation ends here and leaves a block without space. The constructor can't return
    // an error, so callers check the space or the begin position.
    if (!blob)
        return;
    m_pDataBlock = blob;
    m_pBeginPtr = m_pReadPtr = m_pWritePtr = blob->GetData();
    m_pEndPtr = m_pBeginPtr + blob->GetSize();
}

uint32_t CDataPackage::GetPackageLength() const {
    uint32_t total = 0;
    for (const CDataPackage* p = this; p; p = p->m_pNext) total += p->GetTopLevelLength();
    return total;
}

uint32_t CDataPackage::GetPackageSpace() const {
    uint32_t total = 0;
    for (const CDataPackage* p = this; p; p = p->m_pNext) total += p->GetTopLevelSpace();
    return total;
}

// Takes bytes across the chain. A null dst skips them uncopied, and advance 0 leaves the positions
// alone. A short chain still yields what it has: with 5 bytes readable and a count of 8, out is 5,
// those 5 are consumed if advancing, and the result is RV_ERROR_PARTIAL_DATA.
RvResult CDataPackage::Read(void* dst, uint32_t count, uint32_t* out, uint8_t advance) {
    char* to = static_cast<char*>(dst);
    uint32_t total = 0;
    for (CDataPackage* p = this; p && total < count; p = p->m_pNext) {
        // Drained blocks are passed over first: a long chain is mostly drained ones.
        if (p->m_pWritePtr <= p->m_pReadPtr) {
            MX_ASSERT(p->m_pWritePtr == p->m_pReadPtr);
            continue;
        }
        MX_ASSERT(OS_BIT_DISABLED(p->m_Flag, CDataPackage::READ_LOCKED));
        const uint32_t n = std::min(p->GetTopLevelLength(), count - total);
        if (to)
            std::memcpy(to + total, p->m_pReadPtr, n);
        if (advance)
            p->m_pReadPtr += n;
        total += n;
    }
    if (out)
        *out = total;
    return total == count ? RV_OK : RV_ERROR_PARTIAL_DATA;
}

// Copies from offset bytes behind the read position without consuming. With blocks of 4 and 6
// bytes, offset 3 and count 5, one byte comes from the first block and Read fetches the other 4
// from the second.
RvResult CDataPackage::Peek(void* dst, uint32_t count, uint32_t offset, uint32_t* out) {
    if (out)
        *out = 0;
    if (count == 0)
        return RV_OK;
    CDataPackage* p = this;
    // An offset equal to the length belongs to the next block; empty blocks are passed over by the
    // same test.
    while (p && offset >= p->GetTopLevelLength()) {
        offset -= p->GetTopLevelLength();
        p = p->m_pNext;
    }
    if (!p)
        return RV_ERROR_PARTIAL_DATA;
    MX_ASSERT(OS_BIT_DISABLED(p->m_Flag, CDataPackage::READ_LOCKED));
    char* to = static_cast<char*>(dst);
    const uint32_t here = p->GetTopLevelLength() - offset;
    if (here >= count) {
        if (to)
            std::memcpy(to, p->m_pReadPtr + offset, count);
        if (out)
            *out = count;
        return RV_OK;
    }
    if (to)
        std::memcpy(to, p->m_pReadPtr + offset, here);
    uint32_t rest = 0;
    RvResult rv = RV_ERROR_PARTIAL_DATA;
    if (p->m_pNext)
        rv = p->m_pNext->Read(to ? to + here : nullptr, count - here, &rest, 0);
    if (out)
        *out = here + rest;
    return rv;
}

RvResult CDataPackage::AdvanceTopLevelReadPtr(uint32_t aStep) {
    MX_ASSERT(OS_BIT_DISABLED(m_Flag, CDataPackage::READ_LOCKED));
    return MoveWithin(m_pReadPtr, aStep, GetTopLevelLength(), "m_pWritePtr >= m_pReadPtr + aStep");
}

std::string CDataPackage::FlattenPackage() const {
    std::string flat;
    flat.reserve(static_cast<size_t>(GetPackageLength()) + 1);
    for (const CDataPackage* p = this; p; p = p->m_pNext) {
        MX_ASSERT(OS_BIT_DISABLED(p->m_Flag, CDataPackage::READ_LOCKED));
        if (p->m_pWritePtr > p->m_pReadPtr)
            flat.append(p->m_pReadPtr, p->GetTopLevelLength());
    }
    return flat;
}

// Points the entries at the blocks' own bytes, so the chain must stay alive and unchanged until
// they have been used. Nothing is consumed; the caller advances by what was really written. Blocks
// of 5, 0, 7 and 3 bytes with max 2 give entries of 5 and 7, a total of 12, and outNext at the
// block of 3.
uint32_t CDataPackage::FillIov(struct iovec* iov, uint32_t max, uint32_t* outTotal,
                               CDataPackage** outNext) {
    uint32_t filled = 0;
    uint32_t total = 0;
    CDataPackage* p = this;
    for (; p && filled < max; p = p->m_pNext) {
        MX_ASSERT(OS_BIT_DISABLED(p->m_Flag, CDataPackage::READ_LOCKED));
        const uint32_t len = p->GetTopLevelLength();
        if (p->m_pWritePtr <= p->m_pReadPtr)
            continue;
        iov[filled].iov_base = p->m_pReadPtr;
        iov[filled].iov_len = len;
        ++filled;
        total += len;
    }
    // Empty blocks left over need no further write.
    while (p && p->m_pWritePtr <= p->m_pReadPtr) p = p->m_pNext;
    if (outTotal)
        *outTotal = total;
    if (outNext)
        *outNext = p;
    return filled;
}

// Fills this block only and never goes on to the next; out tells how much fitted. A null src marks
// the bytes as written without touching them.
RvResult CDataPackage::Write(const void* src, uint32_t count, uint32_t* out) {
    MX_ASSERT(OS_BIT_DISABLED(m_Flag, CDataPackage::WRITE_LOCKED));
    const uint32_t n = std::min(count, GetTopLevelSpace());
    if (n) {
        if (src)
            std::memcpy(m_pWritePtr, src, n);
        m_pWritePtr += n;
    }
    if (out)
        *out = n;
    return n == count ? RV_OK : RV_ERROR_PARTIAL_DATA;
}

RvResult CDataPackage::AdvanceTopLevelWritePtr(uint32_t aStep) {
    MX_ASSERT(OS_BIT_DISABLED(m_Flag, CDataPackage::WRITE_LOCKED));
    return MoveWithin(m_pWritePtr, aStep, GetTopLevelSpace(), "m_pWritePtr + aStep <= m_pEndPtr");
}

// Marks bytes already placed in the free space of the chain, block by block. With 4 and 6 bytes
// free, a count of 7 moves the first write position by 4 and the second by 3. When the space runs
// out, what was marked stays marked and out reports it.
RvResult CDataPackage::AdvancePackageWritePtr(uint32_t aCount, uint32_t* out) {
    uint32_t dwNeedWrite = aCount;  // still to be marked
    RvResult rv = RV_ERROR_PARTIAL_DATA;
    for (CDataPackage* pCurrent = this; pCurrent && dwNeedWrite > 0; pCurrent = pCurrent->m_pNext) {
        MX_ASSERT(OS_BIT_DISABLED(pCurrent->m_Flag, CDataPackage::WRITE_LOCKED));
        // A block that has been partly read stops the walk; blocks before it keep their advance.
        if (pCurrent->m_pBeginPtr != pCurrent->m_pReadPtr) {
            MX_ASSERT(pCurrent->m_pBeginPtr == pCurrent->m_pReadPtr);
            MX_ERROR_TRACE("CDataPackage::AdvancePackageWritePtr, can't advance. m_pBeginPtr="
                           << static_cast<const void*>(pCurrent->m_pBeginPtr)
                           << " m_pReadPtr=" << static_cast<const void*>(pCurrent->m_pReadPtr));
            if (out)
                *out = aCount - dwNeedWrite;
            return RV_ERROR_PARTIAL_DATA;
        }
        const uint32_t n = std::min(dwNeedWrite, pCurrent->GetTopLevelSpace());
        if (n)
            pCurrent->m_pWritePtr += n;
        dwNeedWrite -= n;
    }
    if (dwNeedWrite == 0 && aCount > 0)
        rv = RV_OK;
    else
        MX_ASSERT(aCount > dwNeedWrite);  // logged when nothing at all was marked
    if (out)
        *out = aCount - dwNeedWrite;
    return rv;
}

// Overwrites readable bytes in place, without moving a position; blocks sharing the blob see the
// change. With blocks of 4 and 6 bytes and offset 5, the first is skipped and writing starts at
// byte 1 of the second.
RvResult CDataPackage::Update(const void* aSrc, uint32_t aCount, uint32_t dwOffset) {
    MX_ASSERT_RETURN(aCount > 0 && aSrc, RV_ERROR_INVALID_ARG);
    // Checked before the first copy, so that a range that doesn't fit changes nothing.
    const bool fits = uint64_t(GetPackageLength()) >= uint64_t(aCount) + dwOffset;
    DP_ASSERT_TEXT(fits, "GetPackageLength() >=(aCount + dwOffset)");
    if (!fits)
        return RV_ERROR_INVALID_ARG;
    const char* from = static_cast<const char*>(aSrc);
    for (CDataPackage* p = this; p && aCount > 0; p = p->m_pNext) {
        MX_ASSERT(OS_BIT_DISABLED(p->m_Flag, CDataPackage::READ_LOCKED));
        const uint32_t len = p->GetTopLevelLength();
        if (dwOffset >= len) {
            dwOffset -= len;
            continue;
        }
        const uint32_t n = std::min(aCount, len - dwOffset);
        std::memcpy(p->m_pReadPtr + dwOffset, from, n);
        from += n;
        aCount -= n;
        dwOffset = 0;
    }
    return RV_OK;
}

void CDataPackage::Append(CDataPackage* aMb) {
    MX_ASSERT_RETURN_VOID(aMb);
    CDataPackage* pMbMove = this;
    for (;;) {
        // Linking a block that is already in this chain would close a loop and no walk would end.
        if (aMb == pMbMove) {
            MX_ASSERT(aMb != pMbMove);
            return;
        }
        if (!pMbMove->m_pNext)
            break;
        pMbMove = pMbMove->m_pNext;
    }
    pMbMove->m_pNext = aMb;
}

// Appends without walking this chain: the caller passes its last block, and only aMb is walked.
// Returns the new last block, or the old tail when the package is refused.
CDataPackage* CDataPackage::Append(CDataPackage* aMb, CDataPackage* tail) {
    MX_ASSERT_RETURN(aMb && tail, tail);
    MX_ASSERT_RETURN(!tail->m_pNext, tail);
    CDataPackage* last = aMb;
    for (;;) {
        // A package holding our ends would close the chain into a ring.
        if (last == tail || last == this) {
            MX_ASSERT(aMb != last);
            return tail;
        }
        if (!last->m_pNext)
            break;
        last = last->m_pNext;
    }
    tail->m_pNext = aMb;
    return last;
}

// Hands package over to the chain and keeps the tail current, so that repeated appends don't
// search for the end.
void CPackageTail::Link(CDataPackage*& head, CDataPackage* package) {
    if (!package)
        return;
    if (head && m_tail) {
        m_tail = head->Append(package, m_tail);
    } else {
        if (head)
            head->Append(package);  // a tail never kept: found once
        else
            head = package;
        m_tail = nullptr;
        Follow(head);
    }
    // The linked blocks may share their storage with another package, so Copy must not fill up
    // their free space.
    m_owned = false;
}

// Finds the end anew, for a head that was changed other than through Link. A null rest leaves no
// tail.
void CPackageTail::Follow(CDataPackage* rest) {
    m_owned = false;
    m_tail = rest;
    while (m_tail && m_tail->m_pNext) m_tail = m_tail->m_pNext;
}

// Tops up the tail, then puts the rest in a new block. With 10 bytes free and n of 30, 10 go into
// the tail and 20 into a block of at least kCopyBlock bytes. On failure, the bytes copied so far
// stay in the chain.
bool CPackageTail::Copy(CDataPackage*& head, const void* bytes, uint32_t n) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        if (!head || !m_tail || !m_owned || m_tail->GetTopLevelSpace() == 0) {
            CDataPackage* b = new (std::nothrow)
                CDataPackage(std::max(n, kCopyBlock), nullptr, CDataPackage::DUPLICATED);
            // A block whose allocation failed has no space, and the loop would make no progress
            // with it.
            if (!b || b->GetTopLevelSpace() == 0) {
                delete b;
                return false;
            }
            Link(head, b);
            // Set after Link, which clears it; this block's storage was just made here.
            m_owned = true;
        }
        uint32_t wrote = 0;
        m_tail->Write(p, n, &wrote);
        p += wrote;
        n -= wrote;
    }
    return true;
}

bool CPackageTail::Add(CDataPackage*& head, const CDataPackage& data) {
    const uint32_t len = data.GetPackageLength();
    if (len == 0)
        return true;
    // Small pieces are packed together into the tail block, while larger ones are worth a block of
    // their own that shares the blob.
    if (len < kShareMin) {
        for (const CDataPackage* b = &data; b; b = b->GetNext())
            if (!Copy(head, b->GetTopLevelReadPtr(), b->GetTopLevelLength()))
                return false;
        return true;
    }
    CDataPackage* copy = data.DuplicatePackage();
    if (!copy)
        return false;
    Link(head, copy);
    return true;
}

// Copies this block alone; the result is not linked to anything and the caller owns it.
CDataPackage* CDataPackage::DuplicateTopLevel() const {
    CDataPackage* copy = nullptr;
    if (OS_BIT_ENABLED(m_Flag, DONT_DELETE)) {
        MX_ASSERT(!m_pDataBlock);
        MX_ASSERT(OS_BIT_DISABLED(m_Flag, CDataPackage::WRITE_LOCKED));
        // The whole region is copied, read bytes and free space included, so that the
        // copy's positions mean what the original's did.
        const uint32_t size = static_cast<uint32_t>(m_pEndPtr - m_pBeginPtr);
        copy = new (std::nothrow)
            CDataPackage(size, m_pBeginPtr, (m_Flag & ~DONT_DELETE) | NEW_STORAGE, 0);
        if (!copy)
            return nullptr;
        if (size) {
            if (!copy->m_pBeginPtr) {
                delete copy;
                return nullptr;
            }
            // With NEW_STORAGE the constructor only allocated, so the bytes are brought over here.
            std::memcpy(copy->m_pBeginPtr, m_pBeginPtr, size);
        }
    } else {
        // The blob is shared and no bytes are copied; only the positions are separate.
        copy = new (std::nothrow) CDataPackage(m_pDataBlock.Get(), m_Flag);
        if (!copy)
            return nullptr;
    }
    if (copy->m_pBeginPtr) {
        // Positions are carried over as distances from the beginning, since new storage lies at
        // another address.
        copy->m_pReadPtr = copy->m_pBeginPtr + (m_pReadPtr - m_pBeginPtr);
        copy->m_pWritePtr = copy->m_pBeginPtr + (m_pWritePtr - m_pBeginPtr);
    }
    copy->m_Flag |= DUPLICATED;
    return copy;
}

// Gives a block showing len bytes from offset within this block's content, or null if the range
// exceeds it.
CDataPackage* CDataPackage::ShareTopLevel(uint32_t offset, uint32_t len) const {
    if (uint64_t(offset) + len > GetTopLevelLength())
        return nullptr;
    if (OS_BIT_ENABLED(m_Flag, DONT_DELETE)) {
        // Wrapping just the wanted range first makes the duplicate copy those bytes and not the
        // whole region.
        CDataPackage wrap(len, m_pReadPtr + offset, DONT_DELETE, len);
        return wrap.DuplicateTopLevel();
    }
    CDataPackage* part = DuplicateTopLevel();
    if (!part)
        return nullptr;
    // With the read position at 2, offset 3 and len 4, the part reads from 5 to 9.
    part->m_pReadPtr += offset;
    part->m_pWritePtr = part->m_pReadPtr + len;
    return part;
}

// Copies the whole chain or nothing: if one block fails, the copies made so far are destroyed.
// Empty blocks are copied as well.
CDataPackage* CDataPackage::DuplicatePackage() const {
    CDataPackage* head = nullptr;
    CDataPackage* last = nullptr;
    for (const CDataPackage* p = this; p; p = p->m_pNext) {
        CDataPackage* copy = p->DuplicateTopLevel();
        if (!copy) {
            MX_ERROR_TRACE("CDataPackage::DuplicatePackage, out of memory. this="
                           << static_cast<const void*>(this));
            if (head)
                head->DestroyPackage();
            return nullptr;
        }
        if (last)
            last->m_pNext = copy;
        else
            head = copy;
        last = copy;
    }
    return head;
}

void CDataPackage::DestroyPackage() {
    CDataPackage* kept = nullptr;  // the last block left to its owner
    CDataPackage* pMbMove = this;
    while (pMbMove) {
        // Taken before the block is deleted.
        CDataPackage* next = pMbMove->m_pNext;
        if (OS_BIT_ENABLED(pMbMove->m_Flag, DUPLICATED)) {
            if (kept)
                kept->m_pNext = nullptr;  // it would point at freed memory
            kept = nullptr;
            delete pMbMove;
        } else {
            MX_ASSERT(OS_BIT_ENABLED(pMbMove->m_Flag, DUPLICATED));
            kept = pMbMove;
        }
        pMbMove = next;
    }
}

// Cuts the chain so that aStart bytes stay here, and returns the rest. With blocks of 4 and 6
// bytes and a cut at 7, the second keeps 3 bytes and a duplicate holding the other 3 heads the
// tail. Null also comes back when nothing lies behind the cut, so it does not by itself mean
// failure.
CDataPackage* CDataPackage::Disjoint(uint32_t aStart) {
    // The offset is checked on the way (it is too large when the walk runs out), so that
    // cutting units off a long chain walks it once.
    uint32_t remaining = aStart;
    CDataPackage* tail = nullptr;
    CDataPackage* p = this;
    for (; p; p = p->m_pNext) {
        const uint32_t len = p->GetTopLevelLength();
        // Only a cut at 0 can get here: leading empty blocks stay in front.
        if (remaining == 0 && len == 0)
            continue;
        // A cut on a block border needs no duplicate, just the link undone.
        if (remaining == len) {
            tail = p->m_pNext;
            p->m_pNext = nullptr;
            break;
        }
        if (remaining < len) {
            CDataPackage* copy = p->DuplicateTopLevel();
            if (!copy) {
                MX_ERROR_TRACE("CDataPackage::Disjoint, out of memory. this="
                               << static_cast<const void*>(this));
                return nullptr;
            }
            copy->m_pNext = p->m_pNext;
            copy->m_pReadPtr += remaining;
            p->m_pWritePtr = p->m_pReadPtr + remaining;
            p->m_pNext = nullptr;
            tail = copy;
            break;
        }
        remaining -= len;
    }
    if (!p) {
        // The walk also runs out for a cut at 0 in a chain without content, which is no error.
        DP_ASSERT_TEXT(remaining == 0, "aStart <= GetPackageLength()");
        return nullptr;
    }

    // The caller owns the tail, so every block of it must be a copy of ours.
    CDataPackage* prev = nullptr;
    for (CDataPackage* q = tail; q; prev = q, q = q->m_pNext) {
        if (OS_BIT_ENABLED(q->m_Flag, DUPLICATED))
            continue;
        MX_WARNING_TRACE(
            "CDataPackage::Disjoint, there are not DUPLICATED blocks behind the disjointed block.");
        CDataPackage* copy = q->DuplicateTopLevel();
        if (!copy)
            continue;  // out of memory: left linked, DestroyPackage will pass it over
        // The copy takes the place of q, which is unlinked because its owner will end it.
        copy->m_pNext = q->m_pNext;
        q->m_pNext = nullptr;
        if (prev)
            prev->m_pNext = copy;
        else
            tail = copy;
        // q has lost its link, so the loop must go on from the copy; it also becomes the next
        // prev.
        q = copy;
    }
    return tail;
}

// Frees drained blocks at the front and returns the first one with content, or null if there is
// none. The caller must replace its head with the result, since this block may be gone. Empty
// blocks further back are not reached.
CDataPackage* CDataPackage::ReclaimGarbage() {
    CDataPackage* kept = nullptr;  // the last empty block left to its owner
    CDataPackage* p = this;
    while (p && p->m_pWritePtr <= p->m_pReadPtr) {
        CDataPackage* next = p->m_pNext;
        if (OS_BIT_ENABLED(p->m_Flag, DUPLICATED)) {
            if (kept)
                kept->m_pNext = next;  // skip the freed block
            delete p;
        } else {
            kept = p;
        }
        p = next;
    }
    return p;
}

// Marks the point that RewindPackage returns to when restore is set.
void CDataPackage::SavePackageReadPtr() {
    for (CDataPackage* p = this; p; p = p->m_pNext) p->m_pSaveReadPtr = p->m_pReadPtr;
}

// With restore, bytes read since SavePackageReadPtr become readable again and write positions
// stay. Without it, all content is dropped and each block's whole room is free again.
void CDataPackage::RewindPackage(uint8_t restore) {
    for (CDataPackage* i = this; i; i = i->m_pNext) {
        if (restore) {
            MX_ASSERT(i->m_pSaveReadPtr || !i->m_pReadPtr);
            // Without a saved position the block keeps its own, which is at least valid.
            if (i->m_pSaveReadPtr)
                i->m_pReadPtr = i->m_pSaveReadPtr;
        } else {
            // Emptied as a whole: a read position past the write position would break
            // every length.
            i->m_pReadPtr = i->m_pWritePtr = i->m_pBeginPtr;
            // An old saved position could lie past the reset write position, so a later restore
            // must not find it.
            i->m_pSaveReadPtr = nullptr;
        }
    }
}
