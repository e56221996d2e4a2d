/*
 * Pulls bit fields and byte-aligned values out of one swf_file, bounded by a stack of open tags.
 * Numbers, strings and bit fields get their bytes through read_raw, which takes its bound from the
 * top of that stack. Bit reads keep the unread rest of a byte between calls, while byte-sized
 * reads drop it first. A tag opened with open_tag has to be closed with close_tag, which moves the
 * file to the tag's end however much of it was read.
 */
#include "pages/kit/geom/stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "pages/kit/base/log.h"
#include "pages/kit/base/swffile.h"

namespace swfkit {

// The file is held by plain pointer and not released here, so it must outlive the stream.
stream::stream(swf_file* input) : m_input(input) {}

int stream::limit() const {
    return m_tag_stack.empty() ? m_input->size() : m_tag_stack.back().end;
}

void stream::read_raw(uint8_t* dst, int n) {
    int pos = m_input->get_position();
    int avail = std::max(0, limit() - pos);
    int got = std::min(avail, n);
    if (got > 0)
        m_input->read_bytes(dst, got);
    // With 2 bytes left and n = 4, two bytes are copied, two become 0 and the error is set.
    if (got < n) {
        memset(dst + std::max(got, 0), 0, n - std::max(got, 0));
        m_error = true;
    }
}

unsigned stream::read_uint(int bitcount) {
    if (bitcount < 0 || bitcount > 32) {
        m_error = true;
        return 0;
    }
    uint32_t value = 0;
    int needed = bitcount;
    while (needed > 0) {
        if (m_unused_bits == 0) {
            read_raw(&m_current_byte, 1);
            m_unused_bits = 8;
        }
        // Bits come out highest first. From the byte 0xB2, a 5-bit read gives 22 and keeps the low
        // three bits; a 3-bit read then takes this branch and gives 2.
        if (needed >= m_unused_bits) {
            uint32_t bits = m_current_byte & ((1u << m_unused_bits) - 1);
            needed -= m_unused_bits;
            value |= needed < 32 ? bits << needed : 0;
            m_current_byte = 0;
            m_unused_bits = 0;
        } else {
            int keep = m_unused_bits - needed;
            value |= (m_current_byte & ((1u << m_unused_bits) - 1)) >> keep;
            m_current_byte &= static_cast<uint8_t>((1u << keep) - 1);
            m_unused_bits = static_cast<uint8_t>(keep);
            needed = 0;
        }
    }
    return value;
}

int stream::read_sint(int bitcount) {
    if (bitcount == 0)
        return 0;
    uint32_t v = read_uint(bitcount);
    if (bitcount > 32 || bitcount < 0)
        return 0;
    // Copies the sign bit upwards: 30 read in 5 bits becomes -2. A 32-bit value already has its
    // sign, and shifting by 32 would be undefined.
    if (bitcount < 32 && (v & (1u << (bitcount - 1))))
        v |= ~0u << bitcount;
    return static_cast<int32_t>(v);
}

float stream::read_fixed() {
    return static_cast<float>(read_s32() / 65536.0);
}

uint8_t stream::read_u8() {
    align();
    uint8_t b;
    read_raw(&b, 1);
    return b;
}

uint16_t stream::read_u16() {
    align();
    uint8_t b[2];
    read_raw(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t stream::read_u32() {
    align();
    uint8_t b[4];
    read_raw(b, 4);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

void stream::read_bytes(void* dst, int n) {
    align();
    if (n > 0)
        read_raw(static_cast<uint8_t*>(dst), n);
}

char* stream::read_string() {
    align();
    std::string s;
    for (;;) {
        // A string cut off by the bound is returned as far as it was gathered, still terminated.
        if (m_input->get_position() >= limit()) {
            m_error = true;
            break;
        }
        uint8_t c;
        read_raw(&c, 1);
        if (c == 0)
            break;
        s.push_back(static_cast<char>(c));
    }
    char* out = new char[s.size() + 1];
    memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

char* stream::read_string_with_length() {
    align();
    int len = read_u8();
    // Length 0 gives null rather than an empty string, so callers must check.
    if (len == 0)
        return nullptr;
    char* out = new char[len + 1];
    read_raw(reinterpret_cast<uint8_t*>(out), len);
    out[len] = 0;
    return out;
}

// After a bit read that stopped inside a byte, this is already the position of the next byte.
int stream::get_position() const {
    return m_input->get_position();
}

void stream::set_position(int pos) {
    align();
    // The lower bound is the start of the data, not of the tag, so a seek may go back before the
    // open tag.
    m_input->set_position(std::clamp(pos, 0, limit()));
}

int stream::open_tag() {
    align();
    int header = read_u16();
    // The low 6 bits are the length: 0x0243 is tag 9 with 3 bytes. A length of 63 means that the
    // real one follows in 32 bits.
    int code = header >> 6;
    int64_t length = header & 0x3F;
    if (length == 0x3F)
        length = read_u32();
    // The end is 64-bit until clipped: 0xFFFFFFFF lengths pass any int position.
    int64_t end = static_cast<int64_t>(get_position()) + length;
    // Taken before the push, while the top of the stack is still the outer tag, so a nested tag
    // cannot end beyond it.
    int enclosing = limit();
    bool truncated = end > enclosing;
    if (log_msg_enabled()) {
        log_msg("tag type = %d, tag length = %lld\n", code, static_cast<long long>(length));
    }
    m_tag_stack.push_back({truncated ? enclosing : static_cast<int>(end), truncated});
    return code;
}

void stream::close_tag() {
    if (m_tag_stack.empty())
        return;
    int end = m_tag_stack.back().end;
    m_tag_stack.pop_back();
    m_input->set_position(end);
    align();
}

int stream::get_tag_end_position() const {
    return m_tag_stack.empty() ? m_input->size() : m_tag_stack.back().end;
}

bool stream::is_tag_truncated() const {
    return !m_tag_stack.empty() && m_tag_stack.back().truncated;
}

}  // namespace swfkit
