// vodplay: plays a downloaded recording through the library's exported functions, as a host
// would, and writes what it hears and sees into a folder: the audio as a WAV file, pictures as
// PNG (and optionally all of them as .y4m), page bytes with their animation XML, and every other
// event as one JSON line in events.jsonl. With --pages each page is also drawn at each step it
// is handed, through the page player as swfshot draws it, into pages/NNN-TIME-stepK.png.
// `vodplay --help` lists the options.
// An index URL plays from the web: its files are cached in --cache (OUT/cache by default), and
// --cdn gives the base list ('[{"cdn":"http://a/"},{"cdn":"http://b/"}]').
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostoptions.h"
#include "hostoutput.h"
#include "morvex/morvex.h"
#include "swfshot/pageshot.h"

namespace {

using hostoutput::AudioFormat;
using hostoutput::FileText;
using hostoutput::WritePng;

constexpr int kBeatMs = 10;            // the host's heartbeat period
constexpr int kPictureFormatI420 = 3;  // the decoder's planar output
constexpr int kProgressEveryMs = 250;

// Steady clock, so setting the system time cannot make a beat or a pause look longer or shorter.
// Only differences between two readings mean anything.
long long NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
long long NowMs() {
    return NowUs() / 1000;
}

constexpr const char* kHost = "vodplay";

// The engine's own OnInit results, besides the result codes it passes on.
const char* InitResultText(int result) {
    switch (result) {
        case 8:
            return "the index cannot be downloaded from any base URL";
        case 13:
            return "no reader can be made from the index";
        default:
            // Null tells main that the code has no text of its own here, and main then reports it
            // through SayResult as a result code.
            return nullptr;
    }
}

// A seek or pauseAt of -1 means the option was not given, because 0 is a valid time and the parser
// accepts nothing below it. main turns these marks into its "already done" flags.
struct Options {
    std::string index;
    std::string out = "vodplay-out";
    int speed = 0;
    long long seek = -1;
    long long pauseAt = -1, pauseFor = 0;
    int pngEvery = 25;
    bool y4m = false;
    int audioType = 7;
    bool quiet = false;
    bool verbose = false;  // the library's log on standard error
    bool pages = false;    // draw every page at every step
    std::string cache;     // an online index's files
    std::string cdn;       // the CDN list of an online index
};

// Receives the player's events, logs them and writes the files. main's loop polls the public
// members to learn when the start succeeded or failed, when play ended and where it stands.
// Nothing here takes a lock, so the events have to arrive on the thread that runs that loop.
class Host : public IOfflinePlayerSink {
public:
    // The folders and the audio file are made when their first data arrives, so that a start
    // that fails leaves nothing that looks like a result.
    explicit Host(const Options& o) : m_opt(o) {
        // The channel count and rate have to be set before the first OnAudio, which divides by
        // both.
        AudioFormat(o.audioType, m_channels, m_rate);
        m_events = fopen((o.out + "/events.jsonl").c_str(), "wb");
        m_start = NowMs();
    }
    ~Host() override {
        FinishWav();
        if (m_events)
            fclose(m_events);
        if (m_y4mFile)
            fclose(m_y4mFile);
    }
    bool Ok() const { return m_events != nullptr; }
    // After a start that failed: what this host wrote goes.
    void RemoveOutput() {
        FinishWav();
        if (m_events)
            fclose(m_events);
        // Null keeps the destructor from closing the file a second time and turns any later Line
        // into a no-op.
        m_events = nullptr;
        hostoutput::RemovePlayFiles(m_opt.out);
    }

