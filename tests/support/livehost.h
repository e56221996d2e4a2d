// The live host of the tests: a recording IRtmpPlayerSink that writes every call as one line,
// keeps the decoded media on request, and answers GetAppAudioLen from a script or from an audio
// queue that drains in real time. Used from the test's own thread (the player's).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "live/player/rtmpplayer_i.h"

namespace mxtest {

// Beats OPHeartBeat every 10 ms, as the host does, until done() holds or `ms` have passed;
// returns done().
bool BeatUntil(const std::function<bool()>& done, int ms = 5000);

class CLiveHost : public IRtmpPlayerSink {
public:
    // One decoded picture (or, in pass-through, one Annex-B frame) as it reached the host.
    struct CPicture {
        uint32_t ts, len, width, height;
        std::string md5;    // hex MD5 of the bytes
        std::string bytes;  // the bytes themselves when m_keepBytes
    };

    std::vector<std::string> m_lines;
    std::function<void(const std::string&)> m_onLine;  // after each line (may leave, destroy)
    // The audio queue by script: what GetAppAudioLen answers until DrainInRealTime is called.
    int m_appAudioLen = 0;
    // Media kept when m_keepMedia: every PCM byte in order and every picture.
    bool m_keepMedia = false;
    bool m_keepBytes = false;
    std::string m_pcm;
    std::vector<CPicture> m_pictures;
    std::vector<uint32_t> m_audioTimes;  // the ts of each OnAudioData

    // From now on each PCM block queues its play time (16-bit samples at `rate` and `channels`)
    // and GetAppAudioLen answers how many blocks are still unplayed on the wall clock.
    void DrainInRealTime(int rate, int channels);
    // The lines starting with `prefix`.
    size_t Count(const std::string& prefix) const;
    bool Has(const std::string& line) const;

    void Add(std::string line) {
        m_lines.push_back(line);
        if (m_onLine)
            m_onLine(line);
    }
    static std::string N(int64_t v) { return std::to_string(v); }

    void OnJoin(int code, const std::string& idc) override { Add("OnJoin " + N(code) + " " + idc); }
    void OnAudioData(uint32_t ts, const uint8_t* pcm, uint32_t len, uint16_t level) override;
    int GetAppAudioLen() override;
    void OnVideoData(uint32_t ts, const uint8_t* data, uint32_t len, uint32_t w, uint32_t h,
                     int) override;
    void OnVideoBegin() override { Add("OnVideoBegin"); }
    void OnVideoEnd() override { Add("OnVideoEnd"); }
    void OnPageData(uint32_t ts, const uint8_t*, uint32_t len, uint32_t w, uint32_t h) override {
        Add("OnPageData " + N(ts) + " " + N(len) + " " + N(w) + "x" + N(h));
    }
    void Reserved7() override { Add("Reserved7"); }
    void OnPageFile(uint32_t ts, const char* path, uint32_t w, uint32_t h,
                    const std::string& anno) override {
        Add("OnPageFile " + N(ts) + " " + path + " " + N(w) + "x" + N(h) + " " + anno);
    }
    void OnAnnotation(uint32_t ts, const char* xml) override {
        Add("OnAnnotation " + N(ts) + " " + xml);
    }
    void OnAnimationStep(uint32_t frame) override { Add("OnAnimationStep " + N(frame)); }
    void OnRosterInfo(int64_t id, const std::string& name, int type, int64_t chatId,
                      int64_t role) override {
        Add("OnRosterInfo " + N(id) + " " + name + " " + N(type) + " " + N(chatId) + " " + N(role));
    }
    void OnUserCount(uint32_t count) override { Add("OnUserCount " + N(count)); }
    void OnPrivateChat(int64_t id, const std::string& sender, int role, const std::string& text,
                       const std::string& rich, int64_t sending) override {
        Add("OnPrivateChat " + N(id) + " " + sender + " " + N(role) + " " + text + " " + rich +
            " " + N(sending));
    }
    void OnPublicChat(int64_t id, const std::string& sender, int role, const std::string& text,
                      const std::string& rich, int64_t sending) override {
        Add("OnPublicChat " + N(id) + " " + sender + " " + N(role) + " " + text + " " + rich + " " +
            N(sending));
    }
    void OnChatList(uint32_t, const CChat*) override { Add("OnChatList"); }
    void OnQa(const std::string& qid, const std::string& q, const std::string& qo,
              const std::string& aid, const std::string& a, const std::string& ao, uint32_t qt,
              uint32_t at, int64_t owner, uint8_t flag) override {
        Add("OnQa " + qid + "|" + q + "|" + qo + "|" + aid + "|" + a + "|" + ao + "|" + N(qt) +
            "|" + N(at) + "|" + N(owner) + "|" + N(flag));
    }
    void OnQaList(uint32_t, const CQa*) override { Add("OnQaList"); }
    void OnDocumentSwitch(uint32_t doc, const std::string& name) override {
        Add("OnDocumentSwitch " + N(doc) + " " + name);
    }
    void OnChatMuted(uint8_t muted, uint32_t seq) override {
        Add("OnChatMuted " + N(muted) + " " + N(seq));
    }
    void OnVote(const std::string& xml) override { Add("OnVote " + xml); }
    void OnChatEnable(uint8_t on) override { Add("OnChatEnable " + N(on)); }
    void OnQaEnable(uint8_t on) override { Add("OnQaEnable " + N(on)); }
    void OnBuffering(uint8_t on) override { Add("OnBuffering " + N(on)); }
    void OnReconnecting() override { Add("OnReconnecting"); }
    void OnStopped(int reason) override { Add("OnStopped " + N(reason)); }
    void OnBroadcastStatus(uint8_t playing) override { Add("OnBroadcastStatus " + N(playing)); }
    void OnPublicMessage(int64_t id, const std::string& text) override {
        Add("OnPublicMessage " + N(id) + " " + text);
    }
    void OnLiveText(const std::string& lang, const std::string& text) override {
        Add("OnLiveText " + lang + " " + text);
    }
    void OnRollCall(uint32_t timeout) override { Add("OnRollCall " + N(timeout)); }
    void OnLottery(uint32_t cmd, const std::string& info) override {
        Add("OnLottery " + N(cmd) + " " + info);
    }
    void OnFileArrived(int action, const std::string& name, const std::string& url) override {
        Add("OnFileArrived " + N(action) + " " + name + " " + url);
    }
    void OnFileShareDownloaded(int ok, const std::string& url, const std::string& path) override {
        Add("OnFileShareDownloaded " + N(ok) + " " + url + " " + path);
    }
    void OnWebAudioInvite(int kind, uint8_t invited) override {
        Add("OnWebAudioInvite " + N(kind) + " " + N(invited));
    }
    void OnLayout(uint32_t layout) override { Add("OnLayout " + N(layout)); }
    void OnScreenShare(uint8_t on) override { Add("OnScreenShare " + N(on)); }

private:
    using Clock = std::chrono::steady_clock;
    bool m_realTime = false;
    int m_bytesPerSecond = 0;
    std::deque<Clock::time_point> m_queueEnds;  // when each queued block has played
};

}  // namespace mxtest
