// Inside the speaker: the messages between its threads, the video lists and the remote voice
// channels. Included by the speaker's sources only.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "base/thread/msgqueue.h"
#include "live/speaker/rtmppublish.h"
#include "media/codec/audiodecoder.h"

// Held by the speaker between Start and Stop; messages reach it only through a weak reference
// checked on the speaker's thread, so a message that outlives Stop or the speaker is dropped
// untouched.
struct CRtmpPublish::CAlive {
    explicit CAlive(CRtmpPublish* owner) : m_owner(owner) {}
    CRtmpPublish* const m_owner;
};

// Type 0: a PCM block to encode (audio thread). Type 1: an encoded frame to send (speaker).
class CRtmpPublish::CAudioMsg : public IMsg {
public:
    CAudioMsg(CRtmpPublish* speaker, std::weak_ptr<CAlive> alive, std::string data, uint16_t energy,
              int type)
        : m_speaker(speaker),
          m_alive(std::move(alive)),
          m_data(std::move(data)),
          m_energy(energy),
          m_type(type) {}
    RvResult OnMsgHandled() override;

private:
    CRtmpPublish* m_speaker;  // read only on the audio thread, which Stop joins
    std::weak_ptr<CAlive> m_alive;
    std::string m_data;
    uint16_t m_energy;
    int m_type;
};

// Encode the oldest raw frame (video thread).
class CRtmpPublish::CVideoMsg : public IMsg {
public:
    CVideoMsg(CRtmpPublish* speaker, std::weak_ptr<CAlive> alive)
        : m_speaker(speaker), m_alive(std::move(alive)) {}
    RvResult OnMsgHandled() override;

private:
    CRtmpPublish* m_speaker;  // read only on the video thread, which Stop joins
    std::weak_ptr<CAlive> m_alive;
};

// An encoded picture or configuration to send (speaker thread).
class CRtmpPublish::CVideoSendMsg : public IMsg {
public:
    CVideoSendMsg(std::weak_ptr<CAlive> alive, std::string payload, uint32_t tick, uint32_t width,
                  uint32_t height, int kind)
        : m_alive(std::move(alive)),
          m_payload(std::move(payload)),
          m_tick(tick),
          m_width(width),
          m_height(height),
          m_kind(kind) {}
    RvResult OnMsgHandled() override;

private:
    std::weak_ptr<CAlive> m_alive;
    std::string m_payload;
    uint32_t m_tick, m_width, m_height;
    int m_kind;
};

struct CRtmpPublish::CVideoData_Endoce {
    bool forceKey = false;
    uint32_t width = 0, height = 0;
    std::string bytes;
};

// A video message the session refused: kind 0 configuration, 1 key frame, 2 inter frame.
struct CRtmpPublish::CVideoData_Send {
    std::string body;
    uint32_t tick = 0;
    int kind = 0;
};

struct CRtmpPublish::CAudioData {
    uint8_t channel = 0;
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint32_t tick = 0;
    uint16_t volume = 0;
    std::string payload;
};

class CRtmpPublish::CAudioChannel {
public:
    explicit CAudioChannel(uint8_t id) : m_id(id) {}
    ~CAudioChannel() {
        if (m_decoder)
            DestroyUniAudioDecode(m_decoder);
    }
    CAudioChannel(const CAudioChannel&) = delete;
    CAudioChannel& operator=(const CAudioChannel&) = delete;

    const uint8_t m_id;
    uint32_t m_lastSsrc = 0;
    bool m_haveSeq = false;  // no packet yet: nothing to compare the next number with
    uint16_t m_lastSeq = 0;
    uint32_t m_lastTimestamp = 0;
    uint32_t m_lastTick = 0;
    IUniAudioDecoder* m_decoder = nullptr;
    std::deque<CAudioData> m_queue;
};
