// Reference-counted storage of a fixed size, its bytes in the same allocation as the object.
// The count may change on any thread; the bytes belong to whoever holds the blocks over it.
#pragma once

#include <cstdint>

#include "base/buffer/refctl.h"
#include "base/rvresult.h"

class CBlobData : public CReferenceControlT<CMutexWrapper> {
public:
    CBlobData(const CBlobData&) = delete;
    CBlobData& operator=(const CBlobData&) = delete;

    // A blob of `size` bytes (copied from `source` when given, undefined otherwise) with
    // count 1, stored in `out`. RV_ERROR_INVALID_ARG for a size of 0.
    static RvResult CreateBlobData(CBlobData*& out, uint32_t size, const void* source = nullptr);

    uint32_t GetSize() const { return m_size; }
    char* GetData() const { return m_pData; }

    // Destroys the object and frees its one allocation.
    void OnReferenceDestory() override;

private:
    friend class CDataPackage;

    explicit CBlobData(uint32_t size);
    ~CBlobData() override;

    // A blob with count 0, or null when the memory is not there.
    static CBlobData* Allocate(uint32_t size);

    uint32_t m_size;
    char* m_pData;
};
