// liveplay: joins a live conference through the library's exported functions, as a host would,
// and writes what it hears and sees into a folder: the audio as a WAV file, pictures as PNG,
// pages as files, and every other event as one JSON line in events.jsonl (the lines of vodplay).
// `liveplay --help` lists the options.
//
// It plays until --seconds have passed (0: until stopped), the server stops it, the join fails,
// or SIGINT/SIGTERM arrives.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>

#include "hostoptions.h"
#include "hostoutput.h"
#include "morvex/morvex.h"

namespace {

using hostoutput::AudioFormat;
using hostoutput::FileText;
using hostoutput::WritePng;

// main sleeps for what is left of this period after each OPHeartBeat: a pass of 3 ms is followed
// by 7 ms of rest.
constexpr int kBeatMs = 10;            // the host's heartbeat period
// Handed to InitOfflinePlayEnv in main. The size test in OnVideoData counts on this layout, so the
// two must change together.
constexpr int kPictureFormatI420 = 3;  // the decoder's planar output
constexpr int kProgressEveryMs = 250;

// Set by the signal handler and polled by the loop in main. A handler may write this type in one
// piece, and volatile makes the loop read it afresh.
volatile sig_atomic_t g_stop = 0;
// Raises the flag and nothing more: closing files, printing or leaving the conference is not
// async-signal-safe, so main does that after its loop.
void OnSignal(int) {
    g_stop = 1;
}

// The steady clock does not jump when the system time is set, so the difference of two calls is
// real elapsed time. A single value has no calendar meaning.
long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The defaults hold for options absent from the command line. kHelp repeats them as plain text, so
// both must be changed together.
struct Options {
    std::string alb, conf;
    std::string out = "liveplay-out";
    std::string name = "liveplay";
    long long userId = 1;
    int seconds = 0;
    int pngEvery = 25;
    int audioType = 3;
    bool quiet = false;
    bool verbose = false;
};

// The host: every sink call on the heartbeat's thread.
class Host : public IRtmpPlayerSink {
public:
    // Cannot report a failure itself, so main asks Ok() before it joins. The folder o.out must
    // exist already, since mkdir makes one level at a time.
    explicit Host(const Options& o) : m_opt(o) {
        // Gives the channels and rate that size the blocks in OnAudioData and go to CloseWav. main
        // passes the same type number to InitOfflinePlayEnv; if the two differed, the WAV file
        // would play at the wrong speed.
        AudioFormat(o.audioType, m_channels, m_rate);
        mkdir((o.out + "/frames").c_str(), 0755);
        mkdir((o.out + "/pages").c_str(), 0755);
        m_wav = hostoutput::OpenWav(o.out + "/audio.wav", "wb");
        m_events = fopen((o.out + "/events.jsonl").c_str(), "wb");
        m_start = NowMs();
    }
    ~Host() override {
        FinishWav();
        if (m_events)
            fclose(m_events);
    }
    bool Ok() const { return m_wav && m_events; }
    // After a join that failed: what this host wrote goes.
    void RemoveOutput() {
        // Both files are closed before the removal. m_events is then null, so a later Line call
        // returns at once and the destructor does not close the file a second time.
        FinishWav();
        if (m_events)
            fclose(m_events);
        m_events = nullptr;
        hostoutput::RemovePlayFiles(m_opt.out);
    }

