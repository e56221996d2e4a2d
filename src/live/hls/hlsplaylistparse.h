// The HLS live player's readers of outside bytes that need no player: the live playlist and the
// ADTS frames of an AAC payload. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The segment names of a live playlist (the line after each "#EXTINF", whatever it holds) and
// its "#EXT-X-TARGETDURATION" (0 when none); no other tag is read.
void ParseLivePlaylist(const std::string& text, std::vector<std::string>& names,
                       uint32_t& targetDuration);

// The ADTS frames (offset, length) of an AAC payload, in order. A frame starts at 0xFF with
// the next byte's bit 0 set and more than 7 bytes left; one whose length is under 7 or runs past
// the payload is dropped and the scan goes on at the next byte.
void SplitAdtsFrames(const std::string& payload, std::vector<std::pair<size_t, size_t>>& frames);
