#include "pages/kit/base/swffile.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace swfkit {

swf_file::swf_file(const void* data, int len)
    : m_data(static_cast<const uint8_t*>(data)), m_len(len > 0 && data ? len : 0) {}

swf_file::swf_file(std::vector<uint8_t>&& bytes) : m_owned(std::move(bytes)) {
    m_data = m_owned.data();
    m_len = m_owned.size();
}

int swf_file::read_bytes(void* dst, int n) {
    if (n <= 0)
        return 0;
    size_t avail = m_len - m_pos;
    size_t got = std::min(avail, static_cast<size_t>(n));
    if (got)
        memcpy(dst, m_data + m_pos, got);
    if (got < static_cast<size_t>(n))
        memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
    m_pos += got;
    return static_cast<int>(got);
}

void swf_file::set_position(int pos) {
    m_pos = pos < 0 ? 0 : std::min(static_cast<size_t>(pos), m_len);
}

swf_file* open_file_whole(const char* path, size_t max_bytes) {
    if (!path)
        return nullptr;
    FILE* fp = fopen(path, "rb");
    if (!fp)
        return nullptr;
    struct stat st;
    std::vector<uint8_t> bytes;
    bool ok = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<uint64_t>(st.st_size) <= max_bytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        ok = fread(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    }
    fclose(fp);
    return ok ? new swf_file(std::move(bytes)) : nullptr;
}

namespace zlib_adapter {

swf_file* make_inflater(swf_file* in, size_t max_out) {
    constexpr size_t kChunk = 64 * 1024;  // output grows by this much as it is produced
    std::vector<uint8_t> src(static_cast<size_t>(in->size() - in->get_position()));
    in->read_bytes(src.data(), static_cast<int>(src.size()));
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    std::vector<uint8_t> out;
    bool failed = inflateInit(&zs) != Z_OK;
    if (!failed) {
        zs.next_in = src.data();
        zs.avail_in = static_cast<uInt>(src.size());
        int rc = Z_OK;
        while (rc == Z_OK && out.size() < max_out) {
            size_t room = std::min(kChunk, max_out - out.size());
            size_t at = out.size();
            out.resize(at + room);
            zs.next_out = out.data() + at;
            zs.avail_out = static_cast<uInt>(room);
            rc = inflate(&zs, Z_NO_FLUSH);
            out.resize(at + room - zs.avail_out);
            if (rc == Z_BUF_ERROR && zs.avail_in == 0)
                break;  // input ends before the stream
        }
        failed = rc != Z_STREAM_END && out.size() < max_out;
        inflateEnd(&zs);
    }
    swf_file* f = new swf_file(std::move(out));
    if (failed)
        f->set_error();
    return f;
}

}  // namespace zlib_adapter

}  // namespace swfkit
