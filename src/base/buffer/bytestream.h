// Typed reader and writer over a byte container (CDataPackage, CUCAutoBuf) in a fixed byte
// order. A short-lived local object of the thread that uses the container. The first failure
// sticks: later calls do nothing, and the caller checks IsGood() once at the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/log/log.h"
#include "base/rvresult.h"

namespace mxdetail {

template <class T>
inline T ByteSwap(T value) {
    static_assert(std::is_integral<T>::value, "integers only");
    if constexpr (sizeof(T) == 2) {
        return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(value)));
    } else if constexpr (sizeof(T) == 4) {
        return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(value)));
    } else if constexpr (sizeof(T) == 8) {
        return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(value)));
    } else {
        return value;
    }
}

}  // namespace mxdetail

// Converts between the host order and the order values are stored in (no state).
template <int StoredOrder>
class CByteOrderConvertorT {
public:
    template <class T>
    static T Convert(T value) {
        if constexpr (__BYTE_ORDER__ == StoredOrder)
            return value;
        else
            return mxdetail::ByteSwap(value);
    }
};

// Values stored little-endian: the records of the recording player, the RTMP publisher.
using CLittleEndianConvertor = CByteOrderConvertorT<__ORDER_LITTLE_ENDIAN__>;
// Values stored big-endian (network order); an 8-byte value is reversed as a whole.
using CBigEndianConvertor = CByteOrderConvertorT<__ORDER_BIG_ENDIAN__>;

template <class Container, class Convertor>
class CByteStreamT {
public:
    // A string holds at most STRING_LEN_MAX - 1 bytes behind its 16-bit length.
    static constexpr uint32_t STRING_LEN_MAX = 32767;

    explicit CByteStreamT(Container& container) : m_container(&container) {}
    explicit CByteStreamT(Container* container) : m_container(container) {}
    CByteStreamT(const CByteStreamT&) = delete;
    CByteStreamT& operator=(const CByteStreamT&) = delete;

    // Consumes `count` bytes of the container.
    CByteStreamT& Read(void* dst, uint32_t count) {
        if (m_ResultRead == 0)
            m_ResultRead = static_cast<int32_t>(m_container->Read(dst, count, nullptr, 1));
        if (m_ResultRead != 0) {
            MX_ERROR_TRACE("CByteStreamT::Read, can't read. m_ResultRead="
                           << m_ResultRead << " this=" << static_cast<const void*>(this));
            MX_ASSERT(FALSE);
        }
        return *this;
    }

    // Appends `count` bytes to the container.
    CByteStreamT& Write(const void* src, uint32_t count) {
        if (m_ResultWrite == 0)
            m_ResultWrite = static_cast<int32_t>(m_container->Write(src, count, nullptr));
        if (m_ResultWrite != 0)
            MX_ERROR_TRACE("CByteStreamT::Write, can't write. m_ResultWrite="
                           << m_ResultWrite << " this=" << static_cast<const void*>(this));
        return *this;
    }

    template <class T, class = std::enable_if_t<std::is_integral<T>::value>>
    CByteStreamT& operator<<(T value) {
        const T stored = Convertor::Convert(value);
        return Write(&stored, sizeof stored);
    }

    // A failed read leaves `value` unchanged.
    template <class T, class = std::enable_if_t<std::is_integral<T>::value>>
    CByteStreamT& operator>>(T& value) {
        T stored;
        Read(&stored, sizeof stored);
        if (m_ResultRead == 0)
            value = Convertor::Convert(stored);
        return *this;
    }

    // A 16-bit length, then the bytes.
    CByteStreamT& WriteString(const char* text, uint32_t len) {
        if (len >= STRING_LEN_MAX) {
            MX_ASSERT(len < STRING_LEN_MAX);
            MX_ERROR_TRACE("CByteStreamT::WriteString, too long, len="
                           << len << " this=" << static_cast<const void*>(this));
            if (m_ResultWrite == 0)
                m_ResultWrite = static_cast<int32_t>(RV_ERROR_UNEXPECTED);
            return *this;
        }
        *this << static_cast<uint16_t>(len);
        if (len)
            Write(text, len);
        return *this;
    }

    // Reads a 16-bit length, then that many bytes.
    CByteStreamT& operator>>(std::string& text) {
        uint16_t length = 0;
        *this >> length;
        const uint32_t len = length;
        if (len >= STRING_LEN_MAX) {
            MX_ASSERT(len < STRING_LEN_MAX);
            MX_ERROR_TRACE("CByteStreamT::operator>>CStringWrapper, too long, len="
                           << len << " this=" << static_cast<const void*>(this));
            if (m_ResultRead == 0)
                m_ResultRead = static_cast<int32_t>(RV_ERROR_UNEXPECTED);
            return *this;
        }
        text.clear();
        if (len) {
            text.resize(len);
            Read(&text[0], len);
        }
        return *this;
    }

    // Both results still clear.
    bool IsGood() const { return m_ResultRead == 0 && m_ResultWrite == 0; }
    int32_t GetReadResult() const { return m_ResultRead; }
    int32_t GetWriteResult() const { return m_ResultWrite; }

private:
    Container* m_container;  // not owned; outlives the stream
    int32_t m_ResultRead = 0;
    int32_t m_ResultWrite = 0;
};
