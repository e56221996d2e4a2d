// The live player wrapper's speaker: opening it stand-alone or attached to the joined player,
// its reports, and the restarts of the attached one.
#include "base/log/log.h"
#include "live/player/liveplayerwrapper.h"
#include "live/speaker/rtmppublish.h"

CRtmpPublish* CLivePlayerWrapper::OpenSpeaker(IMxRtmpPublishSink* sink, int64_t siteId,
                                              int64_t userId, const std::string& userName,
                                              const std::string& albAddr, VideoRawType cameraType,
                                              uint32_t avType) {
    if (!sink) {
        MX_ERROR_TRACE(
            "CLivePlayerWrapper::OpenSpeaker error IMxRtmpPublishSink* pSink is null !!!");
        return nullptr;
    }
    CloseSpeaker();
    // Stand-alone: no conference, its own ping, its reports straight to the host.
    auto* speaker =
        new CRtmpPublish(albAddr, "", siteId, userId, userName, m_serviceType, "", "", "",
                         m_settings.m_videoType, 0, m_settings.m_audioType, cameraType);
    if (speaker->Start(sink, avType) != 0) {
        CRtmpPublish::DestroyLater(speaker);
        return nullptr;
    }
    m_speaker = speaker;
    m_speakerAttached = false;
    m_dwPublishAVType = avType;
    return speaker;
}

CRtmpPublish* CLivePlayerWrapper::OpenSpeakerQuick(IMxRtmpPublishSink* sink,
                                                   VideoRawType cameraType, uint32_t avType) {
    if (!m_livePlayer) {
        MX_ERROR_TRACE("CLivePlayerWrapper::OpenSpeakerQuick error live player is not exist!!!");
        return nullptr;
    }
    if (!sink) {
        MX_ERROR_TRACE(
            "CLivePlayerWrapper::OpenSpeakerQuick error IMxRtmpPublishSink* pSink is null !!!");
        return nullptr;
    }
    CloseSpeaker();
    m_pPublishSink = sink;
    uint8_t isAac = 0;
    if (m_livePlayer->GetAudioType(isAac) != 0)
        isAac = 0;
    auto* speaker =
        new CRtmpPublish(m_strAlbAddr, m_connectSvr, m_settings.m_siteId, m_settings.m_userId,
                         m_settings.m_userName, m_serviceType, m_confId, m_confName, m_userData,
                         m_settings.m_videoType, isAac, m_settings.m_audioType, cameraType);
    speaker->RegisterWrapper(this, m_connectSvr);
    if (speaker->Start(sink, avType) != 0) {
        CRtmpPublish::DestroyLater(speaker);
        return nullptr;
    }
    m_speaker = speaker;
    m_speakerAttached = true;
    m_dwPublishAVType = avType;
    return speaker;
}

void CLivePlayerWrapper::CloseSpeaker() {
    m_speakerTimer.Cancel();
    if (m_speaker) {
        if (m_livePlayer)
            m_livePlayer->StartSpeaker(0, m_dwPublishAVType);
        // The host may close the speaker inside one of its own calls.
        CRtmpPublish::DestroyLater(m_speaker);
        m_speaker = nullptr;
    }
    m_speakerAttached = false;
    m_dwPublishAVType = 0;
}

void CLivePlayerWrapper::OnPublishInit(int result, uint8_t bIsAac) {
    if (!m_speaker)
        return;
    if (result == RET_JOINED) {
        if (m_livePlayer)
            m_livePlayer->StartSpeaker(1, m_dwPublishAVType);
        if (m_bCloseAudio)
            m_speaker->CloseAudio(1);
        if (m_bCloseVideo)
            m_speaker->CloseVideo(1);
        if (m_pPublishSink)
            m_pPublishSink->OnPublishInit(result, bIsAac);
        return;
    }
    if (m_livePlayer) {
        // Tried again later without telling the host.
        ArmSpeakerTimer(LiveTimes().m_speakerRetryMs);
        return;
    }
    if (m_pPublishSink)
        m_pPublishSink->OnPublishInit(result, bIsAac);
}

void CLivePlayerWrapper::OnPublishLeave(int reason) {
    if (!m_speaker)
        return;
    if (m_livePlayer)
        m_livePlayer->StartSpeaker(0, m_dwPublishAVType);
    IMxRtmpPublishSink* sink = m_pPublishSink;
    m_dwPublishAVType = 0;
    if (sink)
        sink->OnPublishLeave(reason);
}

void CLivePlayerWrapper::OnPublishReconnecting() {
    if (!m_speaker)
        return;
    m_speaker->Stop();
    ArmSpeakerTimer(LiveTimes().m_speakerRestartMs);
}

void CLivePlayerWrapper::ArmSpeakerTimer(uint32_t ms) {
    m_speakerTimer.Cancel();
    m_speakerTimer.Schedule(this, CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000), 1);
}

void CLivePlayerWrapper::OnSpeakerTimer() {
    // Only the speaker attached here is restarted: a stand-alone one reconnects by itself.
    if (!m_speaker || !m_speakerAttached || !m_pPublishSink)
        return;
    m_speaker->Stop();
    m_speaker->RegisterWrapper(this, m_connectSvr);
    m_speaker->Start(m_pPublishSink, m_dwPublishAVType);
}