    void OnInit(int nResult, bool bHaveVideo, unsigned int total, const CDocumentPageInfo* pInfo,
                int n, bool bDocBySWF) override {
        using hostoutput::JsonLine;
        std::vector<JsonLine> docs;
        // A null index gives an empty list, and a document with a null page table is still listed,
        // with no pages.
        for (int i = 0; pInfo && i < n; ++i) {
            const CDocumentPageInfo& d = pInfo[i];
            std::vector<JsonLine> pages;
            for (int p = 0; p < d.m_nPageNum && d.m_pPages; ++p) {
                pages.emplace_back();
                pages.back()
                    .Num("t", d.m_pPages[p].m_dwTimeStamp)
                    .Str("title", d.m_pPages[p].m_szTitle);
            }
            docs.emplace_back();
            docs.back()
                .Num("doc", d.m_dwDocID)
                .Str("name", d.m_szDocName)
                .Num("type", d.m_nDocType)
                .List("pages", pages);
        }
        Line("init", 0,
             JsonLine()
                 .Num("result", nResult)
                 .Bool("video", bHaveVideo)
                 .Num("duration", total)
                 .Bool("swf", bDocBySWF)
                 .List("index", docs));
        // The result starts at -1, so a play that never got this far cannot pass for a good one.
        // The loop in main tests m_inited along with it, so that the initial -1 is not taken for a
        // failed start.
        m_initResult = nResult;
        m_total = total;
        m_inited = true;
    }
    void OnAudio(unsigned int t, const unsigned char* data, unsigned int len,
                 unsigned short level) override {
        MixAt(t, data, len);
        // Two bytes per sample. For stereo at 48000 Hz a second is 192000 bytes, so a chunk of
        // 3840 bytes counts as 20 ms. The division rounds down.
        const long long ms = static_cast<long long>(len) * 1000 / (m_rate * m_channels * 2);
        // One entry per chunk, because OnGetAudioQueueLen answers with the number of chunks still
        // held, not with their length.
        m_held.push_back(ms);
        m_heldMs += ms;
        m_mediaTime = t;
        Line("audio", t, hostoutput::JsonLine().Num("bytes", len).Num("level", level));
    }
    void OnVideo(unsigned int t, const unsigned char* data, unsigned int len) override {
        ++m_frames;
        m_mediaTime = t;
        Line("video", t, hostoutput::JsonLine().Num("bytes", len));
        // An I420 picture is a full luma plane and two quarter-size chroma planes: 640x480 must
        // come as 460800 bytes. The size stays 0 until OnVideoParam reports a real one. A picture
        // that does not match is counted and logged but not written.
        if (m_width <= 0 || m_height <= 0 ||
            len != static_cast<unsigned>(m_width * m_height * 3 / 2))
            return;
        if (m_opt.y4m) {
            // The header is written once, when the first picture of known size arrives. Its 25
            // frames per second is a fixed figure: pictures follow one another without their
            // times, which are kept in events.jsonl.
            if (!m_y4mFile) {
                m_y4mFile = fopen((m_opt.out + "/video.y4m").c_str(), "wb");
                if (m_y4mFile)
                    fprintf(m_y4mFile, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", m_width,
                            m_height);
            }
            if (m_y4mFile) {
                fputs("FRAME\n", m_y4mFile);
                fwrite(data, 1, len, m_y4mFile);
            }
        }
        // Counting from the first picture, the default of 25 writes pictures 1, 26, 51 and so on.
        // Testing for more than 0 first keeps --png-every 0 from dividing by zero.
        if (m_opt.pngEvery > 0 && (m_frames - 1) % m_opt.pngEvery == 0) {
            // Called for each picture written; once the folder exists the call fails without harm,
            // and its result is ignored.
            mkdir((m_opt.out + "/frames").c_str(), 0755);
            char name[64];
            snprintf(name, sizeof(name), "/frames/%08u.png", t);
            WritePng(m_opt.out + name, data, m_width, m_height);
        }
    }
    // The height comes before the width here, the reverse of OnPage.
    void OnVideoParam(unsigned int t, unsigned int h, unsigned int w, bool real) override {
        // Only a real size is kept, because OnVideo checks the length of each picture against it.
        // Other reports are just logged.
        if (real) {
            m_width = static_cast<int>(w);
            m_height = static_cast<int>(h);
        }
        Line("videoparam", t,
             hostoutput::JsonLine().Num("width", w).Num("height", h).Bool("real", real));
    }
    // Left empty because pages are handled in the overload below, which also receives the
    // animation.
    void OnPage(unsigned int, const unsigned char*, unsigned int, unsigned int,
                unsigned int) override {}
    void OnPage(unsigned int t, const unsigned char* data, unsigned int len, unsigned int w,
                unsigned int h, const std::string& anim) override {
        ++m_pages;
        const std::string bytes(reinterpret_cast<const char*>(data), len);
        // The type is read from the first bytes: FWS is a plain SWF and CWS a zlib-compressed one.
        // compare stops at the end of the string, so data shorter than a signature simply does not
        // match, and what matches nothing is saved as bin.
        const char* ext = bytes.compare(0, 3, "FWS") == 0 || bytes.compare(0, 3, "CWS") == 0 ? "swf"
                          : bytes.compare(0, 2, "\xFF\xD8") == 0                             ? "jpg"
                          : bytes.compare(0, 4, "\x89PNG") == 0                              ? "png"
                                                                : "bin";
        char base[64];
        // One base name ties together all files of a page. The third page, at 61500 ms, gives
        // 003-00061500.swf, 003-00061500.xml and, with --pages, 003-00061500-step0.png.
        snprintf(base, sizeof(base), "/pages/%03d-%08u", m_pages, t);
        mkdir((m_opt.out + "/pages").c_str(), 0755);
        const std::string file = m_opt.out + base + "." + ext;
        std::ofstream(file, std::ios::binary) << bytes;
        const std::string animFile = m_opt.out + base + ".xml";
        std::ofstream(animFile, std::ios::binary) << FileText(anim);
        Line("page", t,
             hostoutput::JsonLine()
                 .Str("file", file)
                 .Num("bytes", len)
                 .Num("width", w)
                 .Num("height", h)
                 .Str("animation", animFile));
        if (m_opt.pages) {
            // Resetting first destroys the old player before the new one is built. Assignment
            // alone would build the new one while the old still existed.
            m_shot.reset();  // one player per page, as swfshot draws it
            m_shot = std::make_unique<PageShot>();
            m_shotBase = m_opt.out + base;
            // At the size the index gives the page, as a host's page view would be.
            if (m_shot->Open(bytes, FileText(anim), static_cast<int>(w), static_cast<int>(h))) {
                // The page is drawn once as it opens; OnAnimation draws the later steps on the
                // same player.
                DrawStep(0);
            } else {
                Line("pagedraw", t, hostoutput::JsonLine().Str("error", m_shot->Error()));
                // Dropping the player makes OnAnimation skip the drawing for a page that could not
                // be opened.
                m_shot.reset();
            }
        }
    }
    void OnAnimation(unsigned int step) override {
        // This event brings no time of its own, so the time of the latest audio, video or seek
        // stands in. Chat, buffer and stop lines do the same.
        Line("animation", m_mediaTime, hostoutput::JsonLine().Num("step", step));
        if (m_shot) {
            m_shot->GotoStep(static_cast<int>(step));
            DrawStep(static_cast<int>(step));
        }
    }
    void OnAnnotaion(unsigned int t, const char* xml) override {
        Line("annotation", t, hostoutput::JsonLine().Str("xml", xml));
    }
    void OnChat(const char* text) override {
        Line("chat", m_mediaTime, hostoutput::JsonLine().Str("xml", text));
    }
    void OnSeek(unsigned int t) override {
        // Moves the current time at once, without waiting for the next audio or video, so the
        // progress line and the pause check in main see the new position.
        m_mediaTime = t;
        Line("seek", t, hostoutput::JsonLine());
    }
    void OnBuffer(bool b) override {
        Line("buffer", m_mediaTime, hostoutput::JsonLine().Bool("buffering", b));
    }
    void OnStop() override {
        Line("stop", m_mediaTime, hostoutput::JsonLine());
        m_stopped = true;
    }
    void OnDocIndex(const CDocumentPageInfo*, int n) override {
        Line("docindex", 0, hostoutput::JsonLine().Num("count", n));
    }
    // What a sound card would still hold: the decoded audio not yet played at real time.
    int OnGetAudioQueueLen() override { return static_cast<int>(m_held.size()); }

