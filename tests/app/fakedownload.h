// A download service standing in for the engine's, reporting as it does: on each tick (5 s in
// the engine, set here) the next percent of a script; the first non-zero one brings status 1,
// every one a progress report; at 100 the index gets its final name and status 2 follows;
// 255 reports status 3 at every tick until Stop. It writes a few files into the save folder.
// The downloader may destroy it from inside its own reports. Test thread only.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/download/voddownloader.h"
#include "app/kit/loop/runloop.h"

namespace apptest {

class FakeDownloadService : public IDownloadService {
public:
    struct Made {
        long long siteId = 0, userId = 0;
        std::string userName, albAddress, chatApiUrl;
    };

    // What the next made service does; and what was asked of the ones made.
    static std::vector<int>& script() {
        static std::vector<int> s{5, 50, 100};
        return s;
    }
    static int& refuseWith() {
        static int rc = 0;
        return rc;
    }
    static uint32_t& tickMs() {
        static uint32_t ms = 20;
        return ms;
    }
    static FakeDownloadService*& current() {
        static FakeDownloadService* s = nullptr;
        return s;
    }
    static std::vector<Made>& made() {
        static std::vector<Made> m;
        return m;
    }
    static int& destroyedInsideReport() {
        static int n = 0;
        return n;
    }

    static IDownloadService* Create(long long siteId, long long userId, const std::string& user,
                                    const std::string& alb, const std::string& chat) {
        if (current())
            return nullptr;  // one service at a time, as the engine
        made().push_back({siteId, userId, user, alb, chat});
        current() = new FakeDownloadService();
        return current();
    }
    static int Destroy() {
        FakeDownloadService* s = current();
        current() = nullptr;
        if (s && s->m_reporting)
            ++destroyedInsideReport();
        delete s;
        return 0;
    }
    static VodDownloadServiceMaker Maker() { return {&Create, &Destroy}; }

    ~FakeDownloadService() override { mx::RunLoop::main().cancelTimer(m_timer); }

    int Downlod(const char* url, const char* saveFile, const char* id,
                IDownloadSink* sink) override {
        if (!url || !saveFile || !id)
            return 10008;
        if (refuseWith())
            return refuseWith();
        m_url = url;
        m_save = saveFile;
        m_id = id;
        m_sink = sink;
        m_steps = script();
        std::ofstream(m_save + ".xml") << "<index/>";
        const std::string dir = m_save.substr(0, m_save.rfind('/'));
        std::ofstream(dir + "/1.flv") << "FLV";
        m_timer = mx::RunLoop::main().addTimer(tickMs(), true, [this] { Tick(); });
        return 0;
    }
    int Stop() override {
        stopped = true;
        mx::RunLoop::main().cancelTimer(m_timer);
        m_timer = 0;
        m_sink = nullptr;
        return 0;
    }

    bool stopped = false;
    std::string m_url, m_save, m_id;

private:
    static uint64_t& serials() {
        static uint64_t n = 0;
        return n;
    }
    static bool Alive(uint64_t serial) { return current() && current()->m_serial == serial; }

    // One report to the sink; false when the service is gone after it (nothing may follow).
    template <class Call>
    bool Report(Call call) {
        const uint64_t serial = m_serial;
        m_reporting = true;
        call();
        if (!Alive(serial))
            return false;
        m_reporting = false;
        return m_sink != nullptr;
    }

    void Tick() {
        if (!m_sink || m_next >= m_steps.size())
            return;
        const int p = m_steps[m_next];
        if (p == 255) {
            Report([&] { m_sink->OnStatus(m_id.c_str(), IDownloadSink::DS_FAILURE); });
            return;
        }
        ++m_next;
        if (p > 0 && !m_started) {
            m_started = true;
            if (!Report([&] { m_sink->OnStatus(m_id.c_str(), IDownloadSink::DS_START); }))
                return;
        }
        if (!Report([&] { m_sink->OnProcess(m_id.c_str(), static_cast<unsigned char>(p)); }))
            return;
        if (p == 100) {
            std::rename((m_save + ".xml").c_str(), m_save.c_str());
            mx::RunLoop::main().cancelTimer(m_timer);
            m_timer = 0;
            Report([&] { m_sink->OnStatus(m_id.c_str(), IDownloadSink::DS_FINISH); });
        }
    }

    IDownloadSink* m_sink = nullptr;
    std::vector<int> m_steps;
    size_t m_next = 0;
    bool m_started = false;
    bool m_reporting = false;
    uint64_t m_serial = ++serials();
    mx::RunLoop::TimerId m_timer = 0;
};

}  // namespace apptest
