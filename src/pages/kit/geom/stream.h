// Reader of SWF bit fields, little-endian integers, strings and tag headers. Drawing thread only.
// Reads never pass the innermost open tag's end nor the data's: past it they give 0 and set a
// sticky error flag.
#pragma once

#include <cstdint>
#include <vector>

namespace swfkit {

class swf_file;

class stream {
public:
    explicit stream(swf_file* input);
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;

    // bitcount 0 ... 32; more reads nothing, gives 0 and sets the error.
    unsigned read_uint(int bitcount);
    int read_sint(int bitcount);
    float read_fixed();
    void align() { m_unused_bits = 0; }

    uint8_t read_u8();
    int8_t read_s8() { return static_cast<int8_t>(read_u8()); }
    uint16_t read_u16();
    int16_t read_s16() { return static_cast<int16_t>(read_u16()); }
    uint32_t read_u32();
    int32_t read_s32() { return static_cast<int32_t>(read_u32()); }

    // n bytes within the bound (missing ones 0).
    void read_bytes(void* dst, int n);
    // New arrays, released with delete[].
    char* read_string();
    char* read_string_with_length();

    int get_position() const;
    void set_position(int pos);

    int open_tag();
    void close_tag();
    int get_tag_end_position() const;
    // Whether the innermost tag's declared length passes what encloses it.
    bool is_tag_truncated() const;
    int get_open_tag_count() const { return static_cast<int>(m_tag_stack.size()); }
    // Whether any read wanted bytes beyond its bound.
    bool get_error() const { return m_error; }

private:
    struct open_tag_entry {
        int end;
        bool truncated;
    };
    int limit() const;
    // Copies n bytes within the bound; missing bytes are 0.
    void read_raw(uint8_t* dst, int n);

    swf_file* m_input;
    uint8_t m_current_byte = 0;
    uint8_t m_unused_bits = 0;
    std::vector<open_tag_entry> m_tag_stack;
    bool m_error = false;
};

}  // namespace swfkit