    // The loop in main acts on this code: below 0 it is still waiting, 6 keeps it playing, and any
    // other value ends it after the current beat.
    void OnJoin(int code, const std::string& idc) override {
        m_joinCode = code;
        Line("join", hostoutput::JsonLine().Num("code", code).Str("idc", idc));
    }
    void OnAudioData(uint32_t ts, const uint8_t* pcm, uint32_t len, uint16_t level) override {
        // Clearing the lowest bit keeps whole 16-bit samples: 641 bytes are written as 640.
        // m_pcmBytes grows by the same count, which FinishWav and AudioSeconds build on.
        if (m_wav)
            fwrite(pcm, 1, len & ~1u, m_wav);
        m_pcmBytes += len & ~1u;
        // Playing time in microseconds, bytes over bytes per second: at mono, 48000 Hz, 1920 bytes
        // give 1920 * 1000000 / 96000 = 20000, or 20 ms. The cast comes first because the product
        // overflows 32 bits from 4295 bytes up.
        m_held.push_back(static_cast<long long>(len) * 1000000 / (m_rate * m_channels * 2));
        m_mediaTime = ts;
        Line("audio", hostoutput::JsonLine().Num("t", ts).Num("bytes", len).Num("level", level));
    }
    // What a sound card would still hold: the decoded audio not yet played at real time.
    int GetAppAudioLen() override { return static_cast<int>(m_held.size()); }
    void OnVideoData(uint32_t ts, const uint8_t* data, uint32_t len, uint32_t w, uint32_t h,
                     int) override {
        ++m_frames;
        m_mediaTime = ts;
        Line(
            "video",
            hostoutput::JsonLine().Num("t", ts).Num("bytes", len).Num("width", w).Num("height", h));
        // With pngEvery 25, pictures 1, 26 and 51 pass. A planar 4:2:0 picture has w * h luma
        // bytes and two quarter-size chroma planes, so 640 x 480 needs 460800 bytes. Data of
        // another length is logged but not drawn, as WritePng is given no length to check.
        if (m_opt.pngEvery > 0 && (m_frames - 1) % m_opt.pngEvery == 0 && w && h &&
            len == w * h * 3 / 2) {
            char name[64];
            snprintf(name, sizeof(name), "/frames/%08u.png", ts);
            WritePng(m_opt.out + name, data, int(w), int(h));
        }
    }
    void OnVideoBegin() override { Line("videobegin", hostoutput::JsonLine()); }
    void OnVideoEnd() override { Line("videoend", hostoutput::JsonLine()); }
    void OnPageData(uint32_t ts, const uint8_t* data, uint32_t len, uint32_t w,
                    uint32_t h) override {
        // PageName raises the page counter, so it is called once per page and the result is kept
        // for both the file and the event line.
        const std::string file = PageName(ts, "bin");
        // The temporary stream dies at the end of the statement, which closes the file before the
        // event line that names it is written.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), len);
        Line("page", hostoutput::JsonLine()
                         .Num("t", ts)
                         .Str("file", file)
                         .Num("bytes", len)
                         .Num("width", w)
                         .Num("height", h));
    }
    void Reserved7() override {}
    void OnPageFile(uint32_t ts, const char* path, uint32_t w, uint32_t h,
                    const std::string& anno) override {
        // Building a std::string from a null pointer is undefined, so a null path becomes an empty
        // one.
        const std::string src = path ? path : "";
        // The copy keeps the source's extension: slide.swf gives swf. A path without a dot gets
        // bin, like raw page data.
        const size_t dot = src.rfind('.');
        const std::string file =
            PageName(ts, dot == std::string::npos ? "bin" : src.substr(dot + 1));
        std::ofstream(file, std::ios::binary) << FileText(src);
        Line("page", hostoutput::JsonLine()
                         .Num("t", ts)
                         .Str("file", file)
                         .Str("source", src)
                         .Num("width", w)
                         .Num("height", h)
                         .Str("annotations", anno));
    }
    void OnAnnotation(uint32_t ts, const char* xml) override {
        Line("annotation", hostoutput::JsonLine().Num("t", ts).Str("xml", xml ? xml : ""));
    }
    void OnAnimationStep(uint32_t frame) override {
        Line("animation", hostoutput::JsonLine().Num("step", frame));
    }
    void OnRosterInfo(int64_t id, const std::string& name, int type, int64_t chatId,
                      int64_t role) override {
        Line("roster", hostoutput::JsonLine()
                           .Num("id", id)
                           .Str("name", name)
                           .Num("type", type)
                           .Num("chat_id", chatId)
                           .Num("role", role));
    }
    void OnUserCount(uint32_t count) override {
        Line("users", hostoutput::JsonLine().Num("count", count));
    }
    void OnPrivateChat(int64_t id, const std::string& sender, int role, const std::string& text,
                       const std::string& rich, int64_t sending) override {
        Chat("private", id, sender, role, text, rich, sending);
    }
    void OnPublicChat(int64_t id, const std::string& sender, int role, const std::string& text,
                      const std::string& rich, int64_t sending) override {
        Chat("public", id, sender, role, text, rich, sending);
    }
    // A list leaves no line in events.jsonl; the chat lines come from OnPrivateChat and
    // OnPublicChat.
    void OnChatList(uint32_t, const CChat*) override {}
    void OnQa(const std::string& qid, const std::string& q, const std::string& qo,
              const std::string& aid, const std::string& a, const std::string& ao, uint32_t qt,
              uint32_t at, int64_t owner, uint8_t flag) override {
        Line("qa", hostoutput::JsonLine()
                       .Str("question_id", qid)
                       .Str("question", q)
                       .Str("question_owner", qo)
                       .Str("answer_id", aid)
                       .Str("answer", a)
                       .Str("answer_owner", ao)
                       .Num("question_time", qt)
                       .Num("answer_time", at)
                       .Num("owner", owner)
                       .Num("flag", flag));
    }
    // Leaves no line either; questions and answers reach the file through OnQa.
    void OnQaList(uint32_t, const CQa*) override {}
    void OnDocumentSwitch(uint32_t doc, const std::string& name) override {
        Line("document", hostoutput::JsonLine().Num("doc", doc).Str("name", name));
    }
    void OnChatMuted(uint8_t muted, uint32_t seq) override {
        Line("chatmuted", hostoutput::JsonLine().Num("muted", muted).Num("seq", seq));
    }
    void OnVote(const std::string& xml) override {
        Line("vote", hostoutput::JsonLine().Str("xml", xml));
    }
    void OnChatEnable(uint8_t on) override {
        Line("chatenable", hostoutput::JsonLine().Num("on", on));
    }
    void OnQaEnable(uint8_t on) override { Line("qaenable", hostoutput::JsonLine().Num("on", on)); }
    void OnBuffering(uint8_t on) override {
        Line("buffer", hostoutput::JsonLine().Bool("buffering", on));
    }
    void OnReconnecting() override { Line("reconnecting", hostoutput::JsonLine()); }
    // The flag ends the loop in main after the current beat; main still leaves and destroys the
    // player itself.
    void OnStopped(int reason) override {
        m_stopped = true;
        Line("stop", hostoutput::JsonLine().Num("reason", reason));
    }
    void OnBroadcastStatus(uint8_t playing) override {
        Line("broadcast", hostoutput::JsonLine().Bool("playing", playing));
    }
    void OnPublicMessage(int64_t id, const std::string& text) override {
        Line("message", hostoutput::JsonLine().Num("sender", id).Str("text", text));
    }
    void OnLiveText(const std::string& lang, const std::string& text) override {
        Line("livetext", hostoutput::JsonLine().Str("lang", lang).Str("text", text));
    }
    void OnRollCall(uint32_t timeout) override {
        Line("rollcall", hostoutput::JsonLine().Num("timeout", timeout));
    }
    void OnLottery(uint32_t cmd, const std::string& info) override {
        Line("lottery", hostoutput::JsonLine().Num("cmd", cmd).Str("info", info));
    }
    void OnFileArrived(int action, const std::string& name, const std::string& url) override {
        Line("file",
             hostoutput::JsonLine().Num("action", action).Str("name", name).Str("url", url));
    }
    void OnFileShareDownloaded(int ok, const std::string& url, const std::string& path) override {
        Line("filedone", hostoutput::JsonLine().Num("ok", ok).Str("url", url).Str("path", path));
    }
    void OnWebAudioInvite(int kind, uint8_t invited) override {
        Line("invite", hostoutput::JsonLine().Num("kind", kind).Num("invited", invited));
    }
    void OnLayout(uint32_t layout) override {
        Line("layout", hostoutput::JsonLine().Num("layout", layout));
    }
    void OnScreenShare(uint8_t on) override {
        Line("screenshare", hostoutput::JsonLine().Num("on", on));
    }

