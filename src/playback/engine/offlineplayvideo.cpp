// The engine's video path: frames to the decode thread, pictures back to the host's thread.
#include "playback/engine/offlineplay.h"

#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "media/codec/h264decoder.h"
#include "playback/engine/offlineplayinternal.h"

using namespace offlineplay;

// ---------------------------------------------------------------- messages

// A frame for the decode thread.
class COfflinePlay::CVideoMsg : public IMsg {
public:
    // The message holds its own copy of the frame, as it is handled later and on another thread.
    // The player is a plain pointer, so it has to outlive the messages still queued.
    CVideoMsg(COfflinePlay* player, uint32_t kind, uint32_t timestamp, const std::string& data,
              uint32_t generation)
        : m_pPlayer(player),
          m_nKind(kind),
          m_dwTimeStamp(timestamp),
          m_data(data),
          m_dwGeneration(generation) {}
    RvResult OnMsgHandled() override {
        m_pPlayer->HandleVideoMsg(m_nKind, m_dwTimeStamp, m_data, m_dwGeneration);
        return RV_OK;
    }

private:
    COfflinePlay* m_pPlayer;
    uint32_t m_nKind;
    uint32_t m_dwTimeStamp;
    std::string m_data;
    uint32_t m_dwGeneration;
};

// A decoded picture on its way back to the host's thread.
class COfflinePlay::CVideoDecodeMsg : public IMsg {
public:
    // Carries the generation instead of a player pointer, and takes over the picture's buffer
    // rather than copying it.
    CVideoDecodeMsg(uint32_t generation, uint32_t timestamp, std::string&& picture, uint16_t width,
                    uint16_t height, bool changed)
        : m_dwGeneration(generation),
          m_dwTimeStamp(timestamp),
          m_picture(std::move(picture)),
          m_wWidth(width),
          m_wHeight(height),
          m_bChanged(changed) {}
    RvResult OnMsgHandled() override {
        // The playback that sent it may be over; then the player may be gone too.
        COfflinePlay* player = CFakeProxyVod::Instance()->GetPlayer(m_dwGeneration);
        if (player)
            player->OnDecodedPicture(m_dwTimeStamp, m_picture, m_wWidth, m_wHeight, m_bChanged);
        return RV_OK;
    }

private:
    uint32_t m_dwGeneration;
    uint32_t m_dwTimeStamp;
    std::string m_picture;
    uint16_t m_wWidth;
    uint16_t m_wHeight;
    bool m_bChanged;
};

namespace {

constexpr uint32_t kSeekShowEvery = 10;  // the lead-in of a seek shows one frame in ten

}  // namespace

// The configuration is what brings the decode thread into being; until one has come,
// HandleVideoFrame decodes on the host's thread. False means that the thread could not be created
// and the configuration was not queued.
bool COfflinePlay::HandleVideoConfig(uint32_t timestamp, const std::string& data) {
    if (m_bPassThrough) {
        PassThrough(AVC_SEQUENCE_HEADER, timestamp, data);
        return true;
    }
    if (!StartVideoThread())
        return false;
    PostVideo(kMsgConfig, timestamp, data);
    MX_INFO_TRACE("COfflinePlay::OnPackage_i,get avcconfgiure,size="
                  << static_cast<uint32_t>(data.size()) << " this=" << this);
    return true;
}

bool COfflinePlay::StartVideoThread() {
    if (m_video_thread)
        return true;
    if (CThreadManager* manager = CThreadManager::Instance())
        manager->CreateTaskThread(m_video_thread, false, CThreadManager::TF_JOINABLE, -1);
    // A new thread has no key marker in its queue yet. A flag left set from before would make it
    // drop frames until the next marker came.
    m_bSkipToKey = 0;
    if (!m_video_thread) {
        MX_ASSERT(m_video_thread);
        return false;
    }
    return true;
}

