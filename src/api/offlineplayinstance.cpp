/*
 * Implements the exported entry points on top of one environment object, which holds the settings
 * and a slot each for the download service, the recording player, the live wrapper and the
 * speaker. InitOfflinePlayEnv stores the settings, and the Create calls read them when they build
 * an object, so it has to run first. Creating a service, player, live wrapper or speaker makes a
 * missing environment; the matching Destroy calls only look for one. Live objects are reached
 * through the function table g_live, never by direct calls from the entry points. Chat settings
 * live apart, in CVodChatInfo, and are shared by the download service and the player.
 */
#include "api/offlineplayinstance.h"

#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "live/player/liveplayerwrapper.h"
#include "net/socket/dnsmanager.h"
#include "playback/chat/vodchatinfo.h"
#include "playback/engine/offlineplay.h"
#include "playback/mirror/recorddownload.h"

namespace {

// The live clients themselves; tests put makers of their own in their place.
CLiveClientMakers LiveClients() {
    // The lambdas capture nothing, which is what lets them convert to the plain function pointers
    // of the table. Any state they need must come in as an argument, so each one that acts on a
    // wrapper is handed it.
    CLiveClientMakers m;
    m.makePlayer = [](long long siteId, long long userId, const std::string& userName,
                      const std::string& alb, VideoRawType video, AudioSampleSizeType audio,
                      unsigned char bIsMobile, const std::string& pageDir, unsigned char inMemory,
                      unsigned char bDocBySWF) {
        return new CLivePlayerWrapper(siteId, userId, userName, alb, video, audio, bIsMobile,
                                      pageDir, inMemory, bDocBySWF);
    };
    m.destroyPlayer = [](CLivePlayerWrapper* wrapper) { delete wrapper; };
    m.openSpeaker = [](CLivePlayerWrapper* wrapper, IMxRtmpPublishSink* sink, long long siteId,
                       long long userId, const std::string& name, const std::string& alb,
                       VideoRawType type, unsigned int avType) {
        return wrapper->OpenSpeaker(sink, siteId, userId, name, alb, type, avType);
    };
    m.openSpeakerQuick = [](CLivePlayerWrapper* wrapper, IMxRtmpPublishSink* sink,
                            VideoRawType type, unsigned int avType) {
        return wrapper->OpenSpeakerQuick(sink, type, avType);
    };
    m.closeSpeaker = [](CLivePlayerWrapper* wrapper) { wrapper->CloseSpeaker(); };
    m.clearIdcId = [](CLivePlayerWrapper* wrapper) { wrapper->ClearIdcId(); };
    return m;
}

// Looked up at the moment of each call, not remembered per object: after the table is replaced, a
// wrapper made through the old one is destroyed through the new one.
CLiveClientMakers g_live = LiveClients();

// The engine's HTTP client has no TLS; the servers answer the same on plain HTTP.
void RewriteUrl(std::string& url, const char* who, const char* what) {
    // The URL is changed in place and traced only when it was rewritten. Callers therefore pass a
    // local copy of their const parameter and use that copy afterwards.
    if (COfflinePlay::RewriteHttpsUrl(url))
        MX_INFO_TRACE("COffLinePlayInstantce::" << who << " convert https to http " << what
                                                << "_new=" << url);
}

// Chat history settings of a Create function; true when the made object gets chat.
bool TakeChatUrl(const std::string& url, long long llSiteID, long long llUserID) {
    // Without a URL the chat settings stored earlier stay as they are; the false result only makes
    // the new object be built with its chat flag 0.
    if (url.empty())
        return false;
    // There is one set of chat settings for the process, so a player created with a URL replaces
    // what an earlier download service stored, and the other way round.
    SetChatDownloadInfo(url, llSiteID, llUserID);
    return true;
}

}  // namespace

// Null until the first call that needs an environment, and again after ClearOfflinePlayEnv. Code
// that must not create one as a side effect reads this pointer instead of calling Instance().
COffLinePlayInstantce* COffLinePlayInstantce::s_instance = nullptr;

