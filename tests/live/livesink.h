// A recording IRtmpPlayerSink for the live player tests: every call as one line. Used from
// the test's own thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "live/player/rtmpplayer_i.h"

namespace livetest {

struct CRecordingPlayerSink : public IRtmpPlayerSink {
    std::vector<std::string> m_lines;
    std::function<void(const std::string&)> m_onLine;  // after each line (may leave, destroy)
    int m_appAudioLen = 0;

    void Add(std::string line) {
        m_lines.push_back(line);
        if (m_onLine)
            m_onLine(line);
    }
    static std::string N(int64_t v) { return std::to_string(v); }

    void OnJoin(int code, const std::string& idc) override { Add("OnJoin " + N(code) + " " + idc); }
    void OnAudioData(uint32_t ts, const uint8_t*, uint32_t len, uint16_t level) override {
        Add("OnAudioData " + N(ts) + " " + N(len) + " " + N(level));
    }
    int GetAppAudioLen() override { return m_appAudioLen; }
    void OnVideoData(uint32_t ts, const uint8_t*, uint32_t len, uint32_t w, uint32_t h,
                     int) override {
        Add("OnVideoData " + N(ts) + " " + N(len) + " " + N(w) + "x" + N(h));
    }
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
};

}  // namespace livetest
