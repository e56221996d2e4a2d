// Line reading of HLS playlists, shared by the recording reader and the live client. Any thread.
#pragma once

#include <cstddef>
#include <string>

// The next line of `text` from `pos` (moved past it). Lines end at "\n" and lose one "\r" before
// it, so CRLF lists read as LF ones. The last line without "\n" counts only when the text is
// `complete`: a text still arriving may have cut it short. False when no line is left.
bool NextPlaylistLine(const std::string& text, size_t& pos, bool complete, std::string& line);
