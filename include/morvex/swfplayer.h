// The page player that shows one document page in the host's GL ES 1 surface, and the events it
// sends its host. Drawing thread only: every call, and every sink call back, happens on the
// thread whose GL context is current.
#pragma once

#include "morvex/export.h"

class SwfPlayerSink;

// Results of 1 and 0 mean success and failure. Hosts destroy players through DestorySwfPlayer.
class SwfPlayerBase {
public:
    virtual void SetSink(SwfPlayerSink* sink) = 0;
    virtual int InitRender(void* context) = 0;
    virtual void FreeRender() = 0;
    virtual bool IsFileLoad() = 0;
    virtual int OpenFile(void* data, int len, void* xml, int xmlLen, int id) = 0;
    virtual int OpenFile(const char* swfPath, const char* xmlPath, int id) = 0;
    virtual void CloseFile() = 0;
    virtual int ReOpenFile() = 0;
    virtual void Draw(void* context) = 0;
    virtual void SetViewPort(float x, float y, float w, float h) = 0;
    virtual void SetBkColor(int r, int g, int b) = 0;
    virtual int GetFrameCount() = 0;
    virtual void GotoFrame(float frame) = 0;
    virtual bool IsBitmapFontEnable() = 0;
    virtual void EnableBitmapFont(bool enable) = 0;
    virtual void CallOnTimer() = 0;
    virtual void GotoAnimation(int step, bool forward) = 0;
    virtual int NextAnimation() = 0;
    virtual int PrevAnimation() = 0;
    virtual int GetVersion() = 0;
    virtual int GetOrgWidth() = 0;
    virtual int GetOrgHeight() = 0;
    virtual void LockAspectRatio(bool lock) = 0;
    virtual bool IsAspectRatioLocked() = 0;
    virtual void SetLimitTextureCount(int count) = 0;

protected:
    ~SwfPlayerBase() = default;
};

// Implemented by the host; the player never owns it. OnSetTimer and OnKillTimer come only when
// the timer's state changes, never twice in a row.
class SwfPlayerSink {
public:
    virtual void OnBeginDraw(SwfPlayerBase* player) = 0;
    virtual void OnEndDraw(SwfPlayerBase* player) = 0;
    virtual void OnSetTimer(SwfPlayerBase* player) = 0;
    virtual void OnKillTimer(SwfPlayerBase* player) = 0;
    virtual void NeedDraw(SwfPlayerBase* player) = 0;
    virtual void OnOpenComplete(SwfPlayerBase* player, int id) = 0;

protected:
    ~SwfPlayerSink() = default;
};

// A new player; it makes its GL ES renderer at once.
MX_CAPI SwfPlayerBase* CreateSwfPlayer();
// Closes the player's page, releases its renderer and frees it; null is ignored.
MX_CAPI void DestorySwfPlayer(SwfPlayerBase* player);
