// The player object's handling of the engine's events (see vodplayer.h).
#include <sys/time.h>

#include <cstring>
#include <limits>
#include <map>

#include "app/anno/vodannoxmlparseoperation.h"
#include "app/compose/vodcreatedoc.h"
#include "app/docview/mxvoddocview.h"
#include "app/kit/log.h"
#include "app/kit/loop/serialqueue.h"
#include "app/output/vodglview.h"
#include "app/output/zqopenalhelper.h"
#include "app/player/vodplayer.h"

namespace {

// Wall-clock seconds since the epoch with a fraction in microseconds; used for the log line in
// firstData.
double nowSeconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// The engine's text fields are fixed arrays that may be filled to the last byte: strnlen stops at
// the array's end when there is no terminator.
std::string boundedText(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// Pages drawn by the page player: JPEG pictures and SWF movies, compressed or not.
bool isDocumentViewPage(const unsigned char* data, uint32_t len) {
    if (len >= 2 && data[0] == 0xFF && data[1] == 0xD8)
        return true;
    return len >= 3 && (data[0] == 'C' || data[0] == 'F') && data[1] == 'W' && data[2] == 'S';
}

}  // namespace

// Copies all text and times, so the result stays valid after the engine's structures are gone. A
// document with a null page pointer is kept, with no pages.
VodDocInfo VodPlayer::getDocAry(const CDocumentPageInfo& info) {
    VodDocInfo doc;
    doc.docName = boundedText(info.m_szDocName, sizeof info.m_szDocName);
    if (info.m_pPages)
        for (int i = 0; i < info.m_nPageNum; ++i)
            doc.pages.push_back(
                {boundedText(info.m_pPages[i].m_szTitle, sizeof info.m_pPages[i].m_szTitle),
                 info.m_pPages[i].m_dwTimeStamp});
    return doc;
}

// Null info or a count of zero or less gives an empty list.
std::vector<VodDocInfo> VodPlayer::docArray(const CDocumentPageInfo* info, int count) {
    std::vector<VodDocInfo> docs;
    for (int i = 0; info && i < count; ++i) docs.push_back(getDocAry(info[i]));
    return docs;
}

void VodPlayer::OnInit(int nResult, bool bHaveVideo, uint32_t dwTotalLength,
                       const CDocumentPageInfo* info, int ndocnum) {
    mTotalLength = dwTotalLength;
    const std::vector<VodDocInfo> docs = docArray(info, ndocnum);
    // Both flags are reset before the host is told: the next picture then counts as the first
    // again, and onVideo stops dropping pictures.
    videoStart = false;
    m_stopEventSeen = false;
    if (m_delegate)
        m_delegate->onInit(nResult, bHaveVideo, dwTotalLength, docs);
}

void VodPlayer::onDocIndex(const CDocumentPageInfo* info, int ndocnum) {
    const std::vector<VodDocInfo> docs = docArray(info, ndocnum);
    if (m_delegate)
        m_delegate->onDocInfo(docs);
}

// Returns an empty image for null or empty data. Callers test for that and for a zero height
// before they divide by the height.
mx::Image VodPlayer::decodePage(const unsigned char* data, uint32_t len) const {
    if (!data || len == 0)
        return mx::Image();
    return mx::Image::fromData(std::string(reinterpret_cast<const char*>(data), len));
}

// With fit, only the size changes and the view keeps its origin, unlike placePicture, which
// centres. The image must have a height above zero.
void VodPlayer::showPicturePage(const mx::Image& image, bool fit) {
    if (!m_msDocView || !m_docShowView)
        return;
    if (fit) {
        const mx::Rect size = adjustMovieGLView(image.size().width / image.size().height);
        m_msDocView->setFrame({m_msDocView->frame().origin, size.size});
    }
    m_msDocView->setImage(image);
    m_msDocView->setHidden(false);
}

// The host hears of the page first, whether or not its data can be shown. Data that starts like a
// JPEG or SWF then goes to the document view; everything else is decoded as a picture and also
// handed to m_docManage.
void VodPlayer::onPage(uint32_t ts, const unsigned char* data, uint32_t dwLen, uint32_t dwPageW,
                       uint32_t dwPageH, const std::string& strAnimations) {
    if (m_delegate)
        m_delegate->onPage(ts, dwPageW, dwPageH);
    if (data && isDocumentViewPage(data, dwLen)) {
        if (m_docSwfView)
            m_docSwfView->drawPage(ts, data, dwLen, dwPageW, dwPageH, strAnimations);
        // The picture view lies above the document view: the last picture page would cover
        // this one.
        if (m_msDocView)
            m_msDocView->setHidden(true);
        docType = 2;
        return;
    }
    // Passed on with each picture page, because stop drops the picture view and a new start makes
    // another; it may be null.
    m_docManage->setMShowDocView(m_msDocView.get());
    docType = 1;
    const mx::Image image = decodePage(data, dwLen);
    if (image.empty() || image.size().height == 0)
        return;
    if (m_mode == 2) {
        // Must come before placePicture, which reads it: a 1600×1200 picture gives 1.333.
        currentPngRatio = image.size().width / image.size().height;
        placePicture();
    } else if (m_msDocView && m_docShowView) {
        m_msDocView->setFrame(m_docShowView->bounds());
    }
    if (m_msDocView) {
        m_msDocView->setImage(image);
        m_msDocView->setHidden(false);
    }
    m_docManage->addDocInfo({{"timestamp", std::to_string(ts)},
                             {"width", std::to_string(dwPageW)},
                             {"height", std::to_string(dwPageH)}},
                            image);
}

// Takes the data as a picture in every case, without trying the document view, and fits it by its
// own ratio whatever the mode.
void VodPlayer::onPage(uint32_t ts, const unsigned char* data, uint32_t dwLen, uint32_t dwPageW,
                       uint32_t dwPageH) {
    if (m_delegate)
        m_delegate->onPage(ts, dwPageW, dwPageH);
    m_docManage->setMShowDocView(m_msDocView.get());
    const mx::Image image = decodePage(data, dwLen);
    if (image.empty() || image.size().height == 0)
        return;
    showPicturePage(image, true);
    m_docManage->addDocInfo({{"timestamp", std::to_string(ts)},
                             {"width", std::to_string(dwPageW)},
                             {"height", std::to_string(dwPageH)}},
                            image);
}

// Covers picture pages only; the time is turned into the same decimal text under which onPage
// registers them. Annotations for document pages come through vodDrawAnno.
void VodPlayer::onAnnotaion(uint32_t ts, const std::string& strAnnoXML) {
    if (docType == 1)
        m_docManage->addAnnotaion(std::to_string(ts), strAnnoXML);
}

// Parses on the serial queue and draws on the main loop. The parse object is shared by both
// closures, so it lives until its result has been drawn or dropped.
void VodPlayer::vodDrawAnno(const std::string& strAnnoXML) {
    if (docType != 2)
        return;
    if (!m_queue)
        m_queue = std::make_unique<mx::SerialQueue>();
    auto parse = VodAnnoXMLParseOperation::initWithData(strAnnoXML);
    parse->errorHandler = [](const std::string&) {};  // what was read still goes on
    std::weak_ptr<int> alive = m_alive;
    m_queue->add([this, parse, alive](const mx::Operation& op) {
        parse->main(&op);
        // A cancelled parse posts nothing, so an incomplete array does not reach the view.
        if (op.isCancelled())
            return;
        // Posted in the order parsed, so the arrays reach the view in the events' order.
        mx::RunLoop::main().post([this, parse, alive] {
            // The token must be tested before the member: once the player is destroyed, even
            // reading m_docSwfView through this would be invalid. The destructor drops the token
            // on this same thread, so it cannot vanish between the test and the call.
            if (alive.lock() && m_docSwfView)
                m_docSwfView->vodDrawAnnos(parse->resultAnnoArray);
        });
    });
}

void VodPlayer::vodGoToAnimationStep(int step) {
    if (m_docSwfView)
        m_docSwfView->vodGoToAnimationStep(step);
}

// The height comes before the width here. bRealSize picks the pair: vwidth and vheight describe
// the pictures in the buffer, fwidth and fheight the size onVideo scales them to.
void VodPlayer::onVideoParam(uint32_t, uint32_t dwHeight, uint32_t dwWidth, bool bRealSize) {
    // Limiting before the cast keeps a huge unsigned value from turning negative and within what
    // convertBitmapRGBA8ToUIImage accepts.
    const int h = static_cast<int>(std::min<uint32_t>(dwHeight, mx::Image::kMaxSide));
    const int w = static_cast<int>(std::min<uint32_t>(dwWidth, mx::Image::kMaxSide));
    int& height = bRealSize ? vheight : fheight;
    int& width = bRealSize ? vwidth : fwidth;
    // The engine repeats the picture size at every key frame while decoding in line (at speed);
    // only a new size starts the video anew.
    if (height == h && width == w)
        return;
    height = h;
    width = w;
    videoStart = false;
}

// Sound and video share the flag, so only whichever comes first is logged.
void VodPlayer::firstData(const char* what) {
    if (firstAVData)
        return;
    MXA_INFO("~~~ first " << what << " data: " << std::fixed << nowSeconds());
    firstAVData = true;
}

mx::Image VodPlayer::convertBitmapRGBA8ToUIImage(const unsigned char* data, size_t length,
                                                 int width, int height) {
    if (!data || width < 1 || height < 1 || width > mx::Image::kMaxSide ||
        height > mx::Image::kMaxSide)
        return mx::Image();
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // Dividing avoids the overflow that 3 × w × h could have. For 2×2, 12 bytes give 12 / 3 / 2 =
    // 2 rows and pass; 11 give 1 and are refused.
    if (length / 3 / w < h)
        return mx::Image();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        MXA_ERROR("Error: Memory not allocated for bitmap");
        return mx::Image();
    }
    cairo_surface_flush(surface);
    unsigned char* out = cairo_image_surface_get_data(surface);
    // Cairo may pad its rows, so each one is found by the stride, not by 4 × width.
    const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
    for (size_t y = 0; y < h; ++y) {
        const unsigned char* src = data + y * 3 * w;
        auto* dst = reinterpret_cast<uint32_t*>(out + y * stride);
        // Bytes 0x10, 0x20, 0x30 become 0xFF102030: red in the high colour byte, as cairo's
        // native-endian RGB24 expects.
        for (size_t x = 0; x < w; ++x, src += 3)
            dst[x] = 0xFF000000u | (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
    }
    // Tells cairo that the pixels were changed behind its back; without it, drawing could use
    // stale content.
    cairo_surface_mark_dirty(surface);
    return mx::Image::adopt(surface, mx::Screen::scale());
}

mx::Image VodPlayer::imageWithImage(const mx::Image& image, mx::Size size) {
    // An image context of its own (not opaque, at the screen's scale), drawn into and taken
    // whole, without the copy a shared context's result needs.
    mx::Image scaled = mx::Image::blank(size, mx::Screen::scale());
    if (scaled.empty())
        return scaled;
    cairo_t* cr = cairo_create(scaled.surface());
    // Lets the drawing below use points: at scale 2, a 100×50 rectangle covers 200×100 pixels.
    cairo_scale(cr, scaled.scale(), scaled.scale());
    image.drawInRect(cr, {{0, 0}, size});
    cairo_destroy(cr);
    cairo_surface_flush(scaled.surface());
    return scaled;
}

void VodPlayer::onVideo(uint32_t ts, const unsigned char* data, uint32_t dwLen) {
    // At speed the decode thread trails the sound: its last pictures come after the stop
    // event, and would start the video anew after the host heard the playback end.
    if (m_stopEventSeen)
        return;
    firstData("video");
    mx::Image picture;
    // Until a picture size is known the picture stays empty, but the position and the video start
    // are still handled below.
    if (vwidth >= 1 && vheight >= 1) {
        // A frame shorter than its picture is dropped (the engine's length is the limit).
        const size_t need = 3 * static_cast<size_t>(vwidth) * static_cast<size_t>(vheight);
        // Three bytes a pixel: 640×480 needs 921600. Only the first short frame in the player's
        // life is logged, so a damaged stream does not flood the log.
        if (!data || dwLen < need) {
            if (!m_shortFrameLogged)
                MXA_WARNING("VodPlayer: video frame of " << dwLen << " bytes for " << vwidth << "x"
                                                         << vheight << " dropped");
            m_shortFrameLogged = true;
            return;
        }
        picture = convertBitmapRGBA8ToUIImage(data, dwLen, vwidth, vheight);
        // Scales only when a target size is known and differs from the picture's own.
        if (!picture.empty() && fwidth >= 1 && fheight >= 1 &&
            (fwidth != vwidth || fheight != vheight))
            picture = imageWithImage(picture,
                                     {static_cast<double>(fwidth), static_cast<double>(fheight)});
    }
    // Done before mlock is taken, because it may call the host, which could call a method that
    // takes the same lock.
    postionHandler(ts);
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mlock);
        if (!m_videoView && m_controller) {
            m_videoView = std::make_unique<VodGLView>(mVideoFrame);
            m_controller->view().addSubview(m_videoView.get());
            m_controller->view().sendSubviewToBack(m_videoView.get());
        }
        // Read before the flag is set, so that only one picture after each reset reports the video
        // start.
        first = !videoStart;
        videoStart = true;
        if (m_videoView)
            m_videoView->renderAsVideoByImage(picture);
    }
    // Outside the lock and last: the host may stop or drop the player from inside.
    if (first && m_delegate)
        m_delegate->onVideoStart();
}

