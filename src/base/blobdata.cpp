/*
 * Keeps a counted blob and its bytes in one malloc block. Allocate only builds it; CreateBlobData
 * also fills it and takes the first reference.
 */
#include "base/blobdata.h"

#include <cstdlib>
#include <cstring>
#include <new>

// The bytes start right behind the object, where Allocate reserved room for them.
CBlobData::CBlobData(uint32_t size) : m_size(size), m_pData(reinterpret_cast<char*>(this + 1)) {}

CBlobData::~CBlobData() {}

CBlobData* CBlobData::Allocate(uint32_t size) {
    void* memory = std::malloc(sizeof(CBlobData) + size);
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
    // Placement new over malloc is undone in two steps; delete would not match it.
    this->~CBlobData();
    std::free(this);
}
