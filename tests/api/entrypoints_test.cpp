// The exported entry points: the singleton's settings and objects, the live-client makers, the
// chat settings with the URL rewrite, the names the shared library exports, and the casts the
// public header gives a host that sees the live objects only by name.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "api/offlineplayinstance.h"
#include "live/player/liveplayerwrapper.h"
#include "live/speaker/rtmppublish.h"
#include "playback/chat/vodchatinfo.h"

namespace {

// The counters are globals because the fakes below capture nothing. g_wrappers goes up on make and
// down on destroy, so zero means that no wrapper is left; the other two only grow. The live-client
// test checks absolute values, so another test that used these fakes would shift them.
int g_wrappers = 0, g_closed = 0, g_speakers = 0;
// Made-up, distinct addresses with no object behind them. They may be compared and handed back to
// the fakes, but dereferencing one would crash.
CLivePlayerWrapper* const kWrapper = reinterpret_cast<CLivePlayerWrapper*>(0x1000);
CRtmpPublish* const kSpeaker = reinterpret_cast<CRtmpPublish*>(0x2000);

// Builds a full table of makers that count their calls and hand out the two fixed pointers, so the
// entry points' bookkeeping can be tested without a network or a real live player.
CLiveClientMakers FakeLive() {
    CLiveClientMakers m = {};
    // The comma operator counts the call first and then yields the pointer as the lambda's result.
    m.makePlayer = [](long long, long long, const std::string&, const std::string&, VideoRawType,
                      AudioSampleSizeType, unsigned char, const std::string&, unsigned char,
                      unsigned char) { return ++g_wrappers, kWrapper; };
    m.destroyPlayer = [](CLivePlayerWrapper*) { --g_wrappers; };
    m.openSpeaker = [](CLivePlayerWrapper*, IMxRtmpPublishSink*, long long, long long,
                       const std::string&, const std::string&, VideoRawType,
                       unsigned int) { return ++g_speakers, kSpeaker; };
    m.openSpeakerQuick = [](CLivePlayerWrapper*, IMxRtmpPublishSink*, VideoRawType, unsigned int) {
        return ++g_speakers, kSpeaker;
    };
    // Closing takes the wrapper rather than the speaker, as the speaker belongs to the wrapper.
    m.closeSpeaker = [](CLivePlayerWrapper*) { ++g_closed; };
    return m;
}

}  // namespace

// Follows one singleton through its life: made on demand by the first Create call, given its
// settings late, emptied object by object and finally cleared.
TEST(EntryPoints, PlayerBeforeInitHasZeroSettingsAndIsHeldOnce) {
    // The singleton is process-wide and may be left over from an earlier test; the 10015 results
    // below need it gone.
    ClearOfflinePlayEnv();
    EXPECT_EQ(10015u, DestroyOfflinePlayer());
    EXPECT_EQ(10015u, DestroyDownloadService());
    // No InitOfflinePlayEnv has run, so this call has to make the singleton itself, which leaves
    // the settings checked below at zero.
    IOfflinePlayer* player = CreateOfflinePlayer(1, 2, "u", "https://alb.example:443/x", "");
    ASSERT_NE(nullptr, player);
    COffLinePlayInstantce* env = COffLinePlayInstantce::s_instance;
    ASSERT_NE(nullptr, env);
    EXPECT_EQ(0, env->m_nAudioType + env->m_nVideoRawType + env->m_nServiceType + env->m_bIsMobile +
                     env->m_bDocBySWF);
    // The online player is refused while the offline one is held, and the refusal must leave the
    // held pointer as it was.
    EXPECT_EQ(nullptr, CreateOnlinePlayer(1, 2, "u", "", "/tmp", ""));
    EXPECT_EQ(player, env->m_pPlayer);
    // Settings go into the existing singleton: env was fetched before this call and shows the new
    // value. The fourth argument, 7, lands in m_nAudioType.
    InitOfflinePlayEnv(1, 3, 5, 7, 1);
    EXPECT_EQ(7, env->m_nAudioType);
    // Destroying the player empties its slot but keeps the singleton, so env can still be read
    // here.
    EXPECT_EQ(0u, DestroyOfflinePlayer());
    EXPECT_EQ(nullptr, env->m_pPlayer);
    IDownloadService* service = CreateDownloadService(1, 2, "u", "", "");
    EXPECT_NE(nullptr, service);
    EXPECT_EQ(service, env->m_pDownloadService);
    EXPECT_EQ(nullptr, CreateDownloadService(1, 2, "u", "", ""));  // one at a time
    // The service is still held at this point. After this call env dangles, which is why the check
    // reads the static pointer instead.
    ClearOfflinePlayEnv();
    EXPECT_EQ(nullptr, COffLinePlayInstantce::s_instance);
}

TEST(EntryPoints, ChatSettingsTakeTheRewrittenUrl) {
    IOfflinePlayer* player = CreateOfflinePlayer(11, 22, "u", "", "https://api.example:443/chat");
    ASSERT_NE(nullptr, player);
    const CVodChatInfo* info = GetChatDownloadInfo();
    EXPECT_EQ("http://api.example/chat", info->m_strURL);
    EXPECT_EQ(11, info->m_llSiteID);
    EXPECT_EQ(22, info->m_llUserID);
    // A later explicit setting replaces the address that the player's creation stored.
    EXPECT_EQ(0u, SetChatDownloadInfo("http://other/", 3, 4));
    EXPECT_EQ("http://other/", GetChatDownloadInfo()->m_strURL);
    ClearOfflinePlayEnv();
}