COffLinePlayInstantce* COffLinePlayInstantce::Instance() {
    if (!s_instance)
        s_instance = new COffLinePlayInstantce();
    return s_instance;
}

COffLinePlayInstantce::~COffLinePlayInstantce() {
    delete m_pDownloadService;
    m_pDownloadService = nullptr;
    // The slot is emptied before the release, so a call made from inside it no longer finds the
    // player. The pointer is null when no player was made, so Release has to accept null.
    IOfflinePlayer* player = m_pPlayer;
    m_pPlayer = nullptr;
    COfflinePlay::Release(static_cast<COfflinePlay*>(player));
    if (m_pLiveWrapper && g_live.destroyPlayer)
        g_live.destroyPlayer(m_pLiveWrapper);
    m_pLiveWrapper = nullptr;
    // Only forgotten, not deleted: the speaker belongs to the live wrapper and goes with it.
    m_pSpeaker = nullptr;
}

// Replaces the whole table, null members included; nothing is merged with the previous makers. A
// null maker makes the matching Create return null, and a null destroyPlayer, closeSpeaker or
// clearIdcId is skipped.
void RegisterLiveClientMakers(const CLiveClientMakers& makers) {
    g_live = makers;
}

// Only stores the values; objects that already exist are not told. A player created before this
// call is built with video type 0 and audio type 0, the defaults of a new environment.
void InitOfflinePlayEnv(unsigned char bIsMobile, int nVideoRawType, int nServiceType,
                        int nAudioType, unsigned char bDocBySWF) {
    COffLinePlayInstantce* env = COffLinePlayInstantce::Instance();
    env->m_bIsMobile = bIsMobile;
    env->m_nVideoRawType = nVideoRawType;
    env->m_nServiceType = nServiceType;
    env->m_nAudioType = nAudioType;
    env->m_bDocBySWF = bDocBySWF;
    MX_INFO_TRACE("InitOfflinePlayEnv bIsMobile=" << bIsMobile << " nVideoRawType=" << nVideoRawType
                                                  << " nServiceType=" << nServiceType
                                                  << " nAudioType=" << nAudioType
                                                  << " bDocBySWF=" << bDocBySWF);
}

// Also destroys the service, player and live wrapper still held, so the host's pointers to them
// end here. The settings go too: the next Create starts from zeros unless InitOfflinePlayEnv is
// called again. With no environment it does nothing.
void ClearOfflinePlayEnv() {
    delete COffLinePlayInstantce::s_instance;
    COffLinePlayInstantce::s_instance = nullptr;
}

void OPHeartBeat() {
    CThreadManager::HeartBeat();
}

void NetChange() {
    MX_INFO_TRACE("NetChange");
    // May be null, as the network can change before anything is created; the DNS cache is cleared
    // in that case as well.
    COffLinePlayInstantce* env = COffLinePlayInstantce::s_instance;
    if (env && env->m_pLiveWrapper && g_live.clearIdcId)
        g_live.clearIdcId(env->m_pLiveWrapper);
    CDnsManager::Instance()->ClearCache();
}

// Leaves the environment and its objects alone; ClearOfflinePlayEnv is the call that frees those.
void DestroyAll() {
    CThreadManager::Destroy();
}

IDownloadService* CreateDownloadService(long long llSiteID, long long llUserID,
                                        const std::string& strUserName,
                                        const std::string& strAlbAddress,
                                        const std::string& strClientAPIURL) {
    COffLinePlayInstantce* env = COffLinePlayInstantce::Instance();
    // A second service is refused with null, not answered with the existing one. The test comes
    // before the chat settings are taken, so a refused call does not overwrite them.
    if (env->m_pDownloadService)
        return nullptr;
    std::string alb = strAlbAddress, chat = strClientAPIURL;
    RewriteUrl(alb, "CreateDownload", "strAlbAddress");
    RewriteUrl(chat, "CreateDownload", "strClientAPIURL");
    const bool withChat = TakeChatUrl(chat, llSiteID, llUserID);
    (void)strUserName;  // the service needs neither the user's name nor the address
    env->m_pDownloadService = new CRecordDownloadImp(env->m_bDocBySWF, withChat ? 1 : 0);
    return env->m_pDownloadService;
}

