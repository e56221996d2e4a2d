/*
 * Cuts a text into lines for a caller that keeps its own position between calls; when no line is
 * returned, that position stays unchanged.
 */
#include "media/playlistlines.h"

bool NextPlaylistLine(const std::string& text, size_t& pos, bool complete, std::string& line) {
    if (pos >= text.size())
        return false;
    size_t end = text.find('\n', pos);
    size_t next = end + 1;
    if (end == std::string::npos) {
        if (!complete)
            return false;
        end = text.size();
        next = end;
    }
    size_t len = end - pos;
    if (len > 0 && text[end - 1] == '\r')
        --len;
    line.assign(text, pos, len);
    pos = next;
    return true;
}
