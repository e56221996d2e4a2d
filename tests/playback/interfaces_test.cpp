// Callers built against these interfaces rely on the order of their virtual slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "playback/engine/offlineplayer.h"
#include "playback/reader/dflvreader.h"

namespace {

// The slot of a virtual member in the Itanium C++ ABI: a pointer to it holds 1 + the byte
// offset of its entry in the table.
template <class F>
size_t Slot(F member) {
    uintptr_t bits = 0;
    static_assert(sizeof(F) >= sizeof(bits), "a member pointer holds at least one word");
    memcpy(&bits, &member, sizeof bits);
    return (bits - 1) / sizeof(void*);
}

TEST(PlayerInterfaces, SlotsKeepTheirOrder) {
    typedef IOfflinePlayerSink S;
    typedef void (S::*Page5)(unsigned, const unsigned char*, unsigned, unsigned, unsigned);
    typedef void (S::*Page6)(unsigned, const unsigned char*, unsigned, unsigned, unsigned,
                             const std::string&);
    const size_t sink[] = {
        Slot(&S::OnInit),       Slot(&S::OnAudio),           Slot(&S::OnVideo),
        Slot(&S::OnVideoParam), Slot(Page5(&S::OnPage)),     Slot(Page6(&S::OnPage)),
        Slot(&S::OnAnimation),  Slot(&S::OnAnnotaion),       Slot(&S::OnChat),
        Slot(&S::OnSeek),       Slot(&S::OnBuffer),          Slot(&S::OnStop),
        Slot(&S::OnDocIndex),   Slot(&S::OnGetAudioQueueLen)};
    for (size_t i = 0; i < sizeof sink / sizeof sink[0]; ++i)
        EXPECT_EQ(sink[i], i) << "sink slot " << i;

    typedef IOfflinePlayer P;
    const size_t player[] = {Slot(&P::Play),      Slot(&P::Pause), Slot(&P::Resume),
                             Slot(&P::Stop),      Slot(&P::Seek),  Slot(&P::SpeedPlay),
                             Slot(&P::CloseVideo)};
    for (size_t i = 0; i < sizeof player / sizeof player[0]; ++i)
        EXPECT_EQ(player[i], i) << "player slot " << i;

    typedef IDFlvReader R;
    const size_t reader[] = {Slot(&R::Init),
                             Slot(&R::Start),
                             Slot(&R::Pause),
                             Slot(&R::Stop),
                             Slot(&R::Skip),
                             Slot(&R::QueryTimestamp),
                             Slot(&R::QueryDocumentXML),
                             Slot(&R::SkipByGetGroupVideo),
                             Slot(&R::GetPageAnnoByTimeStamp),
                             Slot(&R::GetPageTimestampIndex),
                             Slot(&R::Speed),
                             Slot(&R::NotifyXmlOK)};
    for (size_t i = 0; i < sizeof reader / sizeof reader[0]; ++i)
        EXPECT_EQ(reader[i], i) << "reader slot " << i;

    typedef IDFlvReaderSink K;
    const size_t readerSink[] = {Slot(&K::OnInit),
                                 Slot(&K::OnPackage),
                                 Slot(&K::OnStop),
                                 Slot(&K::OnNewDoc),
                                 Slot(&K::OnStatus),
                                 Slot(&K::OnDocIndex),
                                 Slot(&K::OnGetAudioQueueLen)};
    for (size_t i = 0; i < sizeof readerSink / sizeof readerSink[0]; ++i)
        EXPECT_EQ(readerSink[i], i) << "reader sink slot " << i;
}

}  // namespace