// A frame is first kept for CloseVideo if that is wanted, then dropped, passed through, queued or
// decoded in place. leadCount belongs to the caller and counts the frames that came with bOutput
// zero on the queued path.
void COfflinePlay::HandleVideoFrame(uint32_t timestamp, const std::string& data, bool key,
                                    unsigned char bOutput, uint32_t& leadCount) {
    // Decoding can start afresh at a key frame, so the frames before it are let go; this also
    // keeps the list from growing over the whole time the video is closed. One time is stored for
    // the whole list, that of the newest frame.
    if (m_bKeepFrames) {
        if (key)
            m_keptFrames.clear();
        m_keptFrames.push_back(data);
        m_dwKeptTime = timestamp;
    }
    if (m_bNoVideo)
        return;
    if (m_bPassThrough) {
        PassThrough(key ? AVC_KEY_FRAME : AVC_INTER_FRAME, timestamp, data);
    } else if (m_video_thread) {
        if (key) {
            // The flag takes effect at once, so the decode thread drops older frames still queued
            // until it reaches a marker. The marker travels in queue order just ahead of its key
            // frame and clears the flag there, which lets a slow decoder catch up.
            m_bSkipToKey = 1;
            PostVideo(kMsgKeyMarker, 0, std::string());
        }
        uint32_t msgKind = key ? kMsgKey : kMsgInter;
        // Counting from 0, the frames 1 to 9 are decode-only and the 10th is shown. A hidden key
        // frame gets the kind 0x11. Hidden frames are still decoded, because later inter frames
        // build on them.
        if (!bOutput && ++leadCount % kSeekShowEvery != 0)
            msgKind |= kMsgDecodeOnly;
        PostVideo(msgKind, timestamp, data);
    } else {
        DecodeInLine(timestamp, data, key, bOutput);
    }
}

// Without a decode thread (no configuration seen yet) a frame is decoded on the host's thread.
void COfflinePlay::DecodeInLine(uint32_t timestamp, const std::string& data, bool key,
                                unsigned char bOutput) {
    std::string picture;
    int width = 0, height = 0;
    // The frame is decoded whatever bOutput says, since the following inter frames need it as a
    // reference.
    if (!DecodeLocked(data, key, &picture, width, height))
        return;
    if (key && width && height)
        m_pSink->OnVideoParam(timestamp, static_cast<unsigned>(height),
                              static_cast<unsigned>(width), true);
    if (bOutput && m_pSink)
        m_pSink->OnVideo(timestamp, reinterpret_cast<const uint8_t*>(picture.data()),
                         static_cast<uint32_t>(picture.size()));
}

// The frame in start-code form, straight to the host.
void COfflinePlay::PassThrough(AVCPackageType type, uint32_t timestamp, const std::string& data) {
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    m_reframer.TransferFlv(type, reinterpret_cast<const uint8_t*>(data.data()),
                           static_cast<uint32_t>(data.size()), out, outLen);
    if (out && outLen)
        m_pSink->OnVideo(timestamp, out, outLen);
}

// Stamps the message with the generation current at posting, which later ties the picture to its
// playback. Without a thread or its queue the frame is dropped silently.
void COfflinePlay::PostVideo(uint32_t kind, uint32_t timestamp, const std::string& data) {
    IMsgQueue* queue = m_video_thread ? m_video_thread->GetMsgQueue() : nullptr;
    if (queue)
        queue->Post(new CVideoMsg(this, kind, timestamp, data, m_dwGeneration));
}

// The lock keeps the host's thread and the decode thread from using the decoder at once. False
// covers a missing decoder, a decoding error and a frame that gave no picture; a null picture
// pointer decodes without taking the result.
bool COfflinePlay::DecodeLocked(const std::string& frame, bool key, std::string* picture,
                                int& width, int& height) {
    CLockObjT<CMutexWrapper> lock(m_videoLock);
    if (!m_pVideoDecoder)
        return false;
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    const RvResult rv = m_pVideoDecoder->DecodeFrame(reinterpret_cast<const uint8_t*>(frame.data()),
                                                     static_cast<uint32_t>(frame.size()),
                                                     key ? 1 : 0, out, outLen, width, height);
    if (rv != RV_OK || !out || outLen == 0)
        return false;
    // The copy is made under the lock, before another thread can run the decoder again.
    if (picture)
        picture->assign(reinterpret_cast<const char*>(out), outLen);
    return true;
}

// Decode thread.
void COfflinePlay::HandleVideoMsg(uint32_t kind, uint32_t timestamp, const std::string& data,
                                  uint32_t generation) {
    if (!m_bHaveReader)
        return;
    // The low four bits hold the type and 0x10 is the decode-only mark: 0x11 is a key frame that
    // is not shown.
    const uint32_t type = kind & 0x0F;
    if (type == kMsgConfig) {
        CLockObjT<CMutexWrapper> lock(m_videoLock);
        int width = 0, height = 0;
        if (m_pVideoDecoder)
            m_pVideoDecoder->SetAVG(reinterpret_cast<const uint8_t*>(data.data()),
                                    static_cast<uint32_t>(data.size()), width, height);
        return;
    }
    if (type == kMsgKeyMarker) {
        m_bSkipToKey = 0;
        return;
    }
    if (type != kMsgKey && type != kMsgInter)
        return;
    if (m_bSkipToKey) {
        MX_ASSERT(type != 1);
        return;
    }
    const bool show = (kind & kMsgDecodeOnly) == 0;
    std::string picture;
    int width = 0, height = 0;
    // A hidden frame leaves before the size check, so a new size first met in one is noticed and
    // reported with the next shown picture.
    if (!DecodeLocked(data, type == kMsgKey, show ? &picture : nullptr, width, height) || !show)
        return;
    bool changed = false;
    if (width != m_nDecodedWidth || height != m_nDecodedHeight) {
        m_nDecodedWidth = width;
        m_nDecodedHeight = height;
        changed = true;
    }
    // The generation is the one the frame was posted with, not the player's present one, so a
    // picture of a finished playback is not taken for one of the current playback.
    if (m_pMsgQueue)
        m_pMsgQueue->Post(new CVideoDecodeMsg(generation, timestamp, std::move(picture),
                                              static_cast<uint16_t>(width),
                                              static_cast<uint16_t>(height), changed));
}