    // The sound card's side: plays `ms` of the held audio.
    void Drain(long long ms) {
        long long us = ms * 1000;
        while (us > 0 && !m_held.empty()) {
            const long long take = std::min(us, m_held.front());
            m_held.front() -= take;
            us -= take;
            // Also holds for a block booked with length 0, which leaves the queue without using up
            // any time.
            if (m_held.front() <= 0)
                m_held.pop_front();
        }
    }
    // Lets main add its beat statistics in the same form as the sink's events.
    void Note(const char* name, const hostoutput::JsonLine& fields) { Line(name, fields); }
    // Two bytes per sample: 96000 bytes at mono, 48000 Hz are 1.0 s. The 2.0 makes the whole
    // division floating-point.
    double AudioSeconds() const { return m_pcmBytes / 2.0 / m_channels / m_rate; }

    // main reads these fields directly and without a lock, because the sink calls arrive inside
    // OPHeartBeat, on the thread that runs its loop. The start value -1 means no join result yet.
    int m_joinCode = -1;
    bool m_stopped = false;
    long long m_frames = 0, m_pcmBytes = 0;
    int m_pages = 0;
    uint32_t m_mediaTime = 0;

private:
    // Common form of both chat calls: kind tells them apart, and the last argument is written as
    // the field "to".
    void Chat(const char* kind, int64_t id, const std::string& sender, int role,
              const std::string& text, const std::string& rich, int64_t sending) {
        Line("chat", hostoutput::JsonLine()
                         .Str("kind", kind)
                         .Num("sender_id", id)
                         .Str("sender", sender)
                         .Num("role", role)
                         .Str("text", text)
                         .Str("rich", rich)
                         .Num("to", sending));
    }
    // The third page, at time 12345 with extension swf, becomes /pages/003-00012345.swf under the
    // output folder. The counter keeps pages with the same timestamp in separate files.
    std::string PageName(uint32_t ts, const std::string& ext) {
        char base[64];
        snprintf(base, sizeof(base), "/pages/%03d-%08u.", ++m_pages, ts);
        return m_opt.out + base + ext;
    }
    // {"ev":NAME,"wall":MS, fields...} as one line of events.jsonl.
    void Line(const char* name, const hostoutput::JsonLine& fields) {
        // Null after RemoveOutput, or when the file could not be opened.
        if (!m_events)
            return;
        hostoutput::JsonLine line;
        line.Str("ev", name).Num("wall", NowMs() - m_start).Append(fields);
        fprintf(m_events, "%s\n", line.Text().c_str());
        // Flushed for each event, so the lines written so far survive if the process is killed,
        // and another program can follow the file during the play.
        fflush(m_events);
    }
    // The byte count is final only when the play is over, so it is handed over at closing time.
    void FinishWav() { hostoutput::CloseWav(m_wav, m_channels, m_rate, m_pcmBytes); }

