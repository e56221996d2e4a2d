// The counted file interface of the media readers, the plain and the in-memory file, and
// their factory. A file object is used on one thread; Lock works between processes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/buffer/refctl.h"
#include "base/rvresult.h"

// Shaped after the standard stream functions. Positions are 64-bit; kClosedPosition is
// what ftell reports on a closed file.
class IUCFile : public IReferenceControl {
public:
    static constexpr int64_t kClosedPosition = 0xFFFFFFFFll;

    virtual RvResult fopen(const std::string& name, const std::string& mode) = 0;
    virtual RvResult fclose() = 0;
    virtual RvResult fseek(int64_t offset, int whence) = 0;
    virtual RvResult fflush() = 0;
    virtual unsigned long fwrite(const void* data, unsigned long size) = 0;
    virtual unsigned long fwrite(const std::string& text) = 0;
    virtual unsigned long fread(void* buffer, unsigned long size) = 0;
    virtual int64_t ftell() = 0;
    virtual int fEof() = 0;
    virtual RvResult Lock(uint8_t lock, uint8_t retry) = 0;
    virtual const std::string& GetFileName() = 0;
    virtual void SetBufferSize(int size) = 0;
};

// The count of every file kind: a file object lives on one thread.
class CUCFileCounted : public IUCFile, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CUCFileCounted() = default;
    CUCFileCounted(const CUCFileCounted&) = delete;
    CUCFileCounted& operator=(const CUCFileCounted&) = delete;

    uint32_t AddReference() override { return CReferenceControlT::AddReference(); }
    uint32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
};

// A plain file stream.
class CUCFileSimple : public CUCFileCounted {
public:
    ~CUCFileSimple() override;

    RvResult fopen(const std::string& name, const std::string& mode) override;
    RvResult fclose() override;
    RvResult fseek(int64_t offset, int whence) override;
    RvResult fflush() override;
    unsigned long fwrite(const void* data, unsigned long size) override;
    unsigned long fwrite(const std::string& text) override {
        return fwrite(text.data(), text.size());
    }
    unsigned long fread(void* buffer, unsigned long size) override;
    int64_t ftell() override;
    int fEof() override;
    RvResult Lock(uint8_t lock, uint8_t retry) override;
    const std::string& GetFileName() override { return m_name; }
    void SetBufferSize(int) override {}

private:
    FILE* m_fp = nullptr;
    std::string m_name;
};

// A read-only file whose whole content is given to fopen in place of a path.
class CUCFileMemory : public CUCFileCounted {
public:
    RvResult fopen(const std::string& content, const std::string& flag) override;
    RvResult fclose() override { return RV_OK; }
    RvResult fseek(int64_t offset, int whence) override;
    RvResult fflush() override { return RV_OK; }
    unsigned long fwrite(const void*, unsigned long) override { return RV_ERROR_NOT_IMPLEMENTED; }
    unsigned long fwrite(const std::string&) override { return RV_ERROR_NOT_IMPLEMENTED; }
    unsigned long fread(void* buffer, unsigned long size) override;
    int64_t ftell() override { return m_position; }
    int fEof() override { return m_position >= static_cast<int64_t>(m_content.size()) ? 1 : 0; }
    RvResult Lock(uint8_t, uint8_t) override { return RV_OK; }
    const std::string& GetFileName() override { return m_name; }
    void SetBufferSize(int) override {}

private:
    std::string m_content;
    int64_t m_position = 0;
    std::string m_name;  // always empty
};

enum UC_FILE_TYPE { UC_FILE_SIMPLE = 0, UC_FILE_BUFFER = 1, UC_FILE_MEMORY = 2 };

class CUCFileFactory {
public:
    using UC_FILE_TYPE = ::UC_FILE_TYPE;
    // A new closed file with count 0, or null for an unknown type.
    static IUCFile* CreateUCFile(UC_FILE_TYPE type);
};

// Whole-file record lock (lock != 0) or unlock on an open stream, waiting until granted.
RvResult LockWholeFile(FILE* fp, uint8_t lock, uint8_t retry);
