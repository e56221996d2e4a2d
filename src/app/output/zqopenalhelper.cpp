#include "app/output/zqopenalhelper.h"

#include <AL/al.h>
#include <AL/alc.h>

#include "app/kit/log.h"

namespace {
constexpr ALenum kSourceType = 0x1027;
constexpr float kStreaming = 4137.0f;  // AL_STREAMING, passed as the float
}  // namespace

ZQOpenALHelper::~ZQOpenALHelper() {
    clean();
}

bool ZQOpenALHelper::current() {
    // The current context is process-wide: another output may have made its own current.
    return mContext && alcMakeContextCurrent(mContext) == ALC_TRUE;
}

bool ZQOpenALHelper::initOpenAL() {
    if (!mDevice) {
        mDevice = alcOpenDevice(nullptr);
        if (!mDevice) {
            MXA_WARNING("ZQOpenALHelper: no OpenAL device; audio is not played");
            m_reportedNoDevice = true;
            return false;
        }
    }
    if (!mContext) {
        mContext = alcCreateContext(mDevice, nullptr);
        if (!mContext)
            return false;
    }
    if (!current())
        return false;
    alGenSources(1, &outSourceID);
    alSourcei(outSourceID, AL_LOOPING, 0);
    // OpenAL Soft treats the source type as read-only (AL_INVALID_OPERATION), cleared below.
    alSourcef(outSourceID, kSourceType, kStreaming);
    alSourcef(outSourceID, AL_GAIN, 1.0f);
    alSpeedOfSound(1.0f);
    alGetError();
    if (!timer)
        timer = mx::RunLoop::main().addTimer(kCleanMs, true, [this] { cleanBuffers(); });
    return mContext != nullptr;
}

void ZQOpenALHelper::insertPCMDataToQueue(const unsigned char* data, uint32_t size) {
    if (!current()) {
        if (!m_reportedNoDevice) {
            MXA_WARNING("ZQOpenALHelper: no OpenAL context; audio is dropped");
            m_reportedNoDevice = true;  // once, not once per chunk
        }
        return;
    }
    ALenum err = alGetError();
    if (err != AL_NO_ERROR) {
        MXA_WARNING("插入PCM数据时发生错误, 错误信息: " << err);
        return;
    }
    if (!data || size == 0) {
        MXA_WARNING("插入PCM数据为空, 返回");
        return;
    }
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if ((err = alGetError()) != AL_NO_ERROR) {
        MXA_WARNING("建立缓存区发生错误, 错误信息: " << err);
        return;
    }
    alBufferData(buffer, AL_FORMAT_MONO16, data, static_cast<ALsizei>(size), kRate);
    ALint queued = 0, processed = 0;
    alGetSourcei(outSourceID, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(outSourceID, AL_BUFFERS_PROCESSED, &processed);
    if ((err = alGetError()) != AL_NO_ERROR) {
        MXA_WARNING("向缓存区内插入数据发生错误, 错误信息: " << err);
        alDeleteBuffers(1, &buffer);  // not left behind
        return;
    }
    // A source that ran dry would play its whole queue again from the start: what it played
    // goes first (on a stopped source every buffer counts as played), or the last second's
    // sound is heard twice.
    ALint state = 0;
    alGetSourcei(outSourceID, AL_SOURCE_STATE, &state);
    if (state == AL_STOPPED)
        cleanBuffers();
    alSourceQueueBuffers(outSourceID, 1, &buffer);
    if ((err = alGetError()) != AL_NO_ERROR) {
        MXA_WARNING("将缓存区插入队列发生错误, 错误信息: " << err);
        alDeleteBuffers(1, &buffer);
        return;
    }
    play();
}

void ZQOpenALHelper::play() {
    if (!current())
        return;
    ALint state = 0;
    alGetSourcei(outSourceID, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING)
        alSourcePlay(outSourceID);
}

void ZQOpenALHelper::stop() {
    if (!current())
        return;
    ALint state = 0;
    alGetSourcei(outSourceID, AL_SOURCE_STATE, &state);
    if (state != AL_STOPPED)
        alSourceStop(outSourceID);
}

int ZQOpenALHelper::queueLength() {
    cleanBuffers();
    if (!current())
        return 0;
    ALint queued = 0, processed = 0;
    alGetSourcei(outSourceID, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(outSourceID, AL_BUFFERS_PROCESSED, &processed);
    return queued - processed;
}

void ZQOpenALHelper::cleanBuffers() {
    if (!current())
        return;
    ALint processed = 0;
    alGetSourcei(outSourceID, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(outSourceID, 1, &buffer);
        alDeleteBuffers(1, &buffer);
    }
}

void ZQOpenALHelper::cleanQueuedBuffers() {
    if (!current())
        return;
    ALint queued = 0;
    alGetSourcei(outSourceID, AL_BUFFERS_QUEUED, &queued);
    for (ALint i = 0; i < queued; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(outSourceID, 1, &buffer);
        alDeleteBuffers(1, &buffer);
    }
}

void ZQOpenALHelper::getInfo() {
    if (!current())
        return;
    ALint queued = 0, processed = 0;
    alGetSourcei(outSourceID, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(outSourceID, AL_BUFFERS_PROCESSED, &processed);
    MXA_INFO("process = " << processed << ", queued = " << queued);
}

void ZQOpenALHelper::clean() {
    if (timer) {
        mx::RunLoop::main().cancelTimer(timer);
        timer = 0;
    }
    if (mContext && current()) {
        alSourceStop(outSourceID);
        cleanQueuedBuffers();  // a stopped source has played all it held
        alDeleteSources(1, &outSourceID);
        outSourceID = 0;
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(mContext);
    }
    mContext = nullptr;
    if (mDevice)
        alcCloseDevice(mDevice);
    mDevice = nullptr;
}