    // The sound card's side: plays `ms` of the held audio.
    void Drain(long long ms) {
        // With chunks of 20 and 20 ms held, draining 30 removes the first and leaves 10 of the
        // second. Time beyond what is held is dropped, as a card that has run dry plays nothing. A
        // chunk that rounded to 0 ms is removed without using up any time.
        while (ms > 0 && !m_held.empty()) {
            const long long take = std::min(ms, m_held.front());
            m_held.front() -= take;
            m_heldMs -= take;
            ms -= take;
            if (m_held.front() <= 0)
                m_held.pop_front();
        }
    }
    // Measures how far the WAV reaches, silent gaps included, since m_pcmBytes is the furthest end
    // written and not a sum of chunks. 384000 bytes of stereo at 48000 Hz are 2.0 seconds.
    double AudioSeconds() const { return m_pcmBytes / 2.0 / m_channels / m_rate; }
    // The playback speed factor audio times are divided by.
    void SetSpeed(double factor) { m_speed = factor > 0 ? factor : 1.0; }
    void Note(const char* name, unsigned int t, const hostoutput::JsonLine& fields) {
        Line(name, t, fields);
    }
    // The host lives until main returns, so without this call the page player would outlast the
    // library's teardown.
    void ClosePage() { m_shot.reset(); }

