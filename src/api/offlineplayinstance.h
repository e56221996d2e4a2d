// The process-wide singleton that holds the objects and settings of the exported entry points, and
// the makers the live library registers. Host's main thread only.
#pragma once

#include <string>

#include "morvex/morvex.h"
#include "playback/engine/offlineplayer.h"

// What the live library registers at start-up, so that this layer never links upwards. Every
// member may be null: then the matching Create gives null.
struct CLiveClientMakers {
    CLivePlayerWrapper* (*makePlayer)(long long siteId, long long userId,
                                      const std::string& strUserName,
                                      const std::string& strAlbAddress, VideoRawType,
                                      AudioSampleSizeType, unsigned char bIsMobile,
                                      const std::string& strFurther, unsigned char flag,
                                      unsigned char bDocBySWF);
    void (*destroyPlayer)(
        CLivePlayerWrapper* wrapper);  // its virtual destructor; deletes its speaker
    CRtmpPublish* (*openSpeaker)(CLivePlayerWrapper* wrapper, IMxRtmpPublishSink* sink,
                                 long long siteId, long long userId, const std::string& text,
                                 const std::string& strAlbAddress, VideoRawType type,
                                 unsigned int value);
    CRtmpPublish* (*openSpeakerQuick)(CLivePlayerWrapper* wrapper, IMxRtmpPublishSink* sink,
                                      VideoRawType type, unsigned int value);
    void (*closeSpeaker)(CLivePlayerWrapper* wrapper);
    void (*clearIdcId)(CLivePlayerWrapper* wrapper);
};
void RegisterLiveClientMakers(const CLiveClientMakers& makers);

// The name is spelled so.
class COffLinePlayInstantce {
public:
    static COffLinePlayInstantce* s_instance;
    static COffLinePlayInstantce* Instance();  // makes it, with all settings 0, when missing

    COffLinePlayInstantce() = default;
    ~COffLinePlayInstantce();
    COffLinePlayInstantce(const COffLinePlayInstantce&) = delete;
    COffLinePlayInstantce& operator=(const COffLinePlayInstantce&) = delete;

    IDownloadService* m_pDownloadService = nullptr;
    IOfflinePlayer* m_pPlayer = nullptr;
    CLivePlayerWrapper* m_pLiveWrapper = nullptr;
    CRtmpPublish* m_pSpeaker = nullptr;  // owned by the live wrapper
    unsigned char m_bIsMobile = 0;
    unsigned char m_bDocBySWF = 0;
    int m_nVideoRawType = 0;
    int m_nAudioType = 0;
    int m_nServiceType = 0;
};
