#include "app/engine/vodavdocsink.h"

#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/loop/serialqueue.h"

std::shared_ptr<VodAVDocSink> VodAVDocSink::init() {
    auto sink = std::make_shared<VodAVDocSink>();
    sink->m_psink = std::make_unique<IOfflinePlayerSinkIOS>(sink);
    return sink;
}

IOfflinePlayerSinkIOS::IOfflinePlayerSinkIOS(const std::shared_ptr<VodAVDocSink>& owner)
    : m_owner(owner) {}

IOfflinePlayerSinkIOS::~IOfflinePlayerSinkIOS() = default;

std::shared_ptr<VodAVDocSink> IOfflinePlayerSinkIOS::owner() const {
    return m_owner.lock();
}

// Each slot keeps its owner alive across the call: a delegate may stop or restart the player
// (and so drop this pair) from inside it.
#define MXA_DELEGATE_OR_RETURN(rv)                               \
    std::shared_ptr<VodAVDocSink> keep = owner();                \
    VodAVDocSinkDelegate* d = keep ? keep->delegate() : nullptr; \
    if (!d)                                                      \
    return rv

void IOfflinePlayerSinkIOS::OnInit(int nResult, bool bHaveVideo, unsigned int dwTotalLength,
                                   const CDocumentPageInfo* pInfo, int ndocnum, bool) {
    MXA_DELEGATE_OR_RETURN();
    d->OnInit(nResult, bHaveVideo, dwTotalLength, pInfo, ndocnum);
}

void IOfflinePlayerSinkIOS::OnAudio(unsigned int ts, const unsigned char* data, unsigned int len,
                                    unsigned short level) {
    MXA_DELEGATE_OR_RETURN();
    d->onAudio(ts, data, len, level);
}

void IOfflinePlayerSinkIOS::OnVideo(unsigned int ts, const unsigned char* data, unsigned int len) {
    MXA_DELEGATE_OR_RETURN();
    d->onVideo(ts, data, len);
}

void IOfflinePlayerSinkIOS::OnVideoParam(unsigned int ts, unsigned int h, unsigned int w,
                                         bool real) {
    MXA_DELEGATE_OR_RETURN();
    d->onVideoParam(ts, h, w, real);
}

void IOfflinePlayerSinkIOS::OnPage(unsigned int ts, const unsigned char* data, unsigned int len,
                                   unsigned int w, unsigned int h) {
    MXA_DELEGATE_OR_RETURN();
    d->onPage(ts, data, len, w, h);
}

void IOfflinePlayerSinkIOS::OnPage(unsigned int ts, const unsigned char* data, unsigned int len,
                                   unsigned int w, unsigned int h, const std::string& animations) {
    MXA_DELEGATE_OR_RETURN();
    d->onPage(ts, data, len, w, h, animations);
}

void IOfflinePlayerSinkIOS::OnAnimation(unsigned int step) {
    MXA_DELEGATE_OR_RETURN();
    d->vodGoToAnimationStep(static_cast<int>(step));
}

void IOfflinePlayerSinkIOS::OnAnnotaion(unsigned int ts, const char* xml) {
    MXA_DELEGATE_OR_RETURN();
    const std::string text = xml ? xml : "";
    d->onAnnotaion(ts, text);
    // Looked up again: the first call may have cleared the delegate.
    if (VodAVDocSinkDelegate* again = keep->delegate())
        again->vodDrawAnno(text);
}

void IOfflinePlayerSinkIOS::OnChat(const char* text) {
    std::shared_ptr<VodAVDocSink> keep = owner();
    if (!keep)
        return;
    if (!m_chatQueue)
        m_chatQueue = std::make_unique<mx::SerialQueue>();
    auto parse = ChatXMLParseOperation::initWithData(text ? text : "");
    parse->errorHandler = [](const std::string&) {};  // what was read before the error stays
    std::weak_ptr<VodAVDocSink> weak = keep;
    m_chatQueue->add([parse, weak](const mx::Operation& op) {
        parse->main(&op);
        if (op.isCancelled())
            return;
        // Delivered on the main loop, in the order parsed (the queue posts in order).
        std::vector<VodChatInfo> records = parse->resultChatArray;
        mx::RunLoop::main().post([weak, records = std::move(records)] {
            std::shared_ptr<VodAVDocSink> owner = weak.lock();
            if (owner && owner->delegate())
                owner->delegate()->OnChat(records);
        });
    });
}

void IOfflinePlayerSinkIOS::OnSeek(unsigned int ts) {
    MXA_DELEGATE_OR_RETURN();
    d->onSeek(static_cast<int>(ts));
}

void IOfflinePlayerSinkIOS::OnBuffer(bool buffering) {
    MXA_DELEGATE_OR_RETURN();
    d->OnBuffer(buffering);
}

void IOfflinePlayerSinkIOS::OnStop() {
    MXA_DELEGATE_OR_RETURN();
    d->onStop();
}

void IOfflinePlayerSinkIOS::OnDocIndex(const CDocumentPageInfo* pInfo, int ndocnum) {
    MXA_DELEGATE_OR_RETURN();
    d->onDocIndex(pInfo, ndocnum);
}

int IOfflinePlayerSinkIOS::OnGetAudioQueueLen() {
    MXA_DELEGATE_OR_RETURN(0);
    return d->OnGetAudioQueueLen();
}