// Fails only when there is no environment. With one but no service, the delete of null does
// nothing and the result is still RV_OK.
RvResult DestroyDownloadService() {
    COffLinePlayInstantce* env = COffLinePlayInstantce::s_instance;
    MX_ASSERT_RETURN(COffLinePlayInstantce::s_instance, RV_ERROR_WRONG_STATUS);
    // Forgotten first: the host may call in again from the service's last event.
    IDownloadService* service = env->m_pDownloadService;
    env->m_pDownloadService = nullptr;
    delete service;
    return RV_OK;
}

// Differs from an online player only in the empty cache path. Both kinds share one slot, so either
// of them blocks the creation of the other until DestroyOfflinePlayer.
IOfflinePlayer* CreateOfflinePlayer(long long llSiteID, long long llUserID,
                                    const std::string& strUserName,
                                    const std::string& strAlbAddress,
                                    const std::string& strClientAPIURL) {
    return CreateOnlinePlayer(llSiteID, llUserID, strUserName, strAlbAddress, std::string(),
                              strClientAPIURL);
}

IOfflinePlayer* CreateOnlinePlayer(long long llSiteID, long long llUserID,
                                   const std::string& strUserName, const std::string& strAlbAddress,
                                   const std::string& strCachePath,
                                   const std::string& strClientAPIURL) {
    COffLinePlayInstantce* env = COffLinePlayInstantce::Instance();
    // Tested before the chat settings are touched, so a refused call leaves those of the running
    // player in place.
    if (env->m_pPlayer)
        return nullptr;
    std::string alb = strAlbAddress, chat = strClientAPIURL;
    RewriteUrl(alb, "CreatePlayer", "strAlbAddress");
    RewriteUrl(chat, "CreatePlayer", "strClientAPIURL");
    const bool withChat = TakeChatUrl(chat, llSiteID, llUserID);
    env->m_pPlayer = new COfflinePlay(alb, llSiteID, llUserID, strUserName, env->m_nVideoRawType,
                                      env->m_nAudioType, env->m_bIsMobile, strCachePath,
                                      env->m_bDocBySWF, withChat ? 1 : 0, env->m_nServiceType);
    return env->m_pPlayer;
}

RvResult DestroyOfflinePlayer() {
    COffLinePlayInstantce* env = COffLinePlayInstantce::s_instance;
    MX_ASSERT_RETURN(COffLinePlayInstantce::s_instance, RV_ERROR_WRONG_STATUS);
    // Every player here is made by CreateOnlinePlayer. One released from inside its own call
    // into the host is deleted once that call has returned.
    IOfflinePlayer* player = env->m_pPlayer;
    env->m_pPlayer = nullptr;
    // The downcast holds because the slot is filled only with COfflinePlay objects; storing
    // another IOfflinePlayer there would break it.
    COfflinePlay::Release(static_cast<COfflinePlay*>(player));
    return RV_OK;
}

CLivePlayerWrapper* CreateRtmpPlayer(long long llSiteID, long long llUserID,
                                     const std::string& strUserName,
                                     const std::string& strAlbAddress,
                                     const std::string& strFurther, unsigned char flag) {
    COffLinePlayInstantce* env = COffLinePlayInstantce::Instance();
    std::string alb = strAlbAddress;
    RewriteUrl(alb, "CreateRtmpPlayer", "strAlbAddress");
    if (!g_live.makePlayer)
        return nullptr;
    // A wrapper held already is the host's to destroy.
    env->m_pLiveWrapper =
        g_live.makePlayer(llSiteID, llUserID, strUserName, alb, env->m_nVideoRawType,
                          env->m_nAudioType, env->m_bIsMobile, strFurther, flag, env->m_bDocBySWF);
    // The slot now names the newest wrapper, the one NetChange and the speaker calls work on.
    return env->m_pLiveWrapper;
}

