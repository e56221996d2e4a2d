// The player's audio output: decoded 16-bit mono 16 kHz PCM chunks queued on one streaming
// OpenAL source, one buffer per chunk, played buffers freed by a 1 s timer. Each output has its
// own context and makes it current before its calls. Main loop thread only.
#pragma once

#include <cstdint>

#include "app/kit/loop/runloop.h"
#include "morvex/export.h"

#include <AL/alc.h>

class MX_EXPORT ZQOpenALHelper {
public:
    static constexpr int kRate = 16000;
    static constexpr uint32_t kCleanMs = 1000;

    ZQOpenALHelper() = default;
    // Cleans when nobody did.
    ~ZQOpenALHelper();
    ZQOpenALHelper(const ZQOpenALHelper&) = delete;
    ZQOpenALHelper& operator=(const ZQOpenALHelper&) = delete;

    bool initOpenAL();
    void insertPCMDataToQueue(const unsigned char* data, uint32_t size);
    void play();
    void stop();
    // Chunks not yet played (played ones are freed first).
    int queueLength();
    void setQueueLength(int) {}
    void cleanBuffers();
    void cleanQueuedBuffers();
    void getInfo();
    void clean();

    unsigned outSourceID = 0;
    ALCcontext* mContext = nullptr;
    ALCdevice* mDevice = nullptr;
    mx::RunLoop::TimerId timer = 0;

private:
    bool current();
    bool m_reportedNoDevice = false;
};