    bool m_inited = false, m_stopped = false;
    int m_initResult = -1;
    unsigned int m_total = 0;
    unsigned int m_mediaTime = 0;
    long long m_frames = 0, m_pcmBytes = 0;
    int m_pages = 0;

private:
    // Ticks the page to the end of its step and writes the picture.
    void DrawStep(int step) {
        const int ticks = m_shot->Run(-1);
        const std::string png = m_shotBase + "-step" + std::to_string(step) + ".png";
        m_shot->WritePng(png);
        Line("pagedraw", m_mediaTime,
             hostoutput::JsonLine().Num("step", step).Num("ticks", ticks).Str("png", png));
    }
    // {"ev":NAME,"t":T,"wall":MS, fields...} as one line of events.jsonl.
    void Line(const char* name, unsigned int t, const hostoutput::JsonLine& fields) {
        if (!m_events)
            return;
        hostoutput::JsonLine line;
        // The common fields come first and the event's own follow. The wall time is in
        // milliseconds since this host was made.
        line.Str("ev", name).Num("t", t).Num("wall", NowMs() - m_start).Append(fields);
        fprintf(m_events, "%s\n", line.Text().c_str());
    }
    // Places PCM where a sound card would play it: at its time divided by the speed, counted
    // from the first audio heard. Streams that overlap (the recording's second audio stream)
    // are mixed, the sum clipped to 16 bits.
    void MixAt(unsigned int t, const unsigned char* data, unsigned int len) {
        // Less than one 16-bit sample leaves nothing to place.
        if (len < 2)
            return;
        // The file is opened once. After a failure no later chunk tries again, and audio is then
        // only logged.
        if (!m_wav && !m_wavFailed) {
            // read back where streams mix
            m_wav = hostoutput::OpenWav(m_opt.out + "/audio.wav", "w+b");
            m_wavFailed = !m_wav;
        }
        if (!m_wav)
            return;
        // The first chunk heard defines the start of the WAV, so after --seek the file does not
        // begin with a long silence up to the seek time.
        if (!m_haveAudioOrigin) {
            m_haveAudioOrigin = true;
            m_audioOrigin = t;
        }
        const long long frameBytes = 2LL * m_channels;
        // A chunk earlier than the origin, as after a seek backwards, is placed at the start. The
        // comparison also keeps the unsigned subtraction from wrapping.
        const double ms = t > m_audioOrigin ? (t - m_audioOrigin) / m_speed : 0.0;
        // Rounded to a whole frame before it becomes bytes, so the offset cannot split a sample or
        // swap the channels. At speed 2, a chunk 1000 ms after the origin goes to 500 ms: frame
        // 24000 at 48000 Hz, which is byte 96000 in stereo.
        long long at = static_cast<long long>(ms * m_rate / 1000.0 + 0.5) * frameBytes;
        // Times are whole milliseconds: a chunk that starts within 2 ms of where one ended
        // continues that stream exactly, without a click.
        const long long slack = 2LL * m_rate / 1000 * frameBytes;
        // The nearest end: two streams may end close to each other's starts.
        auto nearest = m_streamEnds.end();
        // In stereo at 48000 Hz the slack is 384 bytes. A chunk computed for byte 96100, with ends
        // at 96000 and 96300, is within reach of both and continues the one at 96000, which is 100
        // bytes away against 200.
        for (auto it = m_streamEnds.begin(); it != m_streamEnds.end(); ++it)
            if (std::llabs(*it - at) <= slack &&
                (nearest == m_streamEnds.end() || std::llabs(*it - at) < std::llabs(*nearest - at)))
                nearest = it;
        if (nearest != m_streamEnds.end()) {
            at = *nearest;
            // The end is used up: this chunk's own end replaces it below. Left in the list, it
            // could draw another chunk onto a place already filled.
            m_streamEnds.erase(nearest);
        }
        // Drops an odd last byte, so only whole samples are written.
        const long long n = len & ~1u;
        // The part that overlaps what the file holds is mixed in; the rest is appended.
        const long long overlap = std::max(0LL, std::min(n, m_pcmBytes - at));
        // If the file holds 100000 bytes and a chunk of 3840 goes to 98000, then 2000 bytes are
        // mixed and 1840 appended. A chunk that starts at or past the end has no overlap.
        if (overlap > 0) {
            std::vector<int16_t> have(static_cast<size_t>(overlap / 2));
            fseek(m_wav, static_cast<long>(hostoutput::kWavHeaderBytes + at), SEEK_SET);
            // When the read comes back short, the whole overlap is taken as silence, and the new
            // samples are written as they are.
            if (fread(have.data(), 2, have.size(), m_wav) != have.size())
                have.assign(have.size(), 0);
            for (size_t i = 0; i < have.size(); ++i) {
                int16_t add;
                // Copied byte by byte because the data need not be aligned for 16-bit access.
                memcpy(&add, data + 2 * i, 2);
                // The sum is formed as an int, where two 16-bit samples cannot overflow. 30000 +
                // 10000 gives 40000, which is stored as 32767.
                const int sum = have[i] + add;
                have[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, sum)));
            }
            // The read moved the position, so it is set back. C also requires a positioning call
            // between reading and writing the same stream.
            fseek(m_wav, static_cast<long>(hostoutput::kWavHeaderBytes + at), SEEK_SET);
            fwrite(have.data(), 2, have.size(), m_wav);
        }
        // Nothing is left to append when the chunk lies wholly inside the file. Otherwise the
        // bytes skipped by seeking past the end read as zeros, which is silence in 16-bit PCM.
        if (n > overlap) {
            // Past the end: a gap (a seek, a pause in the stream) stays silent.
            fseek(m_wav, static_cast<long>(hostoutput::kWavHeaderBytes + at + overlap), SEEK_SET);
            fwrite(data + overlap, 1, static_cast<size_t>(n - overlap), m_wav);
        }
        // A chunk mixed into the middle must not pull the end of the file back.
        m_pcmBytes = std::max(m_pcmBytes, at + n);
        m_streamEnds.push_back(at + n);
        // New ends are added at the back, so the one dropped is the one recorded longest ago.
        if (m_streamEnds.size() > kMaxStreams)
            m_streamEnds.erase(m_streamEnds.begin());
    }
    // The amount of PCM is known only once playing is over, so it is handed over at closing.
    void FinishWav() { hostoutput::CloseWav(m_wav, m_channels, m_rate, m_pcmBytes); }

    // A copy taken when the host is made: main fills in the default cache folder afterwards, and
    // that change does not show here.
    const Options m_opt;
    int m_channels = 1, m_rate = 16000;
    static constexpr size_t kMaxStreams = 4;  // audio streams followed at once
    FILE* m_wav = nullptr;                    // made at the first audio
    bool m_wavFailed = false;
    double m_speed = 1.0;
    bool m_haveAudioOrigin = false;
    unsigned int m_audioOrigin = 0;
    std::vector<long long> m_streamEnds;  // where the latest chunks ended, in file bytes
    FILE* m_events = nullptr;
    FILE* m_y4mFile = nullptr;
    std::unique_ptr<PageShot> m_shot;  // the page drawn with --pages
    std::string m_shotBase;
    long long m_start = 0;
    std::deque<long long> m_held;
    long long m_heldMs = 0;
    int m_width = 0, m_height = 0;
};