void DestroyRtmpPlayer(CLivePlayerWrapper* wrapper) {
    COffLinePlayInstantce* env = COffLinePlayInstantce::s_instance;
    MX_ASSERT_RETURN_VOID(COffLinePlayInstantce::s_instance);
    if (!wrapper)
        return;
    // Matched by pointer: destroying a wrapper that is no longer in the slot leaves the current
    // one in place. The slot is cleared before the wrapper dies, so a call made during its
    // destruction does not find it.
    if (wrapper == env->m_pLiveWrapper) {
        env->m_pLiveWrapper = nullptr;
        env->m_pSpeaker = nullptr;
    }
    if (g_live.destroyPlayer)
        g_live.destroyPlayer(wrapper);
}

CRtmpPublish* CreateSpeaker(IMxRtmpPublishSink* sink, long long llSiteID, long long llUserID,
                            const std::string& text, const std::string& strAlbAddress,
                            VideoRawType type, unsigned int value) {
    COffLinePlayInstantce* env = COffLinePlayInstantce::Instance();
    // A speaker runs through the live wrapper, so CreateRtmpPlayer has to come first, and only one
    // speaker is held at a time.
    if (env->m_pSpeaker || !env->m_pLiveWrapper || !g_live.openSpeaker)
        return nullptr;
    std::string alb = strAlbAddress;
    RewriteUrl(alb, "CreateSpeaker", "strAlbAddress");
    // If the maker gives null, the slot stays empty and the host can try again.
    env->m_pSpeaker =
        g_live.openSpeaker(env->m_pLiveWrapper, sink, llSiteID, llUserID, text, alb, type, value);
    return env->m_pSpeaker;
}

// Takes no user or address, so there is no URL to rewrite; it fills the same slot as CreateSpeaker
// and is refused under the same conditions.
CRtmpPublish* CreateSpeakerQuick(IMxRtmpPublishSink* sink, VideoRawType type, unsigned int value) {
    COffLinePlayInstantce* env = COffLinePlayInstantce::Instance();
    if (env->m_pSpeaker || !env->m_pLiveWrapper || !g_live.openSpeakerQuick)
        return nullptr;
    env->m_pSpeaker = g_live.openSpeakerQuick(env->m_pLiveWrapper, sink, type, value);
    return env->m_pSpeaker;
}

// The argument is ignored: whichever speaker is held gets closed, through its wrapper, even when
// null is passed.
void DestroySpeaker(CRtmpPublish*) {
    COffLinePlayInstantce* env = COffLinePlayInstantce::s_instance;
    MX_ASSERT_RETURN_VOID(COffLinePlayInstantce::s_instance);
    if (!env->m_pSpeaker)
        return;
    if (env->m_pLiveWrapper && g_live.closeSpeaker)
        g_live.closeSpeaker(env->m_pLiveWrapper);
    env->m_pSpeaker = nullptr;
}

void* CreateRtmpPublisher() {
    return nullptr;
}

void DestroyRtmpPublisher(void*) {}

// Stores the URL exactly as given; the change from https to http is made by the Create functions
// before they come here. The values sit outside the environment, so ClearOfflinePlayEnv does not
// reset them.
RvResult SetChatDownloadInfo(const std::string& strURL, long long llSiteID, long long llUserID) {
    CVodChatInfo* info = CVodChatInfo::Instance();
    info->m_strURL = strURL;
    info->m_llSiteID = llSiteID;
    info->m_llUserID = llUserID;
    MX_INFO_TRACE("SetChatDownloadInfo strURL=" << strURL << " llSiteID=" << llSiteID
                                                << " llUserID=" << llUserID);
    return RV_OK;
}

CVodChatInfo* GetChatDownloadInfo() {
    return CVodChatInfo::Instance();
}
