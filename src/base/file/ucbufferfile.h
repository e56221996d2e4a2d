// A file stream with its own read-ahead or write-behind buffer of up to 64 KiB.
// Used on one thread; the mode of fopen decides read or write for the whole time it is open.
#pragma once

#include "base/file/ucfilesimple.h"

class CUCBufferFile : public CUCFileCounted {
public:
    static constexpr uint32_t kBufferSize = 65536;
    static constexpr uint32_t kMinBufferSize = 1024;
    static constexpr int64_t kWriteOutSeconds =
        5;  // buffered bytes reach the disk at least this often

    ~CUCBufferFile() override;

    RvResult fopen(const std::string& name, const std::string& mode) override;
    // RV_ERROR_FAILURE when buffered bytes could not be written out.
    RvResult fclose() override;
    RvResult fseek(int64_t offset, int whence) override;
    RvResult fflush() override;
    // Returns the bytes taken: written, or held in the buffer.
    unsigned long fwrite(const void* data, unsigned long size) override;
    unsigned long fwrite(const std::string& text) override {
        return fwrite(text.data(), text.size());
    }
    unsigned long fread(void* buffer, unsigned long size) override;
    int64_t ftell() override;
    int fEof() override;
    RvResult Lock(uint8_t lock, uint8_t retry) override;
    const std::string& GetFileName() override { return m_name; }
    void SetBufferSize(int size) override;
    uint32_t GetBufferSize() const { return m_bufferSize; }

private:
    // Writes the buffered bytes; what could not be written stays buffered.
    bool WriteOut();

    FILE* m_fp = nullptr;
    unsigned char m_buffer[kBufferSize];
    uint32_t m_position = 0;  // read mode: the next byte to deliver
    uint32_t m_count = 0;     // bytes in the buffer
    bool m_readMode = true;
    std::string m_name;
    uint32_t m_bufferSize = kBufferSize;
    int64_t m_lastWriteOut = 0;  // monotonic seconds
};