void COfflinePlay::OnDecodedPicture(uint32_t timestamp, const std::string& picture, uint16_t width,
                                    uint16_t height, bool sizeChanged) {
    if (!m_pSink)
        return;
    CCallScope scope(this, false);
    // The new size goes out ahead of the first picture that has it. OnVideoParam takes the height
    // before the width.
    if (sizeChanged)
        m_pSink->OnVideoParam(timestamp, height, width, true);
    // The host may have taken its sink away during OnVideoParam, hence the second test.
    if (!m_pSink)
        return;
    m_pSink->OnVideo(timestamp, reinterpret_cast<const uint8_t*>(picture.data()),
                     static_cast<uint32_t>(picture.size()));
    // Logged for the first picture only: kNone afterwards switches the measurement off.
    if (m_dwFirstOpenVideoTime != kNone) {
        const uint32_t now = get_tick_count();
        MX_INFO_TRACE("CVideoDecodeMsg::OnMsgHandled COfflinePlay Seconds to open video time="
                      << (now - m_dwFirstOpenVideoTime) << " dwCurTime=" << now
                      << " m_dwFirstOpenVideoTime=" << m_dwFirstOpenVideoTime << " this=" << this);
        m_dwFirstOpenVideoTime = kNone;
    }
}

// Closing makes HandleVideoFrame collect frames instead of showing them; opening runs the
// collected ones through the decoder or to the host, so that the next live frame finds its
// references. Repeating the present state changes nothing, and opening is refused while
// m_bAudioOnly is set.
uint32_t COfflinePlay::CloseVideo(unsigned char bClose) {
    MX_INFO_TRACE("COfflinePlay::CloseVideo bClose=" << bClose << " m_bNoVideo=" << m_bNoVideo
                                                     << " m_bAudioOnly=" << m_bAudioOnly
                                                     << " this=" << this);
    if (!bClose && m_bAudioOnly)
        return RV_ERROR_FAILURE;
    CCallScope scope(this, false);
    if (bClose && !m_bNoVideo) {
        m_bKeepFrames = 1;
        m_keptFrames.clear();
    } else if (!bClose && m_bNoVideo) {
        m_bKeepFrames = 0;
        MX_INFO_TRACE("COfflinePlay::CloseVideo Decode cache list start,len="
                      << static_cast<uint32_t>(m_keptFrames.size()) << " this=" << this);
        // The list stores no frame types: its first entry is treated as the key frame and the
        // others as inter frames.
        bool first = true;
        for (const std::string& frame : m_keptFrames) {
            if (m_bPassThrough) {
                uint8_t* out = nullptr;
                uint32_t outLen = 0;
                m_reframer.TransferFlv(first ? AVC_KEY_FRAME : AVC_INTER_FRAME,
                                       reinterpret_cast<const uint8_t*>(frame.data()),
                                       static_cast<uint32_t>(frame.size()), out, outLen);
                if (out && outLen && m_pSink)
                    m_pSink->OnVideo(m_dwKeptTime, out, outLen);
            } else {
                int width = 0, height = 0;
                // No picture is taken, as these frames only bring the decoder up to date. The host
                // gets just the size found with the first one.
                const bool got = DecodeLocked(frame, first, nullptr, width, height);
                if (got && first && width && height && m_pSink)
                    m_pSink->OnVideoParam(m_dwKeptTime, static_cast<unsigned>(height),
                                          static_cast<unsigned>(width), true);
            }
            first = false;
        }
        m_keptFrames.clear();
        MX_INFO_TRACE("COfflinePlay::CloseVideo Decode cache list end this=" << this);
    }
    m_bNoVideo = bClose;
    return RV_OK;
}
