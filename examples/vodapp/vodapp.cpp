// vodapp: a host without a screen over the application layer, from the login to the playback:
// registers a recording at its site, lists the catalogue, downloads a recording, and plays one
// through the player object with its views off screen, writing what a user would see and hear.
//
//   vodapp [--docs DIR] [--cacert PEM] add --domain HOST[:PORT] --number N --login NAME
//          [--vodpass P] [--loginpass P] [--vodid ID] [--type TYPE] [--nodownload]
//   vodapp [--docs DIR] [--cacert PEM] list
//   vodapp [--docs DIR] [--cacert PEM] download ID
//   vodapp [--docs DIR] [--cacert PEM] play ID [--online] [--speed N] [--seek MS]
//          [--snap-every MS] [--out DIR] [--bench]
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "hostfiles.h"

namespace {

using Clock = std::chrono::steady_clock;

int Usage() {
    fprintf(stderr,
            "usage: vodapp [--docs DIR] [--cacert PEM] COMMAND\n"
            "  add --domain HOST[:PORT] --number N --login NAME [--vodpass P] [--loginpass P]\n"
            "      [--vodid ID] [--type TYPE] [--nodownload]\n"
            "  list\n"
            "  download ID\n"
            "  play ID [--online] [--speed 0..8] [--seek MS] [--snap-every MS] [--out DIR]"
            " [--bench]\n");
    return 2;
}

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
    bool done = false;
    int result = 0;
    std::string id;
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
    void onDLStop(const std::string& i) override { printf("stop %s\n", i.c_str()); }
};

int Add(const std::vector<std::string>& args) {
    std::optional<std::string> domain, number, login, vodpass = std::string(),
                                                      loginpass = std::string(), vodid;
    std::string type = "training";
    int downFlag = 1;
    for (size_t i = 0; i < args.size(); ++i) {
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        const std::string& a = args[i];
        if (a == "--domain")
            domain = next();
        else if (a == "--number")
            number = next();
        else if (a == "--login")
            login = next();
        else if (a == "--vodpass")
            vodpass = next();
        else if (a == "--loginpass")
            loginpass = next();
        else if (a == "--vodid")
            vodid = next();
        else if (a == "--type")
            type = next().value_or("");
        else if (a == "--nodownload")
            downFlag = 0;
        else
            return Usage();
    }
    if (!domain || !number || !login)
        return Usage();
    Loader loader;
    auto downloader = VodDownLoader::initWithDelegate(&loader);
    downloader->addItem(domain, number, login, vodpass, loginpass, vodid, downFlag, type, false,
                        std::nullopt, 0);
    mx::RunLoop::main().runUntil([&] { return loader.done; }, 60000);
    downloader.reset();
    return loader.result == 1 ? 0 : 1;
}

// The user's standard error, kept before the library's log takes the stream over.
FILE* g_userErr = stderr;

int List() {
    const std::vector<downItem> items = VodManage::shareManage()->getListDownItem();
    const VodDataBase* catalogue = VodDataBase::shareMyDdataBase();
    if (!catalogue->isReadable()) {
        fprintf(g_userErr, "vodapp: %s: the catalogue cannot be read\n", catalogue->path().c_str());
        return 1;
    }
    for (const downItem& item : items) printf("%s\n", ItemJson(item).serialize().c_str());
    return 0;
}

int Download(const std::string& id) {
    if (!VodManage::shareManage()->findDownItem(id)) {
        fprintf(stderr, "vodapp: no recording %s in the catalogue\n", id.c_str());
        return 1;
    }
    Loader loader;
    loader.id = id;
    auto downloader = VodDownLoader::initWithDelegate(&loader);
    downloader->start(id, false);
    mx::RunLoop::main().runUntil([&] { return loader.done; }, 30 * 60 * 1000);
    if (!loader.done)
        downloader->stop(id);
    downloader.reset();
    mx::RunLoop::main().runFor(100);  // the service's last reports
    return loader.result == 1 ? 0 : 1;
}

// ---------------------------------------------------------------- play

struct Options {
    bool online = false, bench = false;
    int speed = 0;
    long long seek = -1;
    int snapEveryMs = 1000;
    std::string out = "vodapp-out";
};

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

class PlayHost : public VodPlayDelegate {
public:
    explicit PlayHost(const std::string& path) : m_out(path, std::ios::trunc) {}
    bool ok() const { return static_cast<bool>(m_out); }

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
        ++pages;
    }
    void onPosition(uint32_t ms) override {
        m_position = ms;
        Note("onPosition");
    }
    void onSeek(int ms) override {
        mx::Json j = mx::Json::object();
        j.set("to", int64_t{ms});
        Note("onSeek", j);
    }
    void onStop() override {
        Note("onStop");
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
    int initResult = -1, pages = 0;
    uint32_t duration = 0;

private:
    std::ofstream m_out;
    uint32_t m_position = 0;
};

// OpenAL Soft's wave device writing the 16 kHz mono sound the player queues.
bool UseWaveDevice(const std::string& out) {
    const std::string conf = out + "/alsoft.conf";
    std::ofstream f(conf, std::ios::trunc);
    f << "[general]\nchannels=mono\nfrequency=16000\nsample-type=int16\n[wave]\nfile=" << out
      << "/audio.wav\n";
    if (!f)
        return false;
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    return true;
}

