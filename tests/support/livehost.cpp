/*
 * Turns the player's callbacks into text lines that a test can count or search, and paces the
 * player by the queue length it reports. Media callbacks store their data before they call Add, so
 * an m_onLine hook already finds the new PCM or picture. In real-time mode OnAudioData appends
 * each block's end time to m_queueEnds, and GetAppAudioLen drops the ones that have passed.
 * BeatUntil drives the heartbeat from the calling thread.
 */
#include "support/livehost.h"

#include <algorithm>
#include <thread>

#include "api/offlineplayinstance.h"

#include "base/util/util.h"

namespace mxtest {

namespace {

std::string Md5(const uint8_t* data, uint32_t len) {
    // Into our own buffer: the null-output form shares one across the process.
    uint8_t digest[16];
    CUtilAPI::MD5(data, len, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

}  // namespace

bool BeatUntil(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        OPHeartBeat();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Checks once more after the last sleep; with `ms` 0 this is the only check and no beat is
    // sent.
    return done();
}

void CLiveHost::DrainInRealTime(int rate, int channels) {
    m_realTime = true;
    // Two bytes per sample: 44100 Hz stereo gives 176400 bytes a second, so a block of 17640 bytes
    // plays for 100 ms.
    m_bytesPerSecond = rate * channels * 2;
    m_queueEnds.clear();
}

size_t CLiveHost::Count(const std::string& prefix) const {
    return size_t(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
        return l.compare(0, prefix.size(), prefix) == 0;
    }));
}

bool CLiveHost::Has(const std::string& line) const {
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
}

void CLiveHost::OnAudioData(uint32_t ts, const uint8_t* pcm, uint32_t len, uint16_t level) {
    if (m_keepMedia) {
        m_pcm.append(reinterpret_cast<const char*>(pcm), len);
        m_audioTimes.push_back(ts);
    }
    if (m_realTime && m_bytesPerSecond > 0) {
        const Clock::time_point now = Clock::now();
        // A block starts when the one before it ends, or now if the queue has run dry.
        const Clock::time_point start =
            m_queueEnds.empty() ? now : std::max(now, m_queueEnds.back());
        m_queueEnds.push_back(start +
                              std::chrono::microseconds(int64_t(len) * 1000000 / m_bytesPerSecond));
    }
    Add("OnAudioData " + N(ts) + " " + N(len) + " " + N(level));
}

int CLiveHost::GetAppAudioLen() {
    if (!m_realTime)
        return m_appAudioLen;
    const Clock::time_point now = Clock::now();
    while (!m_queueEnds.empty() && m_queueEnds.front() <= now) m_queueEnds.pop_front();
    return int(m_queueEnds.size());
}

void CLiveHost::OnVideoData(uint32_t ts, const uint8_t* data, uint32_t len, uint32_t w, uint32_t h,
                            int) {
    if (m_keepMedia)
        m_pictures.push_back(
            {ts, len, w, h, Md5(data, len),
             m_keepBytes ? std::string(reinterpret_cast<const char*>(data), len) : std::string()});
    Add("OnVideoData " + N(ts) + " " + N(len) + " " + N(w) + "x" + N(h));
}

}  // namespace mxtest