    const Options m_opt;
    int m_channels = 1, m_rate = 16000;
    FILE* m_wav = nullptr;
    FILE* m_events = nullptr;
    long long m_start = 0;
    // Filled at the back by OnAudioData and emptied from the front by Drain; its size is the
    // answer of GetAppAudioLen.
    std::deque<long long> m_held;  // microseconds left of each PCM block a card would hold
};

constexpr const char* kHost = "liveplay";

constexpr const char* kHelp =
    "usage: liveplay --alb URL --conf ID [OPTION]...\n"
    "Joins a live conference through the library's entry points and writes what a host hears and\n"
    "sees into a folder: audio.wav, frames/*.png, pages/, events.jsonl (one JSON line per event).\n"
    "\n"
    "  --alb URL          the conference service's balancer\n"
    "  --conf ID          the conference to join\n"
    "  --out DIR          the folder to write into (default liveplay-out)\n"
    "  --seconds N        leave after N seconds, 0 when the server stops (default 0)\n"
    "  --png-every N      write every Nth picture as PNG, 0 none (default 25)\n"
    "  --audio-type 0..7  the decoded audio's channels and rate, as the library numbers them\n"
    "                     (default 3: mono, 48000 Hz)\n"
    "  --user-id N        the viewer's user id (default 1)\n"
    "  --name TEXT        the viewer's name (default liveplay)\n"
    "  --quiet            no progress and no summary line\n"
    "  --verbose          the library's log on standard error instead of library.log\n"
    "  --help             this text\n"
    "\n"
    "It plays until --seconds have passed, the server stops it, the join fails, or SIGINT or\n"
    "SIGTERM arrives. Standard output holds the progress and the summary line; liveplay's own\n"
    "messages go to standard error, and the library's log to library.log under --out.\n"
    "Exit codes: 0 joined and played, 1 failed, 2 a wrong command line.\n";

// The join results a player reports besides 6 (joined).
const char* JoinResultText(int code) {
    // main asks for a text when a result arrived that is not 6. Codes without a case of their own
    // share the default, and main prints the number beside it.
    switch (code) {
        case 8:
            return "the conference server cannot be reached";
        case 9:
            return "the set-up timed out";
        case 10:
            return "the server refused to play or publish";
        case 11:
            return "the balancer refused the join";
        case 12:
            return "the conference is full";
        default:
            return "the join failed";
    }
}

// These ids tie each row of kOptions to its case in the callback of ReadOptions. A new option
// needs an entry in all three, and a line in kHelp.
enum OptionId {
    kAlb = 1,
    kConf,
    kOut,
    kSeconds,
    kPngEvery,
    kAudioType,
    kUserId,
    kName,
    kQuiet,
    kVerbose
};

// The options, or an exit code (done after --help, usage after a wrong command line).
int ReadOptions(int argc, char** argv, Options& o) {
    using hostoptions::Number;
    static const option kOptions[] = {
        {"alb", required_argument, nullptr, kAlb},
        {"conf", required_argument, nullptr, kConf},
        {"out", required_argument, nullptr, kOut},
        {"seconds", required_argument, nullptr, kSeconds},
        {"png-every", required_argument, nullptr, kPngEvery},
        {"audio-type", required_argument, nullptr, kAudioType},
        {"user-id", required_argument, nullptr, kUserId},
        {"name", required_argument, nullptr, kName},
        {"quiet", no_argument, nullptr, kQuiet},
        {"verbose", no_argument, nullptr, kVerbose},
        {"help", no_argument, nullptr, hostoptions::kHelp},
        {nullptr, 0, nullptr, 0},
    };
    // The callback stores one option at a time into o. For the numeric options it passes on
    // Number's verdict, so 8 for --audio-type is outside the range 0 to 7.
    const int rc =
        hostoptions::Parse(kHost, kHelp, argc, argv, kOptions, false, [&](int id, const char* v) {
            switch (id) {
                case kAlb:
                    o.alb = v;
                    return true;
                case kConf:
                    o.conf = v;
                    return true;
                case kOut:
                    o.out = v;
                    return true;
                case kSeconds:
                    // The upper bound, 2147483 s, keeps the time within an int even when counted
                    // in milliseconds.
                    return Number(kHost, "seconds", v, 0, INT_MAX / 1000, o.seconds);
                case kPngEvery:
                    return Number(kHost, "png-every", v, 0, INT_MAX, o.pngEvery);
                case kAudioType:
                    return Number(kHost, "audio-type", v, 0, 7, o.audioType);
                case kUserId:
                    return Number(kHost, "user-id", v, 0LL, LLONG_MAX, o.userId);
                case kName:
                    o.name = v;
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
    // --help leaves here too, ahead of the check for --alb and --conf, so it works without them.
    if (rc != hostoptions::kParsed)
        return rc;
    // After the parse, optind is the index of the first argument that is not an option, so a stray
    // word after the options is refused here.
    if (optind != argc) {
        hostoptions::Say(kHost, "%s: not an option (see --help)", argv[optind]);
        return hostoptions::kExitUsage;
    }
    // An option given with an empty value counts as absent.
    if (o.alb.empty() || o.conf.empty()) {
        hostoptions::Say(kHost, "--alb and --conf are needed (see --help)");
        return hostoptions::kExitUsage;
    }
    return hostoptions::kParsed;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int rc = ReadOptions(argc, argv, o); rc != hostoptions::kParsed)
        return rc;
    // The progress rewrites one line with a carriage return, which suits a terminal but would
    // clutter a pipe or a file; those get the summary line without it.
    const bool tty = !o.quiet && isatty(STDOUT_FILENO);
    // Remembers whether this run created the folder, so that the rmdir after a failed join spares
    // one that was there before.
    bool madeOut = false;
    if (!hostoptions::MakeFolder(kHost, o.out, &madeOut))
        return hostoptions::kExitFailed;
    // The library logs to standard error; the log goes beside the other files, and liveplay's
    // own words stay on the terminal.
    hostoptions::KeepDiagnostics();
    // Needs the folder from MakeFolder, and follows KeepDiagnostics so that Say still reaches the
    // terminal once standard error goes to the log.
    if (!o.verbose)
        hostoptions::LogInto(kHost, o.out + "/library.log");
    // From here on Ctrl-C ends the loop in the ordinary way: the player is left and the WAV file
    // is finished.
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);

    InitOfflinePlayEnv(0, kPictureFormatI420, 0, o.audioType, 1);
    int rc = 1;
    {
        // The host must outlive the player that holds it as its sink. It dies at the end of this
        // block, after the player's destruction and the last beats, but before the environment is
        // cleared.
        Host host(o);
        if (!host.Ok()) {
            hostoptions::Say(kHost, "cannot write into %s: %s", o.out.c_str(), strerror(errno));
            return hostoptions::kExitFailed;
        }
        CLivePlayerWrapper* wrapper = CreateRtmpPlayer(0, o.userId, o.name, o.alb, "", 0);
        // A missing wrapper or player gives rv -1 below and takes the same path as a refused Join.
        IRtmpPlayer* player = wrapper ? LivePlayerOf(wrapper) : nullptr;
        const int rv =
            player ? player->Join(&host, 0, o.conf, o.conf, "", 0, IRtmpPlayer::RATE_NORMAL) : -1;
        if (rv != 0) {
            hostoptions::SayResult(kHost, "join " + o.conf + " at", o.alb,
                                   static_cast<RvResult>(rv));
        } else {
            // The --seconds limit counts from here, so the time the join takes is part of it.
            const long long start = NowMs();
            long long lastBeat = start, lastProgress = 0, beats = 0, maxBeat = 0, sumBeat = 0;
            // Runs while the join is pending (a code below 0) or has succeeded (6). With --seconds
            // 0 the time is not tested.
            while (!g_stop && !host.m_stopped && (host.m_joinCode < 0 || host.m_joinCode == 6) &&
                   (o.seconds <= 0 || NowMs() - start < o.seconds * 1000LL)) {
                const long long before = NowMs();
                // Milliseconds are too coarse for a short beat, so the beat itself is timed in
                // microseconds.
                const auto t0 = std::chrono::steady_clock::now();
                OPHeartBeat();
                const long long spent = std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - t0)
                                            .count();
                maxBeat = std::max(maxBeat, spent);
                sumBeat += spent;
                ++beats;
                // Uses the time that really passed and not kBeatMs: after a beat of 50 ms the held
                // audio shrinks by as much as a card would have played meanwhile.
                host.Drain(NowMs() - lastBeat);
                lastBeat = NowMs();
                if (tty && NowMs() - lastProgress >= kProgressEveryMs) {
                    lastProgress = NowMs();
                    printf("\r%7.1f s  pictures %lld  pages %d  audio %.1f s ",
                           (NowMs() - start) / 1000.0, host.m_frames, host.m_pages,
                           host.AudioSeconds());
                    fflush(stdout);
                }
                // A pass that took 10 ms or more leaves nothing to wait for, and the next beat
                // follows at once.
                const long long rest = kBeatMs - (NowMs() - before);
                if (rest > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(rest));
            }
            if (tty)
                printf("\n");
            host.Note("beats", hostoutput::JsonLine()
                                   .Num("count", beats)
                                   .Num("max_us", maxBeat)
                                   .Num("total_us", sumBeat));
            player->Leave(0);
        }
        // The wrapper is what gets destroyed; player was obtained from it and is not used
        // afterwards.
        if (wrapper)
            DestroyRtmpPlayer(wrapper);
        // What the leave and the destruction left for the thread model.
        for (int i = 0; i < 20; ++i) {
            // Twenty beats with 10 ms of sleep after each take at least 200 ms. They run after a
            // refused join as well.
            OPHeartBeat();
            std::this_thread::sleep_for(std::chrono::milliseconds(kBeatMs));
        }
        // A play that the server or a signal ended still counts as done, provided the join had
        // succeeded.
        const bool ok = rv == 0 && host.m_joinCode == 6;
        if (ok && !o.quiet)
            printf(
                "liveplay: played (join %d)  pictures %lld  pages %d  audio %.1f s  ->  "
                "%s/{audio.wav,frames/,pages/,events.jsonl,library.log}\n",
                host.m_joinCode, host.m_frames, host.m_pages, host.AudioSeconds(), o.out.c_str());
        // The loop ended before OnJoin delivered a result: through a signal, the time limit or a
        // stop from the server.
        if (rv == 0 && host.m_joinCode < 0)
            hostoptions::Say(kHost, "cannot join %s at %s: no join result %s", o.conf.c_str(),
                             o.alb.c_str(), g_stop ? "before the stop" : "in time");
        else if (rv == 0 && !ok)
            hostoptions::Say(kHost, "cannot join %s at %s: join result %d: %s", o.conf.c_str(),
                             o.alb.c_str(), host.m_joinCode, JoinResultText(host.m_joinCode));
        if (!ok) {
            host.RemoveOutput();
            // Without --verbose the folder still holds library.log and stays. rmdir refuses a
            // folder that is not empty, so other files in it are not lost.
            if (o.verbose && madeOut)
                rmdir(o.out.c_str());
        }
        rc = ok ? hostoptions::kExitDone : hostoptions::kExitFailed;
    }
    ClearOfflinePlayEnv();
    DestroyAll();
    return rc;
}