TEST(EntryPoints, LiveClientsThroughTheRegisteredMakers) {
    ClearOfflinePlayEnv();
    // An empty table has null makers, so the Create calls below must return null instead of
    // calling through them.
    RegisterLiveClientMakers(CLiveClientMakers{});
    EXPECT_EQ(nullptr, CreateRtmpPlayer(1, 2, "u", "", "", 0));  // none registered
    EXPECT_EQ(nullptr, CreateSpeaker(nullptr, 1, 2, "", "", 3, 0));
    EXPECT_EQ(nullptr, CreateSpeakerQuick(nullptr, 3, 0));
    EXPECT_EQ(nullptr, CreateRtmpPublisher());
    DestroyRtmpPublisher(nullptr);

    RegisterLiveClientMakers(FakeLive());
    // The speaker maker is registered now, but a speaker needs a wrapper to be opened on, so the
    // call still gives null.
    EXPECT_EQ(nullptr, CreateSpeaker(nullptr, 1, 2, "", "", 3, 0));  // no live player yet
    ASSERT_EQ(kWrapper, CreateRtmpPlayer(1, 2, "u", "https://alb:443/", "", 0));
    EXPECT_EQ(kSpeaker, CreateSpeaker(nullptr, 1, 2, "", "", 3, 0));
    EXPECT_EQ(nullptr, CreateSpeakerQuick(nullptr, 3, 0));  // one speaker at a time
    // The first call reaches closeSpeaker and empties the speaker's slot. The repeated call below
    // finds nothing to close, so g_closed stays at 1.
    DestroySpeaker(kSpeaker);
    EXPECT_EQ(1, g_closed);
    DestroySpeaker(kSpeaker);  // forgotten already
    EXPECT_EQ(1, g_closed);
    // The slot is free again, so the quick variant succeeds where it was refused above.
    EXPECT_EQ(kSpeaker, CreateSpeakerQuick(nullptr, 3, 0));
    // Clearing the environment deletes the wrapper, which owns the speaker.
    ClearOfflinePlayEnv();
    // The wrapper went through destroyPlayer, which brings the count from 1 back to 0. g_closed
    // stays at 1 because the second speaker is not closed separately.
    EXPECT_EQ(0, g_wrappers);
    EXPECT_EQ(1, g_closed);
    // Takes the fakes out again, so that later code in this process cannot be handed the made-up
    // pointers.
    RegisterLiveClientMakers(CLiveClientMakers{});
}

TEST(EntryPoints, SharedLibraryExportsThem) {
    // RTLD_NOW resolves the library's undefined symbols at load, so a missing one fails here and
    // not at a later call. RTLD_LOCAL keeps its names from serving libraries loaded afterwards.
    void* so = dlopen(MORVEX_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, so) << dlerror();
    // The names are looked up exactly as spelled, so "DestorySwfPlayer" must stay as it is.
    // "_Z10DestroyAllv" is the mangled form of DestroyAll(), a function with C++ linkage: 10 is
    // the length of its name and v its empty parameter list.
    for (const char* name : {"InitOfflinePlayEnv",    "ClearOfflinePlayEnv",
                             "OPHeartBeat",           "NetChange",
                             "_Z10DestroyAllv",       "CreateOfflinePlayer",
                             "CreateOnlinePlayer",    "DestroyOfflinePlayer",
                             "CreateDownloadService", "DestroyDownloadService",
                             "CreateRtmpPlayer",      "DestroyRtmpPlayer",
                             "CreateSpeaker",         "CreateSpeakerQuick",
                             "DestroySpeaker",        "CreateRtmpPublisher",
                             "DestroyRtmpPublisher",  "SetChatDownloadInfo",
                             "CreateCliSession",      "GetChatDownloadInfo",
                             "CreateSwfPlayer",       "DestorySwfPlayer"})
        EXPECT_NE(nullptr, dlsym(so, name)) << name;
    dlclose(so);
}

// A host without the live objects' definitions reaches their interfaces through the public casts.
TEST(EntryPoints, PublicCastsGiveTheLiveObjectsInterfaces) {
    // A conversion to a base class may shift the address, and a host that knows only the class's
    // name cannot work out that shift. The cast function must therefore give the same pointer as
    // the static_cast made here with the full definition.
    CLivePlayerWrapper wrapper(1, 2, "viewer", "http://127.0.0.1:1", 0, 0, 0, "", 0, 0);
    EXPECT_EQ(static_cast<IRtmpPlayer*>(&wrapper), LivePlayerOf(&wrapper));
    CRtmpPublish speaker("http://127.0.0.1:1", "", 1, 2, "speaker", 0, "", "", "", 0, 0, 0, 0);
    EXPECT_EQ(static_cast<IMxRtmpPublish*>(&speaker), SpeakerOf(&speaker));
}
