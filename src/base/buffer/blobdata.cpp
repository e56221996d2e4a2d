#include "base/buffer/blobdata.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/thread/threadctl.h"

CBlobData::CBlobData(uint32_t size) : m_size(size), m_pData(reinterpret_cast<char*>(this + 1)) {}

CBlobData::~CBlobData() {}

namespace {
// Blobs the size of a network read step come and go once per received piece, made on the
// network thread and freed on its user's: the allocator would hand back fresh pages (a fault
// per page) each time. A few such allocations are kept for reuse instead, all of one size.
constexpr uint32_t kPooledRoom = 128 * 1024;
constexpr uint32_t kPooledMin = kPooledRoom / 2;  // smaller blobs would waste the room
constexpr size_t kPoolMax = 16;                   // at most 2 MiB kept idle

// Under the address checker reuse would hide a use after free: every blob is freed.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MX_BLOB_ADDRESS_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MX_BLOB_ADDRESS_CHECKED 1
#endif
#if defined(MX_BLOB_ADDRESS_CHECKED)
constexpr bool kPoolOn = false;
#else
constexpr bool kPoolOn = true;
#endif

bool Pooled(uint32_t size) {
    return kPoolOn && size > kPooledMin && size <= kPooledRoom;
}

struct CBlobPool {
    CMutexWrapper lock;
    size_t count = 0;
    void* items[kPoolMax];
};

// Never destroyed: blobs may be freed during the program's exit.
CBlobPool& Pool() {
    static CBlobPool* pool = new CBlobPool();
    return *pool;
}

void* Take(uint32_t size) {
    if (Pooled(size)) {
        CBlobPool& pool = Pool();
        {
            CLockObjT<CMutexWrapper> guard(pool.lock);
            if (pool.count)
                return pool.items[--pool.count];
        }
        size = kPooledRoom;
    }
    return std::malloc(sizeof(CBlobData) + size);
}

void Give(void* memory, uint32_t size) {
    if (Pooled(size)) {
        CBlobPool& pool = Pool();
        CLockObjT<CMutexWrapper> guard(pool.lock);
        if (pool.count < kPoolMax) {
            pool.items[pool.count++] = memory;
            return;
        }
    }
    std::free(memory);
}
}  // namespace

CBlobData* CBlobData::Allocate(uint32_t size) {
    void* memory = Take(size);
    if (!memory) {
        MX_ERROR_TRACE("CBlobData::Allocate, out of memory, size=" << size);
        return nullptr;
    }
    return new (memory) CBlobData(size);
}

RvResult CBlobData::CreateBlobData(CBlobData*& aDb, uint32_t aSize, const void* source) {
    MX_ASSERT(!aDb);
    MX_ASSERT_RETURN(aSize > 0, RV_ERROR_INVALID_ARG);
    CBlobData* blob = Allocate(aSize);
    if (!blob)
        return RV_ERROR_OUT_OF_MEMORY;
    if (source)
        std::memcpy(blob->m_pData, source, aSize);
    blob->AddReference();
    aDb = blob;
    return RV_OK;
}

void CBlobData::OnReferenceDestory() {
    const uint32_t size = m_size;
    this->~CBlobData();
    Give(this, size);
}
