// The HLS reader tests' view into the reader. Test thread only.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "playback/hls/hlsplayer.h"

// Forwards to the internals of one CHlsPlayer, so tests can drive single steps and read its
// cursors and flags. It holds only a reference, so the player must outlive it, and a new player
// needs a new peer. Tags and Remain hand out the live lists: changing them changes what the player
// works on.
class CHlsPlayerTestPeer {
public:
    explicit CHlsPlayerTestPeer(CHlsPlayer& p) : p(p) {}
    void Playing() { p.m_ps = 2; }
    void Split(std::list<CSmartPointer<CTsTag>>& units) { p.SplitAudio(units); }
    std::list<CSmartPointer<CTsTag>>& Tags() { return p.m_tags; }
    std::list<CSmartPointer<CTsTag>>& Remain() { return p.m_tags_remain; }
    void Pass() { p.HandleTsData(); }
    void SetBps(std::vector<uint32_t> v) { p.m_vectorBpsURL = std::move(v); }
    uint32_t Save(const std::string& path, const std::string& data) {
        return p.SaveFileData(path, data);
    }
    uint32_t HlsCursor() const { return p.m_dwCurUrlIndex_hls; }
    uint32_t CurIndex() const { return p.m_dwCurIndex; }
    uint32_t StartTsTime() const { return p.m_dwStartTsTime; }
    bool PlayInDownload() const { return p.m_bPlayInDownload != 0; }
    // The two seek fields have different idle values: 0xFFFFFFFF here, zero in SeekDue, so a
    // pending seek to time 0 still counts.
    bool SeekPending() const { return p.m_dwPendingSeekTime != 0xFFFFFFFFu; }
    bool SeekDue() const { return p.m_dwSeekTime != 0; }
    size_t Segments() { return p.CurList().size(); }
    uint32_t LastTagTime() const { return p.m_dwLastTagTime; }
    bool AudioOnly() const { return p.m_bAudioOnly != 0; }
    bool ListComplete(bool audioOnly) const {
        return (audioOnly ? p.m_bM3u8AudioOnlyOK : p.m_bM3u8OK) != 0;
    }
    bool SwitchPending() const { return p.m_bPendingAudioOnly || p.m_bPendingAudioVideo; }
    CHlsPlayer& p;
};
