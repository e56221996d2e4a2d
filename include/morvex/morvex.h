// The exported entry points of recording playback, download, online play, the live clients and
// the speaker, with every interface they hand out. The one header an application includes.
// Host's main thread only, unless an interface says otherwise.
//
// The entry points have C linkage but take and return C++ types (std::string, classes with
// virtual functions): the application must be built with the same C++ standard library as the
// library.
#pragma once

#include <string>

#include "morvex/downloadservice.h"
#include "morvex/export.h"
#include "morvex/liveplayer.h"
#include "morvex/offlineplayer.h"
#include "morvex/rvresult.h"
#include "morvex/swfplayer.h"

// Made by the library and known to the application only by pointer.
class CLivePlayerWrapper;  // driven through IRtmpPlayer: see LivePlayerOf
class CRtmpPublish;        // driven through IMxRtmpPublish: see SpeakerOf
class CVodChatInfo;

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

// The interface the host drives a live wrapper or speaker through. Each is its object's first base
// (at its start), which is why a cast without the object's definition gives the right address.
inline IRtmpPlayer* LivePlayerOf(CLivePlayerWrapper* wrapper) {
    return reinterpret_cast<IRtmpPlayer*>(wrapper);
}
inline IMxRtmpPublish* SpeakerOf(CRtmpPublish* speaker) {
    return reinterpret_cast<IMxRtmpPublish*>(speaker);
}
