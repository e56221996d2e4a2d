// Read-only files whose bytes a reader looks at in place and hands on as data packages that share
// the file's storage, so that a tag costs no copy and no storage of its own: a finished file on
// disk read in blocks (CBlockFile), or bytes held in memory (CPackageFile). Used on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/buffer/blobdata.h"
#include "base/file/ucfilesimple.h"

class CDataPackage;

class CWindowFile : public CUCFileCounted {
public:
    // Read-only: nothing is written or buffered for writing.
    RvResult fflush() override { return RV_OK; }
    unsigned long fwrite(const void*, unsigned long) override { return 0; }
    unsigned long fwrite(const std::string&) override { return 0; }
    void SetBufferSize(int) override {}

    // The next `len` bytes without moving, or null when fewer are left. Valid until the next
    // call of any other operation.
    virtual const uint8_t* Window(uint32_t len) = 0;
    virtual void Skip(uint32_t len) = 0;
    // A heap package over the next `len` bytes, sharing their storage (after a Window of at
    // least `len`); null without memory. Nothing moves.
    virtual CDataPackage* Share(uint32_t len) = 0;
};

// A finished file read with pread into a block of shared storage: a tag read from it shares the
// block, which is filled again in place once nobody holds it, or replaced while somebody does.
class CBlockFile final : public CWindowFile {
public:
    // The block and its spare take the room of the buffered file kind they replace.
    static constexpr uint32_t kBlockSize = 32 * 1024;

    CBlockFile() = default;
    ~CBlockFile() override;

    // Read modes only.
    RvResult fopen(const std::string& name, const std::string& mode) override;
    RvResult fclose() override;
    // Moves only; the block is kept, so a seek back into it reads nothing.
    RvResult fseek(int64_t offset, int whence) override;
    unsigned long fread(void* buffer, unsigned long size) override;
    int64_t ftell() override { return m_fd < 0 ? kClosedPosition : m_pos; }
    // Set when a read met the end of the file, cleared by fseek.
    int fEof() override { return m_fd < 0 || m_eof ? 1 : 0; }
    // A read-only file takes no locks.
    RvResult Lock(uint8_t, uint8_t) override { return RV_ERROR_NOT_IMPLEMENTED; }
    const std::string& GetFileName() override { return m_name; }

    const uint8_t* Window(uint32_t len) override;
    void Skip(uint32_t len) override { m_pos += len; }
    CDataPackage* Share(uint32_t len) override;

private:
    // Makes [m_pos, m_pos + len) present; false when the file ends first.
    bool Fill(uint32_t len);

    int m_fd = -1;
    int64_t m_pos = 0;
    CSmartPointer<CBlobData> m_block;
    CSmartPointer<CBlobData> m_spare;  // the block before, for the next fill
    int64_t m_blockPos = 0;            // the file offset of the block's first byte
    uint32_t m_blockLen = 0;           // bytes of the file in the block
    bool m_eof = false;
    std::string m_name;
};
