// The viewer's status record that the live players send to the conference server, and the
// emoji stripping of the texts the host sends. Plain values and functions; any thread.
#pragma once

#include <cstdint>
#include <string>

struct UserStatus {
    // Flag bytes: 0 chat muted, 1 hand up, 2 audio on, 3 publishing audio, 4 publishing video,
    // 5 a sixth flag no live client sets.
    uint8_t m_flags[6] = {};
    uint32_t m_extra = 0;  // written by the players directly (the roll-call state)

    // The status number sent to the server.
    uint32_t Get() const;
};

// UTF-16 surrogate pairs written as two three-byte sequences (how the hosts' texts carry
// emoji) replaced: by "*" in names, by "[Emoji]" in chat, question and vote texts.
std::string NameStripSpecialEmoji(const std::string& text);
std::string TextStripSpecialEmoji(const std::string& text);
