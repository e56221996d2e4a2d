// Small pieces shared by the thread-model tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "base/thread/msgqueue.h"
#include "support/peer.h"

// A message that runs a function and counts its runs and destructions.
class CFnMsg : public IMsg {
public:
    // The counter is optional and belongs to the caller, who must keep it alive until the message
    // is destroyed.
    explicit CFnMsg(std::function<RvResult()> fn, std::atomic<int>* destroyed = nullptr)
        : m_fn(std::move(fn)), m_destroyed(destroyed) {}
    // An empty function counts as handled and gives RV_OK.
    RvResult OnMsgHandled() override { return m_fn ? m_fn() : RV_OK; }
    void OnDestory() override {
        if (m_destroyed)
            ++*m_destroyed;
        // The message frees itself, so it must be made with new, and the counter has to be raised
        // before this.
        delete this;
    }

private:
    std::function<RvResult()> m_fn;
    std::atomic<int>* m_destroyed;
};

// Sends what the logger writes to standard error into a file while it lives.
class CStderrCapture {
public:
    CStderrCapture() {
        m_dir = mxtest::TempDir("log");
        m_path = m_dir + "/stderr.txt";
        // Text still held by stdio belongs to the old target, so it is flushed before the
        // descriptor is switched. Restore does the same the other way round.
        fflush(stderr);
        m_saved = dup(2);
        int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~CStderrCapture() {
        Restore();
        unlink(m_path.c_str());
        rmdir(m_dir.c_str());
    }
    void Restore() {
        // Makes a second call harmless, as the destructor calls this again after a test has done
        // so.
        if (m_saved < 0)
            return;
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }
    // Reads by path, so it works after Restore but not once the object, and with it the file, is
    // gone.
    std::string Text() const {
        std::string out;
        FILE* f = fopen(m_path.c_str(), "r");
        if (!f)
            return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
        return out;
    }
    int Count(const std::string& needle) const {
        const std::string text = Text();
        int count = 0;
        for (size_t pos = text.find(needle); pos != std::string::npos;
             pos = text.find(needle, pos + 1))
            ++count;
        return count;
    }

private:
    std::string m_dir, m_path;
    int m_saved = -1;
};
