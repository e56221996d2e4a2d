#include "live/player/userstatus.h"

#include "base/log/log.h"

uint32_t UserStatus::Get() const {
    static const uint32_t kBits[6] = {0x80, 0x8000, 0x800, 0x1000, 0xA, 0x2000};
    uint32_t status = m_extra;
    for (int i = 0; i < 6; ++i) {
        if (m_flags[i])
            status |= kBits[i];
    }
    return status;
}

namespace {

constexpr size_t kPairBytes = 6;

bool InRange(const std::string& s, size_t at, uint8_t lo, uint8_t hi) {
    const uint8_t c = static_cast<uint8_t>(s[at]);
    return c >= lo && c <= hi;
}

// A high surrogate (ED A0-AF xx) followed by a low one (ED B0-BF xx) is one unit. Other
// sequences that start with ED (Hangul U+D000-D7FF is ED 80-9F xx) are text.
std::string Strip(const std::string& text, const char* replacement) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const bool ed = static_cast<uint8_t>(text[i]) == 0xED;
        if (ed && i + 1 == text.size()) {
            out += replacement;  // a lone 0xED at the end: a unit cut short
            break;
        }
        const bool high = ed && InRange(text, i + 1, 0xA0, 0xAF);
        if (!high) {
            out += text[i++];
            continue;
        }
        if (i + kPairBytes > text.size()) {
            out += replacement;  // a unit cut short by the end is still replaced
            break;
        }
        if (static_cast<uint8_t>(text[i + 3]) == 0xED && InRange(text, i + 4, 0xB0, 0xBF)) {
            out += replacement;
            i += kPairBytes;
        } else {
            out += text[i++];
        }
    }
    if (out != text)
        MX_INFO_TRACE("StripSpecialEmoji, " << text.size() << " bytes to " << out.size());
    return out;
}

}  // namespace

std::string NameStripSpecialEmoji(const std::string& text) {
    return Strip(text, "*");
}

std::string TextStripSpecialEmoji(const std::string& text) {
    return Strip(text, "[Emoji]");
}
