// The decoders of one live player: the FLV audio step (AAC configuration, ADTS header, decode)
// and the H.264 decoder that a configuration frame resets. Audio calls belong to the player's
// thread; video calls are made with VideoLock() held, from the decode thread or the player's.
#pragma once

#include <cstdint>
#include <string>

#include "base/thread/threadctl.h"

class IRtmpPlayerSink;
class IUniAudioDecoder;
class IUniVideoDecoder;

class CLiveMediaDecode {
public:
    // What one FLV audio tag turned out to be.
    enum class FlvAudio {
        kAacOpened,  // the first tag opened an AAC decoder; it is not decoded
        kConfig,     // a later AAC sequence header: the new configuration, no audio
        kShort,      // no bytes past the tag's header
        kFrame,      // `frame` holds the tag's audio, without its header
    };

    CLiveMediaDecode() = default;
    ~CLiveMediaDecode();
    CLiveMediaDecode(const CLiveMediaDecode&) = delete;
    CLiveMediaDecode& operator=(const CLiveMediaDecode&) = delete;

    // Audio (the player's thread). The first tag (and the first after ReopenAudio) opens the
    // decoder for its format, with the output rate and channels given.
    FlvAudio TakeFlvAudio(const std::string& body, int32_t outRate, int32_t outChannels,
                          std::string& frame);
    bool IsAac() const { return m_flvHeaderLen == 2; }
    const std::string& AacConfig() const { return m_aacConfig; }
    // Puts the ADTS header the configuration describes before an AAC frame; false when it
    // describes none.
    bool AddAdts(std::string& frame) const;
    // Opens an AAC decoder for ADTS frames unless one is open.
    bool OpenAdtsAudio(int32_t outRate, int32_t outChannels);
    bool HasAudio() const { return m_audio != nullptr; }
    // Decodes one frame and hands its PCM, if any, to `sink` (none: decoded, not played).
    void DecodeAudio(const std::string& frame, uint32_t ts, IRtmpPlayerSink* sink);
    // The next tag opens a decoder again; the configuration stays unless forgotten here.
    void ReopenAudio(bool forgetConfig);
    // Frames are still taken, but none is decoded until a reopen.
    void DestroyAudio();

    // Video, with VideoLock() held.
    CMutexWrapper& VideoLock() { return m_videoLock; }
    // A configuration frame: a fresh decoder of the output kind, set up from it.
    void ResetVideo(int32_t outputKind, const std::string& config);
    bool HasVideo() const { return m_video != nullptr; }
    // False without a decoder; `out` stays the decoder's until the next call.
    bool DecodeVideo(const uint8_t* data, uint32_t len, bool key, uint8_t*& out, uint32_t& outLen,
                     int& w, int& h);
    void DestroyVideo();

private:
    // The player's thread.
    IUniAudioDecoder* m_audio = nullptr;
    bool m_needAudioOpen = true;
    uint32_t m_flvHeaderLen = 1;  // 2 for AAC: format byte and packet type
    std::string m_aacConfig;

    CMutexWrapper m_videoLock;
    IUniVideoDecoder* m_video = nullptr;  // guarded by m_videoLock
};
