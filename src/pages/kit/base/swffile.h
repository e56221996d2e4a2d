// The kit's one input: a bounded read cursor over bytes in memory. Drawing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace swfkit {

class swf_file {
public:
    // A view of caller memory (not copied; it must outlive the file).
    swf_file(const void* data, int len);
    // Owns its bytes.
    explicit swf_file(std::vector<uint8_t>&& bytes);
    swf_file(const swf_file&) = delete;
    swf_file& operator=(const swf_file&) = delete;

    // Copies up to n bytes; missing bytes read as 0 and set the end flag. Returns what was read.
    int read_bytes(void* dst, int n);
    int get_position() const { return static_cast<int>(m_pos); }
    // Clamped to the data.
    void set_position(int pos);
    int size() const { return static_cast<int>(m_len); }
    bool get_eof() const { return m_pos >= m_len; }
    // Set when the file could not be opened or its content is cut short (an inflate error).
    bool get_error() const { return m_error; }
    void set_error() { m_error = true; }

private:
    std::vector<uint8_t> m_owned;
    const uint8_t* m_data = nullptr;
    size_t m_len = 0;
    size_t m_pos = 0;
    bool m_error = false;
};

// The whole file at path (at most max_bytes), or null when it is not a readable regular file.
swf_file* open_file_whole(const char* path, size_t max_bytes);

namespace zlib_adapter {
// A file of the zlib stream that starts at in's position, inflated as it is produced up to
// max_out bytes. An inflate error keeps what came before it and sets the error flag.
swf_file* make_inflater(swf_file* in, size_t max_out);
}  // namespace zlib_adapter

}  // namespace swfkit
