// A read-only file over bytes held in one data-package block, for the in-memory readers: the
// same calls as the memory file kind, plus windows onto the bytes so that readers need not copy
// them out. Used on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "media/windowfile.h"

class CDataPackage;

class CPackageFile final : public CWindowFile {
public:
    CPackageFile() = default;
    ~CPackageFile() override;

    // The content itself in place of a path, copied once into storage the file keeps across
    // fclose and reopening, so that reopening with content of no greater size allocates nothing.
    RvResult fopen(const std::string& content, const std::string& mode) override;
    // Shares the package's storage; wrapped caller memory or a chain is copied once.
    RvResult Open(CDataPackage& data);
    RvResult fclose() override;
    RvResult fseek(int64_t offset, int whence) override;
    unsigned long fread(void* buffer, unsigned long size) override;
    int64_t ftell() override { return m_pos; }
    int fEof() override { return m_pos >= int64_t(m_size) ? 1 : 0; }
    RvResult Lock(uint8_t, uint8_t) override { return RV_OK; }
    const std::string& GetFileName() override { return m_name; }

    // The next `len` bytes without moving, or null when fewer are left.
    const uint8_t* Window(uint32_t len) override {
        return m_bytes && m_pos + int64_t(len) <= int64_t(m_size) ? m_bytes + m_pos : nullptr;
    }
    void Skip(uint32_t len) override { m_pos += len; }
    CDataPackage* Share(uint32_t len) override;
    // The whole content as one block, read position at its start (null when closed).
    CDataPackage* Data() const { return m_data; }

private:
    CDataPackage* m_data = nullptr;  // owned: a duplicate, or (m_wrapsCopy) a plain wrap of m_copy
    bool m_wrapsCopy = false;
    const uint8_t* m_bytes = nullptr;
    uint32_t m_size = 0;
    int64_t m_pos = 0;
    std::string m_name;  // always empty
    std::string m_copy;  // the bytes of the last fopen; its capacity outlives fclose
};
