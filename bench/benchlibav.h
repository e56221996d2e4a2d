// libavformat as the readers' peer: every packet of an input, read and dropped, and an input
// held in memory. Used from the bench's main thread only.
#pragma once

#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace mxbench {

// Reads every byte of a payload, as a consumer of the units would, eight bytes a step (a byte
// loop would cost more than either reader); both sides of a reader bench fold their payloads
// through it.
inline uint64_t SumBytes(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        sum ^= word;
    }
    for (; i < size; ++i) sum ^= p[i];
    return sum;
}

// Reads every packet of an opened input, then closes it; with `sum`, every payload byte is read
// through SumBytes into it. Returns the packets read.
inline size_t ReadPackets(AVFormatContext*& fmt, uint64_t* sum = nullptr) {
    size_t packets = 0;
    uint64_t total = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        ++packets;
        if (sum)
            total += SumBytes(pkt->data, size_t(pkt->size));
        av_packet_unref(pkt);
    }
    if (sum)
        *sum = total;
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return packets;
}

struct CMemoryInput {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

inline int ReadMemory(void* opaque, uint8_t* buf, int n) {
    CMemoryInput* m = static_cast<CMemoryInput*>(opaque);
    const size_t left = m->size - m->pos;
    if (left == 0)
        return AVERROR_EOF;
    const size_t take = left < size_t(n) ? left : size_t(n);
    std::memcpy(buf, m->data + m->pos, take);
    m->pos += take;
    return int(take);
}

inline int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
    CMemoryInput* m = static_cast<CMemoryInput*>(opaque);
    if (whence == AVSEEK_SIZE)
        return int64_t(m->size);
    const int64_t base = whence == SEEK_CUR   ? int64_t(m->pos)
                         : whence == SEEK_END ? int64_t(m->size)
                                              : 0;
    const int64_t to = base + offset;
    if (to < 0 || to > int64_t(m->size))
        return -1;
    m->pos = size_t(to);
    return to;
}

// Packets libavformat reads from the bytes as `format`, without parsers (the units the readers
// give); `sum` as in ReadPackets.
inline size_t LibavRead(const std::string& bytes, const char* format, uint64_t* sum = nullptr) {
    CMemoryInput input{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
    constexpr int kIoBuffer = 65536;
    uint8_t* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
    AVIOContext* io =
        avio_alloc_context(ioBuffer, kIoBuffer, 0, &input, ReadMemory, nullptr, SeekMemory);
    AVFormatContext* fmt = avformat_alloc_context();
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN | AVFMT_FLAG_CUSTOM_IO;
    size_t packets = 0;
    if (avformat_open_input(&fmt, nullptr, av_find_input_format(format), nullptr) == 0)
        packets = ReadPackets(fmt, sum);
    av_freep(&io->buffer);
    avio_context_free(&io);
    return packets;
}

}  // namespace mxbench