int Play(const std::string& id, const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const char* v = i + 1 < args.size() ? args[i + 1].c_str() : nullptr;
        if (a == "--online")
            o.online = true;
        else if (a == "--bench")
            o.bench = true;
        else if (a == "--speed" && v && ++i)
            o.speed = atoi(v);
        else if (a == "--seek" && v && ++i)
            o.seek = atoll(v);
        else if (a == "--snap-every" && v && ++i)
            o.snapEveryMs = std::max(10, atoi(v));
        else if (a == "--out" && v && ++i)
            o.out = v;
        else
            return Usage();
    }
    const std::optional<downItem> item = VodManage::shareManage()->findDownItem(id);
    if (!item) {
        fprintf(stderr, "vodapp: no recording %s in the catalogue\n", id.c_str());
        return 1;
    }
    mkdir(o.out.c_str(), 0755);
    if (!freopen((o.out + "/library.log").c_str(), "w", stderr))
        printf("vodapp: the library's log stays on standard error\n");
    if (!UseWaveDevice(o.out)) {
        fprintf(stderr, "vodapp: cannot write into %s\n", o.out.c_str());
        return 1;
    }
    PlayHost host(o.out + "/events.jsonl");
    if (!host.ok())
        return 1;

    mx::RunLoop& loop = mx::RunLoop::main();
    mx::ViewController window({{0, 0}, {960, 480}});
    int snaps = 0;
    bool snapped = false;
    std::vector<long long> turns;
    {
        VodPlayer player;
        player.initPlay(window, {{0, 0}, {320, 240}}, {{320, 0}, {640, 480}}, *item, &host);
        player.setMXDocModeType(2);
        auto snap = [&] {
            char name[32];
            snprintf(name, sizeof name, "snap-%04d.png", snaps++);
            snapped = true;
            window.view().snapshot().writePng(o.out + "/" + name);
            mx::Json j = mx::Json::object();
            j.set("file", std::string(name));
            host.Note("snapshot", j);
        };
        const mx::RunLoop::TimerId snapTimer = loop.addTimer(o.snapEveryMs, true, snap);
        if (o.online)
            player.OnlinePlay(false, false);
        else
            player.OfflinePlay(false);
        if (!player.playing) {
            fprintf(stderr, "vodapp: the engine refused to play %s\n", id.c_str());
            loop.cancelTimer(snapTimer);
            return 1;
        }
        bool controlled = false;
        const Clock::time_point limit = Clock::now() + std::chrono::hours(4);
        // The host's own loop, so that each turn's time can be measured.
        while (!host.stopped && !(host.inited && host.initResult != 0) && Clock::now() < limit) {
            pollfd p{loop.wakeFd(), POLLIN, 0};
            poll(&p, 1, loop.nextTimeoutMs());
            const Clock::time_point t0 = Clock::now();
            snapped = false;
            loop.runDue();
            // The snapshots are this host's own output, not the player's work.
            if (!snapped)
                turns.push_back(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0)
                        .count());
            if (host.inited && !controlled) {
                controlled = true;
                if (o.speed > 0)
                    player.SpeedPlay(o.speed);
                if (o.seek >= 0)
                    player.seekTo(static_cast<int>(o.seek));
            }
        }
        loop.cancelTimer(snapTimer);
        snap();
        player.stop();
        loop.runFor(50);
    }
    mx::App::willTerminate();
    const bool ok = host.inited && host.initResult == 0 && host.stopped;
    printf("vodapp: %s  pages %d  snapshots %d  ->  %s/{snap-*.png,audio.wav,events.jsonl}\n",
           ok ? "played" : "failed", host.pages, snaps, o.out.c_str());
    if (o.bench)
        printf("vodapp bench: turns %zu  p50 %lld us  p99 %lld us  max %lld us\n", turns.size(),
               hostfiles::Percentile(turns, 0.5), hostfiles::Percentile(turns, 0.99),
               hostfiles::Percentile(turns, 1.0));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string docs, cacert;
    size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--docs" && i + 1 < args.size())
            docs = args[++i];
        else if (args[i] == "--cacert" && i + 1 < args.size())
            cacert = args[++i];
        else
            return Usage();
    }
    if (i >= args.size())
        return Usage();
    const std::string command = args[i++];
    const std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
    if (!docs.empty()) {
        mkdir(docs.c_str(), 0755);
        mx::AppDirs::setDocuments(docs + "/Documents");
        mx::AppDirs::setCaches(docs + "/Caches");
        mx::AppDirs::setDefaultsFile(docs + "/config/defaults.json");
        struct stat st {};
        if (stat((docs + "/resources").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            mx::AppDirs::setResources(docs + "/resources");
        const int userErr = dup(STDERR_FILENO);
        if (userErr >= 0)
            g_userErr = fdopen(userErr, "w");
        if (!g_userErr)
            g_userErr = stdout;
        if (command != "play" && !freopen((docs + "/vodapp.log").c_str(), "a", stderr))
            printf("vodapp: the library's log stays on standard error\n");
    }
    mx::RunLoop::main();  // the main loop belongs to this thread
    if (!cacert.empty())
        mx::HttpClient::shared().setCaFile(cacert);
    int rc = 2;
    if (command == "add")
        rc = Add(rest);
    else if (command == "list" && rest.empty())
        rc = List();
    else if (command == "download" && rest.size() == 1)
        rc = Download(rest[0]);
    else if (command == "play" && !rest.empty())
        rc = Play(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
    else
        return Usage();
    // Cairo's and fontconfig's caches, which a leak checker would report at exit.
    cairo_debug_reset_static_data();
    FcFini();
    return rc;
}
