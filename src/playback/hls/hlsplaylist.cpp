// The playlist format of the HLS recording reader.
#include <cmath>
#include <cstdlib>

#include "base/log/log.h"
#include "base/rvresult.h"
#include "media/playlistlines.h"
#include "playback/hls/hlsplayer.h"

namespace {

// Turns playlist text into segments with start and stop times in ms. ParseM3u8 takes the text line
// by line: an #EXTINF line adds its duration to the running times, and the line after it becomes
// the segment's URL. ReadDurationMs converts the seconds of both duration tags.
constexpr size_t kShortLine = 6;  // lines this short carry no tag

// The seconds that start `skip` characters after the tag, as ms. A tag without them reads 0; a
// duration that is not a number of ms a uint32 holds is refused.
bool ReadDurationMs(const std::string& line, size_t tagPos, size_t skip, uint32_t& ms) {
    size_t at = tagPos + skip;
    double seconds = at < line.size() ? atof(line.c_str() + at) : 0.0;
    double v = seconds * 1000.0;
    // atof also accepts "inf" and "nan", and converting a double outside the uint32 range is
    // undefined, so both are refused before the cast. Fractions of a ms are cut off.
    if (!std::isfinite(v) || v < 0.0 || v >= 4294967296.0)
        return false;
    ms = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

uint32_t ParseM3u8(const std::string& text, const std::string& prefix, bool complete,
                   std::vector<CM3u8SubInfo>& list, uint32_t& targetMs) {
    targetMs = 0;
    // Without a line end, a first piece holds no line that is known to be whole.
    if (!complete && text.find('\n') == std::string::npos)
        return RV_ERROR_FAILURE;
    uint32_t target = 0, previous = 0, start = 0, stop = 0;
    bool expectSegment = false;
    size_t pos = 0;
    std::string line;
    while (NextPlaylistLine(text, pos, complete, line)) {
        // Handled before the tag and length tests: the line after #EXTINF is the URL whatever it
        // looks like, and a name as short as "1.ts" would be skipped by the kShortLine test.
        if (expectSegment) {
            expectSegment = false;
            // `stop` is `start` plus this duration, so it can be smaller only after a uint32 wrap:
            // 4294960000 + 10000 gives 2704.
            if (stop < start) {
                MX_ERROR_TRACE("CHlsPlayer::ParseM3u8 error,dwStartTimeStamp="
                               << start << " dwStopTimeStamp=" << stop);
                list.clear();
                return RV_ERROR_FAILURE;
            }
            list.push_back(CM3u8SubInfo{start, stop, prefix + line});
            continue;
        }
        if (line.size() <= kShortLine)
            continue;
        size_t at;
        if (line.find("#EXTM3U") != std::string::npos ||
            line.find("#EXT-X-VERSION") != std::string::npos)
            continue;
        if ((at = line.find("#EXT-X-TARGETDURATION")) != std::string::npos) {
            // 22 is the 21 characters of the tag and the colon: "#EXT-X-TARGETDURATION:10" gives
            // 10000.
            if (!ReadDurationMs(line, at, 22, target)) {
                MX_ERROR_TRACE("CHlsPlayer::ParseM3u8 error,bad EXT-X-TARGETDURATION");
                list.clear();
                return RV_ERROR_FAILURE;
            }
            continue;
        }
        if ((at = line.find("#EXTINF")) != std::string::npos) {
            uint32_t d = 0;
            // 8 skips "#EXTINF:", and atof stops at the comma, so "#EXTINF:9.5,title" gives 9500.
            if (!ReadDurationMs(line, at, 8, d)) {
                MX_ERROR_TRACE("CHlsPlayer::ParseM3u8 error,bad EXTINF duration");
                list.clear();
                return RV_ERROR_FAILURE;
            }
            // `start` runs one segment behind `stop`: durations of 10 s and 8 s give 0-10000 and
            // then 10000-18000.
            start += previous;
            stop += d;
            previous = d;
            expectSegment = true;
        }
    }
    if (target == 0) {
        MX_ERROR_TRACE("CHlsPlayer::ParseM3u8 error,EXT-X-TARGETDURATION=" << 0);
        return RV_ERROR_FAILURE;
    }
    targetMs = target;
    return 0;
}
