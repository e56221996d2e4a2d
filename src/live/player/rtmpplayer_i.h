// The live players' public contracts (IRtmpPlayer, IRtmpPlayerSink, the join codes) and
// CFakeProxy, the holder of the sink that decoded pictures of the RTMP player reach. Everything
// here is used on the thread that created the player (the host's).
#pragma once

#include <cstdint>

#include "morvex/liveplayer.h"
#include "playback/engine/offlineplayer.h"

// A process-wide holder of one host sink, that decoded pictures reach the host through. Each
// holding is a generation that a picture carries from its decode, so a picture of a player that
// left (or of an earlier join) is dropped without touching anything. The host's thread only.
class CLiveSinkHolder {
public:
    // Holds `sink` (null: none) and returns the generation of this holding.
    uint32_t SetSink(IRtmpPlayerSink* sink) {
        m_sink = sink;
        return ++m_generation;
    }
    IRtmpPlayerSink* GetSink() const { return m_sink; }
    // The sink while `generation` is the current one, else null.
    IRtmpPlayerSink* GetSink(uint32_t generation) const {
        return generation == m_generation ? m_sink : nullptr;
    }
    uint32_t GetGeneration() const { return m_generation; }

protected:
    CLiveSinkHolder() = default;

private:
    IRtmpPlayerSink* m_sink = nullptr;  // not owned
    uint32_t m_generation = 0;
};

// The holder of the sink of the RTMP player that joined last; never destroyed.
class CFakeProxy : public CLiveSinkHolder {
public:
    static CFakeProxy* Instance();

private:
    CFakeProxy() = default;
};
