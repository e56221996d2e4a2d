// vodapp: a host without a screen over the application layer, from the login to the playback:
// registers a recording at its site, lists the catalogue, downloads a recording, and plays one
// through the player object with its views off screen, writing what a user would see and hear.
// `vodapp --help` lists the commands and options.
//
// --docs is the application's home (Documents/, Caches/, config/ and the layer's pictures in
// resources/ below it); the library's log goes to vodapp.log there (play: library.log in --out).
// `list` prints one JSON object a line; `download` prints its progress; `play` writes into --out
// the snapshots of the whole window as snap-NNNN.png, the sound as audio.wav (OpenAL's wave device,
// 16 kHz mono) and every player event as one JSON line in events.jsonl. --bench prints the host
// thread's time per loop turn (each turn runs the heartbeat and the work its events cause).
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue/voddatabase.h"
#include "app/catalogue/vodmanage.h"
#include "app/download/voddownloader.h"
#include "app/kit/app.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/net/httpclient.h"
#include "app/kit/store/appdirs.h"
#include "app/kit/text/json.h"
#include "app/player/vodplayer.h"
#include "hostoptions.h"
#include "hostoutput.h"

namespace {

using Clock = std::chrono::steady_clock;

// Passed to the hostoptions and hostoutput calls of this program that report something, so that
// messages carry one name.
constexpr const char* kHost = "vodapp";

constexpr const char* kHelp =
    "usage: vodapp [--docs DIR] [--cacert PEM] COMMAND [OPTION]...\n"
    "A host without a screen over the application layer: logs a recording in at its site, lists\n"
    "the catalogue, downloads a recording and plays it with its views off screen.\n"
    "\n"
    "  --docs DIR       the application's home: Documents/, Caches/, config/, resources/\n"
    "                   (default the XDG folders); the library's log goes to DIR/vodapp.log\n"
    "  --cacert PEM     trust these certificates for https\n"
    "  --help           this text\n"
    "\n"
    "  add --domain HOST[:PORT] --number N --login NAME [--vodpass P] [--loginpass P]\n"
    "      [--vodid ID] [--type TYPE] [--nodownload]\n"
    "                   log a recording in at its site and add it to the catalogue (and\n"
    "                   download it, unless --nodownload); prints the item as a JSON line\n"
    "  list             print the catalogue, one JSON object a line\n"
    "  download ID      download a recording of the catalogue, printing its progress\n"
    "  play ID [--online] [--speed 0..8] [--seek MS] [--snap-every MS] [--out DIR] [--bench]\n"
    "                   play a recording (from the web with --online) from MS, at a speed step\n"
    "                   (1 to 4 times), writing into --out (default vodapp-out) a snapshot of\n"
    "                   the window every MS (default 1000, at least 10) as snap-NNNN.png, the\n"
    "                   sound as audio.wav, every event as a line of events.jsonl and the\n"
    "                   library's log as library.log; --bench prints the time per loop turn\n"
    "\n"
    "Standard output holds what a command prints; vodapp's own messages go to standard error.\n"
    "Exit codes: 0 done, 1 failed, 2 a wrong command line.\n";

// Refuses a command line, naming what is wrong.
int Usage(const char* why) {
    hostoptions::Say(kHost, "%s (see --help)", why);
    return hostoptions::kExitUsage;
}

// The options of a subcommand: argv[0] is the subcommand's name.
std::vector<char*> Words(const std::string& command, std::vector<std::string>& args) {
    // Builds an argv the option parser can take: the command name first, the arguments next, a
    // null pointer last. For "play" with {"--speed", "3"} it holds four entries, so callers pass
    // size() - 1 = 3 as argc. The entries point into command and args; both must stay alive and
    // unresized while the result is in use.
    std::vector<char*> words{const_cast<char*>(command.c_str())};
    for (std::string& a : args) words.push_back(&a[0]);
    words.push_back(nullptr);
    return words;
}

// The JSON form of a catalogue item, shared by list and by the answer to add. A missing name or
// address is written as an empty string, so every key is present in each item. The braces in
// int64_t{...} let the compiler refuse a narrowing conversion.
mx::Json ItemJson(const downItem& item) {
    mx::Json j = mx::Json::object();
    j.set("id", item.strDownloadID);
    j.set("name", item.name.value_or(""));
    j.set("state", int64_t{item.state});
    j.set("url", item.strURL.value_or(""));
    j.set("size", item.fileSize);
    j.set("downloaded", item.downLoadedSize);
    j.set("start", item.starttime);
    j.set("end", item.endtime);
    return j;
}

// ---------------------------------------------------------------- add, download

struct Loader : VodDownLoadDelegate {
    // The flag Add and Download wait on while they run the main loop; the callbacks below set it.
    bool done = false;
    // 1 is success, anything else a failure. It starts at 0, so a wait that runs out before any
    // report counts as failed.
    int result = 0;
    // The recording whose end Download waits for. Add leaves it empty, since its wait ends with
    // onAddItemResult.
    std::string id;
    // Ends Add's wait whatever the result, so a refusal is reported at once and not after the time
    // limit. Without an item the printed line holds the result alone.
    void onAddItemResult(int r, const std::optional<downItem>& item) override {
        result = r;
        done = true;
        mx::Json j = item ? ItemJson(*item) : mx::Json::object();
        j.set("result", int64_t{r});
        printf("%s\n", j.serialize().c_str());
    }
    void onDLStart(const std::string& i) override { printf("start %s\n", i.c_str()); }
    void onDLPosition(const std::string& i, int percent) override {
        printf("progress %s %d\n", i.c_str(), percent);
        // Standard output is block-buffered when it goes to a pipe or a file; the flush lets a
        // reader follow the progress as it happens.
        fflush(stdout);
    }
    void onDLFinish(const std::string& i) override {
        printf("finish %s\n", i.c_str());
        result = 1;
        done = i == id;
    }
    void onDLError(const std::string& i, int status) override {
        printf("error %s %d\n", i.c_str(), status);
        result = 0;
        done = i == id;
    }
    // Leaves done and result untouched, so the stop Download asks for after its time limit does
    // not change the outcome.
    void onDLStop(const std::string& i) override { printf("stop %s\n", i.c_str()); }
};

// Turns the options into one addItem call, then runs the main loop until the loader has its answer
// or a minute has passed. The arguments are taken by value because Words hands out writable
// pointers into them.
int Add(std::vector<std::string> args) {
    // The first three start without a value, so a missing option can be told from an empty one.
    // The two passwords start as empty strings and are therefore always handed on as present,
    // while vodid stays absent unless it is given.
    std::optional<std::string> domain, number, login, vodpass = std::string(),
                                                      loginpass = std::string(), vodid;
    std::string type = "training";
    int downFlag = 1;
    enum { kDomain = 1, kNumber, kLogin, kVodpass, kLoginpass, kVodid, kType, kNodownload };
    static const option kOptions[] = {
        {"domain", required_argument, nullptr, kDomain},
        {"number", required_argument, nullptr, kNumber},
        {"login", required_argument, nullptr, kLogin},
        {"vodpass", required_argument, nullptr, kVodpass},
        {"loginpass", required_argument, nullptr, kLoginpass},
        {"vodid", required_argument, nullptr, kVodid},
        {"type", required_argument, nullptr, kType},
        {"nodownload", no_argument, nullptr, kNodownload},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<char*> words = Words("add", args);
    const int rc = hostoptions::Parse(kHost, kHelp, static_cast<int>(words.size()) - 1,
                                      words.data(), kOptions, false, [&](int id, const char* v) {
                                          switch (id) {
                                              case kDomain:
                                                  domain = v;
                                                  break;
                                              case kNumber:
                                                  number = v;
                                                  break;
                                              case kLogin:
                                                  login = v;
                                                  break;
                                              case kVodpass:
                                                  vodpass = v;
                                                  break;
                                              case kLoginpass:
                                                  loginpass = v;
                                                  break;
                                              case kVodid:
                                                  vodid = v;
                                                  break;
                                              case kType:
                                                  type = v;
                                                  break;
                                              // Only --nodownload is left for this branch. A new
                                              // option needs its own case above, or it would
                                              // switch the download off.
                                              default:
                                                  downFlag = 0;
                                                  break;
                                          }
                                          return true;
                                      });
    if (rc != hostoptions::kParsed)
        return rc;
    // After parsing, optind is the index of the first word that is not an option. If it equals the
    // argument count, nothing is left over; a stray word makes it smaller and the command is
    // refused.
    if (optind != static_cast<int>(words.size()) - 1)
        return Usage("add takes options only");
    // Tests presence only: an option given with an empty value passes here and is handed to
    // addItem as it is.
    if (!domain || !number || !login)
        return Usage("add needs --domain, --number and --login");
    Loader loader;
    auto downloader = VodDownLoader::initWithDelegate(&loader);
    downloader->addItem(domain, number, login, vodpass, loginpass, vodid, downFlag, type, false,
                        std::nullopt, 0);
    // The answer comes through the loader while this loop runs; 60000 ms is the longest wait.
    mx::RunLoop::main().runUntil([&] { return loader.done; }, 60000);
    // The downloader was given the loader's address, so it is let go while the loader is still
    // alive.
    downloader.reset();
    if (!loader.done)
        hostoptions::Say(kHost, "cannot add %s at %s: no answer in time", number->c_str(),
                         domain->c_str());
    else if (loader.result != 1)
        hostoptions::Say(kHost, "cannot add %s at %s: result %d", number->c_str(), domain->c_str(),
                         loader.result);
    // Covers the time limit too: without an answer the result is still 0.
    return loader.result == 1 ? hostoptions::kExitDone : hostoptions::kExitFailed;
}

// Prints the catalogue only once it is known to be readable. An empty catalogue prints nothing and
// succeeds, so the exit code is what tells it from an unreadable one.
int List() {
    const std::vector<downItem> items = VodManage::shareManage()->getListDownItem();
    const VodDataBase* catalogue = VodDataBase::shareMyDdataBase();
    if (!catalogue->isReadable()) {
        hostoptions::Say(kHost, "%s: the catalogue cannot be read", catalogue->path().c_str());
        return hostoptions::kExitFailed;
    }
    for (const downItem& item : items) printf("%s\n", ItemJson(item).serialize().c_str());
    return 0;
}

// Looks the recording up before a downloader exists, so an unknown id fails at once. Otherwise it
// starts the download and runs the main loop until the loader sees the end of this id.
int Download(const std::string& id) {
    if (!VodManage::shareManage()->findDownItem(id)) {
        hostoptions::Say(kHost, "no recording %s in the catalogue", id.c_str());
        return hostoptions::kExitFailed;
    }
    Loader loader;
    // Must be set before start, because the finish and error reports are compared with it.
    loader.id = id;
    auto downloader = VodDownLoader::initWithDelegate(&loader);
    downloader->start(id, false);
    // 30 * 60 * 1000 is 1,800,000 ms, half an hour for the whole download.
    mx::RunLoop::main().runUntil([&] { return loader.done; }, 30 * 60 * 1000);
    // After the time limit the download is still under way, so it is told to stop before the
    // downloader is let go.
    if (!loader.done)
        downloader->stop(id);
    downloader.reset();
    mx::RunLoop::main().runFor(100);  // the service's last reports
    // A failed download and one that ran out of time both lack result 1; done tells which message
    // fits.
    if (loader.result != 1)
        hostoptions::Say(kHost, "cannot download %s: %s", id.c_str(),
                         loader.done ? "the download failed" : "it did not end in time");
    return loader.result == 1 ? hostoptions::kExitDone : hostoptions::kExitFailed;
}

// ---------------------------------------------------------------- play

struct Options {
    bool online = false, bench = false;
    // 0 means that no speed is set, so --speed 0 acts the same as leaving the option out.
    int speed = 0;
    // -1 means that no seek was asked for. It cannot be 0, since --seek 0 is a real request to go
    // to the beginning.
    long long seek = -1;
    int snapEveryMs = 1000;
    std::string out = "vodapp-out";
};

// Keeps the nesting and the order of the player's list: one object per document, each with an
// array of its pages. A document without pages gets an empty array. Used by both onInit and
// onDocInfo.
mx::Json DocsJson(const std::vector<VodDocInfo>& docs) {
    mx::Json all = mx::Json::array();
    for (const VodDocInfo& d : docs) {
        mx::Json doc = mx::Json::object();
        doc.set("docName", d.docName);
        mx::Json pages = mx::Json::array();
        for (const VodDocPage& p : d.pages) {
            mx::Json page = mx::Json::object();
            page.set("title", p.title);
            page.set("timestamp", int64_t{p.timestamp});
            pages.append(page);
        }
        doc.set("pages", pages);
        all.append(doc);
    }
    return all;
}

// Writes each player callback as one JSON line and keeps the few facts that Play's loop checks
// between turns: whether the start was answered, with what result, and whether playback stopped.
// The player holds its address, so it must outlive the player.
class PlayHost : public VodPlayDelegate {
public:
    // Truncates the file, so events of an earlier run into the same folder do not mix with this
    // one's.
    explicit PlayHost(const std::string& path) : m_out(path, std::ios::trunc) {}
    bool ok() const { return static_cast<bool>(m_out); }

    // The common end of every callback: adds the event name and the last reported position, which
    // is 0 until the first onPosition. The object comes by value, so the additions stay local.
    // Flushing each line keeps the events written so far in the file even if the process dies
    // during playback.
    void Note(const char* event, mx::Json j = mx::Json::object()) {
        j.set("event", std::string(event));
        j.set("position", int64_t{m_position});
        m_out << j.serialize() << "\n";
        m_out.flush();
    }

    void onInit(int result, bool haveVideo, uint32_t duration,
                const std::vector<VodDocInfo>& docs) override {
        mx::Json j = mx::Json::object();
        j.set("result", int64_t{result});
        j.set("haveVideo", haveVideo);
        j.set("duration", int64_t{duration});
        j.set("docInfos", DocsJson(docs));
        Note("onInit", j);
        // Play's loop reads these after the turn: a result other than 0 ends it, and 0 lets the
        // speed and seek requests go out.
        inited = true;
        initResult = result;
        this->duration = duration;
    }
    void onDocInfo(const std::vector<VodDocInfo>& docs) override {
        mx::Json j = mx::Json::object();
        j.set("docInfos", DocsJson(docs));
        Note("onDocInfo", j);
    }
    void onPage(uint32_t ts, uint32_t w, uint32_t h) override {
        mx::Json j = mx::Json::object();
        j.set("timestamp", int64_t{ts});
        j.set("width", int64_t{w});
        j.set("height", int64_t{h});
        Note("onPage", j);
        // Counts page events, not different pages: a page shown twice adds two to the closing
        // summary.
        ++pages;
    }
    void onPosition(uint32_t ms) override {
        // Stored before Note is called, so the line carries the new position and not the one
        // before it.
        m_position = ms;
        Note("onPosition");
    }
    // "to" is the position passed to this callback, while "position" is still the last one
    // reported. With 1000 reported last, a seek to 5000 is written with to 5000 and position 1000.
    void onSeek(int ms) override {
        mx::Json j = mx::Json::object();
        j.set("to", int64_t{ms});
        Note("onSeek", j);
    }
    void onStop() override {
        Note("onStop");
        // Ends Play's loop at its next check, and is one of the conditions for a successful exit.
        stopped = true;
    }
    void onVideoStart() override { Note("onVideoStart"); }
    void onAudioLevel(uint16_t level) override {
        mx::Json j = mx::Json::object();
        j.set("level", int64_t{level});
        Note("onAudioLevel", j);
    }
    void OnBuffer(bool buffering) override {
        mx::Json j = mx::Json::object();
        j.set("buffering", buffering);
        Note("OnBuffer", j);
    }
    // Writes a whole batch of messages as one line; a missing sender or text becomes an empty
    // string.
    void OnChat(const std::vector<VodChatInfo>& chats) override {
        mx::Json list = mx::Json::array();
        for (const VodChatInfo& c : chats) {
            mx::Json chat = mx::Json::object();
            chat.set("sender", c.senderName.value_or(""));
            chat.set("text", c.text.value_or(""));
            list.append(chat);
        }
        mx::Json j = mx::Json::object();
        j.set("chats", list);
        Note("OnChat", j);
    }

    bool inited = false, stopped = false;
    // initResult means nothing until inited is true; after that 0 is success.
    int initResult = -1, pages = 0;
    uint32_t duration = 0;

private:
    std::ofstream m_out;
    uint32_t m_position = 0;
};

// OpenAL Soft's wave device writing the 16 kHz mono sound the player queues.
bool UseWaveDevice(const std::string& out) {
    // Writes an OpenAL Soft configuration into the output folder and points the library at it
    // through the environment. The library reads these settings when it starts up, so Play calls
    // this before it creates the player.
    const std::string conf = out + "/alsoft.conf";
    std::ofstream f(conf, std::ios::trunc);
    // The path of audio.wav is written as given, so a relative --out is resolved against the
    // working directory.
    f << "[general]\nchannels=mono\nfrequency=16000\nsample-type=int16\n[wave]\nfile=" << out
      << "/audio.wav\n";
    if (!f)
        return false;
    // The last argument, 1, replaces a value already in the environment, so the user's own OpenAL
    // settings do not apply to this run.
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    // Limits the library to its wave writer, so no sound card is needed.
    setenv("ALSOFT_DRIVERS", "wave", 1);
    return true;
}

// What a play that failed to start wrote goes: only library.log stays.
void RemovePlayOutput(const std::string& out, int snaps) {
    // The result of unlink is ignored on purpose: how far the play got decides which of these
    // files exist.
    for (const char* name : {"events.jsonl", "audio.wav", "alsoft.conf"})
        unlink((out + "/" + name).c_str());
    // snaps is a count, not the last number: 3 removes snap-0000.png to snap-0002.png.
    // Higher-numbered pictures of an earlier run stay.
    for (int i = 0; i < snaps; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/snap-%04d.png", i);
        unlink((out + name).c_str());
    }
}

// Checks the options and the recording, prepares the output folder and the sound device, and only
// then creates the player. It then drives the main loop itself until the player stops, its start
// fails or the time limit passes. A start that fails has its output removed again.
int Play(const std::string& id, std::vector<std::string> args) {
    using hostoptions::Number;
    Options o;
    enum { kOnline = 1, kBench, kSpeed, kSeek, kSnapEvery, kOut };
    static const option kOptions[] = {
        {"online", no_argument, nullptr, kOnline},
        {"bench", no_argument, nullptr, kBench},
        {"speed", required_argument, nullptr, kSpeed},
        {"seek", required_argument, nullptr, kSeek},
        {"snap-every", required_argument, nullptr, kSnapEvery},
        {"out", required_argument, nullptr, kOut},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<char*> words = Words("play", args);
    const int rc = hostoptions::Parse(
        kHost, kHelp, static_cast<int>(words.size()) - 1, words.data(), kOptions, false,
        [&](int option, const char* v) {
            switch (option) {
                case kOnline:
                    o.online = true;
                    return true;
                case kBench:
                    o.bench = true;
                    return true;
                case kSpeed:
                    return Number(kHost, "speed", v, 0, 8, o.speed);
                case kSeek:
                    return Number(kHost, "seek", v, 0LL, LLONG_MAX, o.seek);
                case kSnapEvery:
                    // Ten milliseconds is the lower bound the help text promises; the value
                    // becomes the interval of a repeating timer.
                    return Number(kHost, "snap-every", v, 10, INT_MAX, o.snapEveryMs);
                default:
                    o.out = v;
                    return true;
            }
        });
    if (rc != hostoptions::kParsed)
        return rc;
    if (optind != static_cast<int>(words.size()) - 1)
        return Usage("play takes one recording id");
    // Looked up before the folder is made, so a wrong id leaves nothing on disk.
    const std::optional<downItem> item = VodManage::shareManage()->findDownItem(id);
    if (!item) {
        hostoptions::Say(kHost, "no recording %s in the catalogue", id.c_str());
        return hostoptions::kExitFailed;
    }
    if (!hostoptions::MakeFolder(kHost, o.out))
        return hostoptions::kExitFailed;
    // Needs the folder from the step above, and comes before the player is created so that its
    // start is logged too.
    hostoptions::LogInto(kHost, o.out + "/library.log");
    if (!UseWaveDevice(o.out)) {
        hostoptions::Say(kHost, "cannot write into %s", o.out.c_str());
        return hostoptions::kExitFailed;
    }
    // Declared outside the player's block below, so that it is still there when the player is
    // destroyed.
    PlayHost host(o.out + "/events.jsonl");
    if (!host.ok()) {
        hostoptions::Say(kHost, "cannot write into %s", o.out.c_str());
        return hostoptions::kExitFailed;
    }

    mx::RunLoop& loop = mx::RunLoop::main();
    // Wide enough for both areas given to initPlay side by side: the first is 320 wide, the second
    // starts at x 320 and is 640 wide, which makes 960. The height, 480, is that of the second.
    mx::ViewController window({{0, 0}, {960, 480}});
    int snaps = 0;
    // Set by the snapshot function and cleared before each turn, so the loop can tell whether a
    // snapshot ran in that turn.
    bool snapped = false;
    // Microseconds per loop turn, for --bench.
    std::vector<long long> turns;
    {
        // This block ends the player's life before App::willTerminate is called, while the window
        // and the host it was given still exist.
        VodPlayer player;
        player.initPlay(window, {{0, 0}, {320, 240}}, {{320, 0}, {640, 480}}, *item, &host);
        player.setMXDocModeType(2);
        // Called by the timer and once more after the loop. The number is taken before it is
        // raised, so files start at 0000 and snaps always equals how many were asked for. Numbers
        // from 10000 on simply get a fifth digit. Each snapshot is also noted among the events,
        // which ties the picture to a playback position.
        auto snap = [&] {
            char name[32];
            snprintf(name, sizeof name, "snap-%04d.png", snaps++);
            snapped = true;
            window.view().snapshot().writePng(o.out + "/" + name);
            mx::Json j = mx::Json::object();
            j.set("file", std::string(name));
            host.Note("snapshot", j);
        };
        // The function refers to locals of Play, so the timer must be cancelled on every way out
        // of this block, as both exits do.
        const mx::RunLoop::TimerId snapTimer = loop.addTimer(o.snapEveryMs, true, snap);
        if (o.online)
            player.OnlinePlay(false, false);
        else
            player.OfflinePlay(false);
        // A refusal shows right after the start call, before the loop has run. The events file is
        // still open when it is removed; on POSIX systems the name goes at once and the open
        // stream stays valid.
        if (!player.playing) {
            hostoptions::Say(kHost, "cannot play %s: the engine refused it", id.c_str());
            loop.cancelTimer(snapTimer);
            RemovePlayOutput(o.out, snaps);
            return hostoptions::kExitFailed;
        }
        // Makes sure that the speed and seek requests go out once and not on every turn after
        // onInit.
        bool controlled = false;
        // Bounds a playback that never reports its end. The steady clock is not moved by changes
        // to the system time.
        const Clock::time_point limit = Clock::now() + std::chrono::hours(4);
        // The host's own loop, so that each turn's time can be measured.
        while (!host.stopped && !(host.inited && host.initResult != 0) && Clock::now() < limit) {
            // Sleeps until the loop is woken through its descriptor or its next timer is due. The
            // result is not needed, since runDue follows in either case.
            pollfd p{loop.wakeFd(), POLLIN, 0};
            poll(&p, 1, loop.nextTimeoutMs());
            // Taken after the wait, so idle time does not count towards the turn.
            const Clock::time_point t0 = Clock::now();
            snapped = false;
            loop.runDue();
            // The snapshots are this host's own output, not the player's work.
            if (!snapped)
                turns.push_back(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0)
                        .count());
            // Checked after the turn's work, because onInit is what sets inited. Speed goes first,
            // then the seek.
            if (host.inited && !controlled) {
                controlled = true;
                if (o.speed > 0)
                    player.SpeedPlay(o.speed);
                if (o.seek >= 0)
                    player.seekTo(static_cast<int>(o.seek));
            }
        }
        loop.cancelTimer(snapTimer);
        // The closing picture is taken before stop, so it shows the window as playback left it,
        // even when the run was shorter than one snapshot interval.
        snap();
        player.stop();
        // Gives work queued by stop time to run while the player still exists.
        loop.runFor(50);
    }
    mx::App::willTerminate();
    // Success needs an answer to the start, a good result in it, and a stop event.
    const bool ok = host.inited && host.initResult == 0 && host.stopped;
    // snaps already includes the closing picture, so the removal covers that one too.
    if (host.inited && host.initResult != 0) {
        hostoptions::SayResult(kHost, "play", id, static_cast<RvResult>(host.initResult));
        RemovePlayOutput(o.out, snaps);
        return hostoptions::kExitFailed;
    }
    if (ok)
        printf(
            "vodapp: played  pages %d  snapshots %d  ->  %s/{snap-*.png,audio.wav,events.jsonl}\n",
            host.pages, snaps, o.out.c_str());
    else
        hostoptions::Say(kHost, "%s stopped before its end", id.c_str());
    // Turns with a snapshot were left out, so these figures cover fewer turns than the loop made.
    // The share 1.0 gives the largest value.
    if (o.bench)
        printf("vodapp bench: turns %zu  p50 %lld us  p99 %lld us  max %lld us\n", turns.size(),
               hostoutput::Percentile(turns, 0.5), hostoutput::Percentile(turns, 0.99),
               hostoutput::Percentile(turns, 1.0));
    return ok ? hostoptions::kExitDone : hostoptions::kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    std::string docs, cacert;
    enum { kDocs = 1, kCacert };
    static const option kOptions[] = {
        {"docs", required_argument, nullptr, kDocs},
        {"cacert", required_argument, nullptr, kCacert},
        {"help", no_argument, nullptr, hostoptions::kHelp},
        {nullptr, 0, nullptr, 0},
    };
    // Found by a plain scan before any parsing, so "vodapp play --help" prints the help and does
    // not complain about the missing id, and the commands' own tables need no entry for it. The
    // scan ignores context: a --help standing as another option's value counts as well.
    bool help = false;
    // A --help among a command's options counts too.
    for (int i = 1; i < argc; ++i) help = help || std::string(argv[i]) == "--help";
    if (help) {
        fputs(kHelp, stdout);
        return hostoptions::kExitDone;
    }
    const int parsed =
        hostoptions::Parse(kHost, kHelp, argc, argv, kOptions, true, [&](int id, const char* v) {
            if (id == kDocs)
                docs = v;
            else if (id == kCacert)
                cacert = v;
            return true;
        });
    if (parsed != hostoptions::kParsed)
        return parsed;
    if (optind >= argc)
        return Usage("no command given");
    // Only the options before the command are handled here; everything after it goes to the
    // command. For "--docs d play 7 --speed 3" optind is 3, the command is play, and rest holds 7,
    // --speed and 3.
    const std::string command = argv[optind];
    std::vector<std::string> rest(argv + optind + 1, argv + argc);
    // The command line is checked here before any folder is made or log opened.
    if (command != "add" && command != "list" && command != "download" && command != "play")
        return Usage(("unknown command " + command).c_str());
    if (command == "list" && !rest.empty())
        return Usage("list takes nothing more");
    // rfind with position 0 can only match at the start, so this tests for a leading "--". The id
    // must come first: "play --online 7" is refused.
    if ((command == "download" || command == "play") &&
        (rest.empty() || rest[0].rfind("--", 0) == 0))
        return Usage((command + " needs a recording id").c_str());
    if (command == "download" && rest.size() != 1)
        return Usage("download takes one recording id");
    // The library's log may go to a file; vodapp's own words stay on the terminal.
    hostoptions::KeepDiagnostics();
    if (!docs.empty()) {
        // The result is ignored, since the folder usually exists already. Only the last part of
        // the path is created.
        mkdir(docs.c_str(), 0755);
        mx::AppDirs::setDocuments(docs + "/Documents");
        mx::AppDirs::setCaches(docs + "/Caches");
        mx::AppDirs::setDefaultsFile(docs + "/config/defaults.json");
        struct stat st {};
        // Without such a folder the resources setting is left as it was.
        if (stat((docs + "/resources").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            mx::AppDirs::setResources(docs + "/resources");
        // play sends the library's log into its own output folder instead. Here the log is opened
        // to append, so it grows from run to run.
        if (command != "play")
            hostoptions::LogInto(kHost, docs + "/vodapp.log", "a");
    }
    mx::RunLoop::main();  // the main loop belongs to this thread
    // Set before a command runs, so that it is in place for the command's first request.
    if (!cacert.empty())
        mx::HttpClient::shared().setCaFile(cacert);
    int rc = hostoptions::kExitUsage;
    if (command == "add")
        rc = Add(rest);
    else if (command == "list")
        rc = List();
    else if (command == "download")
        rc = Download(rest[0]);
    else
        rc = Play(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
    // Cairo's and fontconfig's caches, which a leak checker would report at exit.
    cairo_debug_reset_static_data();
    // Has to follow cairo's reset: cairo's font caches can hold fontconfig objects, which must be
    // released before fontconfig shuts down. The player and its window are gone by now, as they
    // live inside Play.
    FcFini();
    return rc;
}