void VodPlayer::onAudio(uint32_t ts, const unsigned char* data, uint32_t dwLen, uint16_t nLevel) {
    firstData("audio");
    postionHandler(ts);
    // Created with the first sound after a start, stop or stop event, as each of those drops the
    // helper.
    if (!m_audio) {
        m_audio = std::make_unique<ZQOpenALHelper>();
        m_audio->initOpenAL();
    }
    m_audio->insertPCMDataToQueue(data, dwLen);
    if (m_delegate)
        m_delegate->onAudioLevel(nLevel);
}

// Called for sound and video alike, but tells the host only when the whole second changes: after
// 1999, 2000 is reported and 2040 is not. Testing for a difference, not an increase, lets a seek
// backwards through. The host gets the full milliseconds.
void VodPlayer::postionHandler(uint32_t ts) {
    const int s = static_cast<int>(ts / 1000);
    if (s == position)
        return;
    position = s;
    if (m_delegate)
        m_delegate->onPosition(ts);
}

int VodPlayer::OnGetAudioQueueLen() {
    return m_audio ? m_audio->queueLength() : 0;
}

void VodPlayer::onSeek(int ts) {
    if (m_delegate)
        m_delegate->onSeek(ts);
}

void VodPlayer::OnBuffer(bool buffering) {
    if (m_delegate)
        m_delegate->OnBuffer(buffering);
}

void VodPlayer::OnChat(const std::vector<VodChatInfo>& chats) {
    if (m_delegate)
        m_delegate->OnChat(chats);
}

void VodPlayer::onStop() {
    resetAudioPlayer();
    videoStart = false;  // first: the host may drop the player from inside onStop
    m_stopEventSeen = true;
    if (m_delegate)
        m_delegate->onStop();
}