constexpr const char* kHelp =
    "usage: vodplay [OPTION]... INDEX.xml|INDEX-URL\n"
    "Plays a recording through the library's entry points and writes what a host hears and sees\n"
    "into a folder: audio.wav, frames/*.png, pages/, events.jsonl (one JSON line per event).\n"
    "\n"
    "  --out DIR              the folder to write into (default vodplay-out)\n"
    "  --speed 0..8           speed step: 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 3.5 or 4 times (default "
    "0)\n"
    "  --seek MS              start at this time of the recording\n"
    "  --pause AT_MS:FOR_MS   pause at a time of the recording for a while\n"
    "  --png-every N          write every Nth picture as PNG, 0 none (default 25)\n"
    "  --y4m                  also write every picture into video.y4m\n"
    "  --audio-type 0..7      the decoded audio's channels and rate, as the library numbers them\n"
    "                         (default 7: stereo, 48000 Hz)\n"
    "  --pages                draw every page at every step into pages/NNN-TIME-stepK.png\n"
    "  --cache DIR            an index URL's files (default DIR/cache under --out)\n"
    "  --cdn JSON             an index URL's base list, '[{\"cdn\":\"http://a/\"}]'\n"
    "  --quiet                no progress and no summary line\n"
    "  --verbose              the library's log on standard error instead of library.log\n"
    "  --help                 this text\n"
    "\n"
    "Standard output holds the progress and the summary line; vodplay's own messages go to\n"
    "standard error, and the library's log to library.log under --out (the page player's lines\n"
    "with --pages go to standard output, as the page player logs).\n"
    "Exit codes: 0 played to the end, 1 failed, 2 a wrong command line.\n";

