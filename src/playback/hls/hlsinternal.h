// Constants and test-set timings shared by the files of the HLS recording reader.
#pragma once

#include <cstdint>

namespace hls {

constexpr uint32_t kNone = 0xFFFFFFFFu;    // an unset time, tick or index
constexpr uint32_t kNoRate = 0xFFFFFFFFu;  // a base URL not measured yet
constexpr uint32_t kWindow = 12;           // segments fetched ahead of the play position
constexpr uint32_t kPlayTimerMs = 50;      // the delivery step
constexpr uint32_t kIdlePollMs = 50;       // an idle channel looks at its list again
constexpr uint32_t kWatchdogMs = 1000;
constexpr uint32_t kRetryMs = 500;          // a channel's wait after an error
constexpr uint32_t kFirstPieceMs = 5000;    // patience for the first playlist's first bytes
constexpr uint32_t kFirstPieceBytes = 512;  // enough of a playlist to start on
constexpr uint32_t kRateMinBytes = 20480;   // bodies shorter than this give no rate
constexpr uint32_t kSlowFileBps = 102400;   // a data or other base slower than this is left
constexpr uint32_t kAudioQueueHigh = 4;     // the engine's audio queue that holds delivery
constexpr int64_t kAacTooLong = 180000;     // 2 s at 90 kHz: no AAC unit lasts this long
constexpr uint32_t kAacLookAhead = 20;      // units searched for the next AAC unit
constexpr uint32_t kJumpMs = 1000;          // a larger forward jump re-bases the pacing
constexpr uint32_t kSeekBatch = 100;        // records per OnPackage of a seek lead-in
// What one segment or one playlist may hold in memory: a server's endless body stops here. A
// segment of 10 s at 25 Mbit/s is about 31 MB (the demultiplexer keeps a copy or two besides);
// a day of 2 s segments is a playlist of 1.5 MB.
constexpr uint32_t kMaxSegmentBytes = 32u * 1024 * 1024;
constexpr uint32_t kMaxPlaylistBytes = 8u * 1024 * 1024;
// Attempts per base URL that bring no byte more (a body always cut at the same point) before
// the segment is given up.
constexpr uint32_t kFruitlessAttempts = 3;

extern uint32_t g_watchdogMs;
extern uint32_t g_retryMs;
extern uint32_t g_firstPieceMs;
extern uint32_t g_maxSegmentBytes;

}  // namespace hls
