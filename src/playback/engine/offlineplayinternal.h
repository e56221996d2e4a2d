// Pieces of the player engine's implementation shared by its files (offlineplay*.cpp): the
// call scope and the kinds of the video messages. Host thread, as the engine.
#pragma once

#include <cstdint>

#include "playback/engine/offlineplay.h"

namespace offlineplay {
// Kinds of the decode thread's messages; kMsgDecodeOnly marks a frame decoded but not shown.
constexpr uint32_t kMsgDecodeOnly = 0x10;
constexpr uint32_t kMsgConfig = 0, kMsgKey = 1, kMsgInter = 2, kMsgKeyMarker = 5;
}  // namespace offlineplay

// One call that may reach the host's sink; fromReader when the reader is calling us.
class COfflinePlay::CCallScope {
public:
    CCallScope(COfflinePlay* player, bool fromReader)
        : m_player(player), m_bFromReader(fromReader) {
        ++m_player->m_nCallDepth;
        if (m_bFromReader)
            ++m_player->m_nReaderCallDepth;
    }
    ~CCallScope() {
        --m_player->m_nCallDepth;
        if (m_bFromReader)
            --m_player->m_nReaderCallDepth;
    }
    CCallScope(const CCallScope&) = delete;
    CCallScope& operator=(const CCallScope&) = delete;

private:
    COfflinePlay* m_player;
    bool m_bFromReader;
};