enum OptionId {
    kOut = 1,
    kSpeed,
    kSeek,
    kPause,
    kPngEvery,
    kY4m,
    kAudioType,
    kPages,
    kCache,
    kCdn,
    kQuiet,
    kVerbose
};

// The options, or an exit code (done after --help, usage after a wrong command line).
int ReadOptions(int argc, char** argv, Options& o) {
    using hostoptions::Number;
    // With a null flag, getopt_long returns the last column, which is the id the switch below
    // receives. The all-zero row ends the table.
    static const option kOptions[] = {
        {"out", required_argument, nullptr, kOut},
        {"speed", required_argument, nullptr, kSpeed},
        {"seek", required_argument, nullptr, kSeek},
        {"pause", required_argument, nullptr, kPause},
        {"png-every", required_argument, nullptr, kPngEvery},
        {"y4m", no_argument, nullptr, kY4m},
        {"audio-type", required_argument, nullptr, kAudioType},
        {"pages", no_argument, nullptr, kPages},
        {"cache", required_argument, nullptr, kCache},
        {"cdn", required_argument, nullptr, kCdn},
        {"quiet", no_argument, nullptr, kQuiet},
        {"verbose", no_argument, nullptr, kVerbose},
        {"help", no_argument, nullptr, hostoptions::kHelp},
        {nullptr, 0, nullptr, 0},
    };
    const int rc =
        hostoptions::Parse(kHost, kHelp, argc, argv, kOptions, false, [&](int id, const char* v) {
            switch (id) {
                case kOut:
                    o.out = v;
                    return true;
                case kSpeed:
                    return Number(kHost, "speed", v, 0, IOfflinePlayer::kSpeedCount - 1, o.speed);
                case kSeek:
                    return Number(kHost, "seek", v, 0LL, LLONG_MAX, o.seek);
                case kPause:
                    return hostoptions::Pair(kHost, "pause", v, ':', "AT_MS:FOR_MS", 0LL, LLONG_MAX,
                                             o.pauseAt, o.pauseFor);
                case kPngEvery:
                    return Number(kHost, "png-every", v, 0, INT_MAX, o.pngEvery);
                case kY4m:
                    o.y4m = true;
                    return true;
                case kAudioType:
                    return Number(kHost, "audio-type", v, 0, 7, o.audioType);
                case kPages:
                    o.pages = true;
                    return true;
                case kCache:
                    o.cache = v;
                    return true;
                case kCdn:
                    o.cdn = v;
                    return true;
                case kQuiet:
                    o.quiet = true;
                    return true;
                case kVerbose:
                    o.verbose = true;
                    return true;
            }
            return true;  // no other id is given
        });
    if (rc != hostoptions::kParsed)
        return rc;
    if (const int words = hostoptions::OneWord(kHost, argc, argv, "index");
        words != hostoptions::kParsed)
        return words;
    // This relies on the check above: without an index word, argv[optind] would be the null
    // pointer that ends argv.
    o.index = argv[optind];
    return hostoptions::kParsed;
}

}  // namespace

