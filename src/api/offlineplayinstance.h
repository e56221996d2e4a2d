// The exported entry points of recording playback and the live clients, and the process-wide
// singleton that holds their objects and settings. Host's main thread only.
#pragma once

#include <string>

#include "base/export.h"
#include "base/rvresult.h"
#include "playback/engine/offlineplayer.h"
#include "playback/mirror/downloadservice.h"

class CLivePlayerWrapper;
class CRtmpPublish;
class IMxRtmpPublishSink;
class CVodChatInfo;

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

MX_CAPI void InitOfflinePlayEnv(unsigned char bIsMobile, int nVideoRawType, int nServiceType,
                                int nAudioType, unsigned char bDocBySWF);
MX_CAPI void ClearOfflinePlayEnv();
MX_CAPI void OPHeartBeat();
MX_CAPI void NetChange();
// Exported under its C++ name.
MX_EXPORT void DestroyAll();

MX_CAPI IDownloadService* CreateDownloadService(long long llSiteID, long long llUserID,
                                                const std::string& strUserName,
                                                const std::string& strAlbAddress,
                                                const std::string& strClientAPIURL);
MX_CAPI RvResult DestroyDownloadService();
MX_CAPI IOfflinePlayer* CreateOfflinePlayer(long long llSiteID, long long llUserID,
                                            const std::string& strUserName,
                                            const std::string& strAlbAddress,
                                            const std::string& strClientAPIURL);
MX_CAPI IOfflinePlayer* CreateOnlinePlayer(long long llSiteID, long long llUserID,
                                           const std::string& strUserName,
                                           const std::string& strAlbAddress,
                                           const std::string& strCachePath,
                                           const std::string& strClientAPIURL);
MX_CAPI RvResult DestroyOfflinePlayer();
MX_CAPI CLivePlayerWrapper* CreateRtmpPlayer(long long llSiteID, long long llUserID,
                                             const std::string& strUserName,
                                             const std::string& strAlbAddress,
                                             const std::string& strFurther, unsigned char flag);
MX_CAPI void DestroyRtmpPlayer(CLivePlayerWrapper* wrapper);
MX_CAPI CRtmpPublish* CreateSpeaker(IMxRtmpPublishSink* sink, long long llSiteID,
                                    long long llUserID, const std::string& text,
                                    const std::string& strAlbAddress, VideoRawType type,
                                    unsigned int value);
MX_CAPI CRtmpPublish* CreateSpeakerQuick(IMxRtmpPublishSink* sink, VideoRawType type,
                                         unsigned int value);
MX_CAPI void DestroySpeaker(CRtmpPublish* speaker);
MX_CAPI void* CreateRtmpPublisher();
MX_CAPI void DestroyRtmpPublisher(void* publisher);
MX_CAPI RvResult SetChatDownloadInfo(const std::string& strURL, long long llSiteID,
                                     long long llUserID);
MX_CAPI CVodChatInfo* GetChatDownloadInfo();