// Prepares the folder and log, sets up the library, makes the host and player, then drives
// playback with heartbeats until the host reports the end or a failed start. The library is torn
// down on both outcomes once a player exists. Success needs all three: Play returned 0, OnInit
// gave 0 and OnStop arrived.
int main(int argc, char** argv) {
    Options o;
    if (const int rc = ReadOptions(argc, argv, o); rc != hostoptions::kParsed)
        return rc;
    const bool tty = !o.quiet && isatty(STDOUT_FILENO);
    // The library logs to standard error; the log goes beside the other files, and vodplay's
    // own words stay on the terminal.
    bool madeOut = false;
    if (!hostoptions::MakeFolder(kHost, o.out, &madeOut))
        return hostoptions::kExitFailed;
    hostoptions::KeepDiagnostics();
    if (!o.verbose)
        hostoptions::LogInto(kHost, o.out + "/library.log");

    // The picture format has to stay the planar one that OnVideo checks and writes. The audio type
    // has to be the one the host was given, or its WAV offsets and durations would not fit the
    // PCM.
    InitOfflinePlayEnv(0, kPictureFormatI420, 0, o.audioType, 1);
    Host host(o);
    if (!host.Ok()) {
        hostoptions::Say(kHost, "cannot write into %s: %s", o.out.c_str(), strerror(errno));
        return hostoptions::kExitFailed;
    }
    // Anything containing "://" counts as a URL and gets the player with a cache folder;
    // everything else is opened as a local path.
    const bool online = o.index.find("://") != std::string::npos;
    if (online && o.cache.empty())
        o.cache = o.out + "/cache";
    // True only if this run created the folder. For one that already exists mkdir fails, and the
    // cleanup at the end then leaves it alone.
    const bool madeCache = online && mkdir(o.cache.c_str(), 0755) == 0;
    IOfflinePlayer* player = online ? CreateOnlinePlayer(0, 0, "vodplay", "", o.cache, "")
                                    : CreateOfflinePlayer(0, 0, "vodplay", "", "");
    if (!player) {
        hostoptions::Say(kHost, "the library made no player");
        return hostoptions::kExitFailed;
    }
    const uint32_t rv = player->Play(o.index, &host, 1, "", "", 0, 0, o.cdn);
    if (rv != 0) {
        hostoptions::SayResult(kHost, "play", o.index, rv);
    } else {
        // What was not asked for starts out as done, so each of the three runs at most once and
        // needs no further test of the options.
        bool seekDone = o.seek < 0, speedDone = o.speed == 0, pauseDone = o.pauseAt < 0;
        long long pausedUntil = 0, lastBeat = NowMs(), lastProgress = 0;
        long long maxBeat = 0, sumBeat = 0, beats = 0, slowBeats = 0;
        std::vector<long long> beatTimes;
        // Before OnInit arrives the loop keeps beating, as neither condition holds yet. After that
        // it ends at OnStop, or at once if the start failed.
        while (!host.m_stopped && !(host.m_inited && host.m_initResult != 0)) {
            const long long before = NowMs();
            const long long beatStart = NowUs();
            OPHeartBeat();
            const long long spent = NowUs() - beatStart;
            // 10000 microseconds is the whole heartbeat period, so these are the beats that
            // overran it.
            if (spent > 10000)
                ++slowBeats;
            maxBeat = std::max(maxBeat, spent);
            sumBeat += spent;
            ++beats;
            beatTimes.push_back(spent);
            // Drains by the time that really passed, sleep included, rather than by a fixed 10 ms,
            // so a late beat still empties the queue at about the pace of a sound card.
            host.Drain(NowMs() - lastBeat);
            lastBeat = NowMs();
            // Speed, seek and pause wait until the recording has been opened successfully.
            if (host.m_inited && host.m_initResult == 0) {
                if (!speedDone) {
                    speedDone = true;
                    player->SpeedPlay(o.speed);
                    // The host needs the same factor, since MixAt divides audio times by it. Step
                    // 2 is 1.5 times, which puts audio from 3000 ms after the origin at 2000 ms in
                    // the WAV.
                    host.SetSpeed(IOfflinePlayer::SpeedFactor(o.speed));
                }
                if (!seekDone) {
                    seekDone = true;
                    player->Seek(static_cast<unsigned>(o.seek));
                }
                // The test is "at or past", so a pause time that a seek has jumped over still
                // takes effect: with --seek 60000 and --pause 30000:2000, playback pauses once the
                // time reaches 60000.
                if (!pauseDone && host.m_mediaTime >= static_cast<unsigned>(o.pauseAt)) {
                    pauseDone = true;
                    player->Pause();
                    host.Note("paused", host.m_mediaTime, hostoutput::JsonLine());
                    pausedUntil = NowMs() + o.pauseFor;
                }
                // A non-zero value means a pause is running. It is timed by the clock and not by
                // the recording, whose time is not expected to advance meanwhile. A length of 0
                // resumes within the same beat.
                if (pausedUntil && NowMs() >= pausedUntil) {
                    pausedUntil = 0;
                    player->Resume();
                    host.Note("resumed", host.m_mediaTime, hostoutput::JsonLine());
                }
            }
            if (tty && NowMs() - lastProgress >= kProgressEveryMs) {
                lastProgress = NowMs();
                printf("\r%7.1f s / %.1f s  pictures %lld  pages %d  audio %.1f s ",
                       host.m_mediaTime / 1000.0, host.m_total / 1000.0, host.m_frames,
                       host.m_pages, host.AudioSeconds());
                // The line ends without a newline, so a line-buffered terminal would not show it
                // until flushed.
                fflush(stdout);
            }
            // A beat that took 4 ms sleeps for 6. One that took 10 or more goes straight on to the
            // next, and the lost time is not made up.
            const long long rest = kBeatMs - (NowMs() - before);
            if (rest > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(rest));
        }
        // The host thread's work per heartbeat.
        host.Note("beats", host.m_mediaTime,
                  hostoutput::JsonLine()
                      .Num("count", beats)
                      .Num("max_us", maxBeat)
                      .Num("total_us", sumBeat)
                      .Num("over_10ms", slowBeats)
                      .Num("p50_us", hostoutput::Percentile(beatTimes, 0.5))
                      .Num("p99_us", hostoutput::Percentile(beatTimes, 0.99)));
        if (tty)
            printf("\n");
        player->Stop();
    }
    const bool ok = rv == 0 && host.m_initResult == 0 && host.m_stopped;
    // Reached only when Play itself succeeded, because its own failure was already reported above.
    if (rv == 0 && host.m_initResult != 0) {
        if (const char* text = InitResultText(host.m_initResult))
            hostoptions::Say(kHost, "cannot play %s: OnInit %d: %s", o.index.c_str(),
                             host.m_initResult, text);
        else
            hostoptions::SayResult(kHost, "play", o.index,
                                   static_cast<RvResult>(host.m_initResult));
    }
    if (ok && !o.quiet)
        printf(
            "vodplay: played  pictures %lld  pages %d  ->  "
            "%s/{audio.wav,frames/,pages/,events.jsonl,library.log}\n",
            host.m_frames, host.m_pages, o.out.c_str());
    else if (!ok && host.m_initResult == 0)
        hostoptions::Say(kHost, "%s stopped before its end", o.index.c_str());
    host.ClosePage();
    DestroyOfflinePlayer();
    ClearOfflinePlayEnv();
    DestroyAll();
    // Only a start that failed is cleaned up; once OnInit gave 0 the files stay.
    if (rv != 0 || host.m_initResult != 0) {
        host.RemoveOutput();
        // The cache goes before the output folder because by default it lies inside it, and rmdir
        // removes only an empty folder.
        if (madeCache)
            rmdir(o.cache.c_str());  // only when empty
        // Without --verbose the folder was given library.log, so it is kept. With it, the folder
        // is removed only if this run made it.
        if (o.verbose && madeOut)
            rmdir(o.out.c_str());
    }
    return ok ? hostoptions::kExitDone : hostoptions::kExitFailed;
}
