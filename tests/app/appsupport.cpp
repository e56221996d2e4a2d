#include "app/appsupport.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstdlib>

#include "app/kit/loop/runloop.h"
#include "app/kit/store/appdirs.h"
#include "support/recordings.h"

// OpenAL Soft's mixer thread reads the buffers and sources its callers fill under the
// library's own locks through atomics of its uninstrumented code: reports from inside it are not
// this code's races.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libopenal.so.1\n";
}

namespace apptest {

namespace {

// Binds the main loop to the test's main thread and points the application's folders into a
// fresh home before any test runs.
struct Environment : testing::Environment {
    void SetUp() override {
        // OpenAL Soft's device that plays in real time without a sound card.
        setenv("ALSOFT_DRIVERS", "null", 0);
        // llvmpipe renders on the calling thread: its workers synchronise in ways ThreadSanitizer
        // cannot see. Programs the tests start inherit it, and the suppressions below.
        setenv("LP_NUM_THREADS", "0", 0);
        // Nor a shader-cache thread: LeakSanitizer's scan at exit has crashed stopping it.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        const std::string supp = HomeDir() + "/tsan.supp";
        if (FILE* f = fopen(supp.c_str(), "w")) {
            fputs(__tsan_default_suppressions(), f);
            fclose(f);
            const char* opts = getenv("TSAN_OPTIONS");
            const std::string all = std::string(opts && *opts ? opts : "") +
                                    (opts && *opts ? ":" : "") + "suppressions=" + supp;
            setenv("TSAN_OPTIONS", all.c_str(), 1);
        }
        mx::RunLoop::main();
        const std::string home = HomeDir();
        mx::AppDirs::setDocuments(home + "/Documents");
        mx::AppDirs::setCaches(home + "/Caches");
        mx::AppDirs::setDefaultsFile(home + "/config/defaults.json");
        mx::AppDirs::setResources(ResourcesDir());
    }
    void TearDown() override {
        mxtest::RunShell("rm -rf '" + HomeDir() + "'");
        // Cairo's and fontconfig's static caches, which the leak checker would report.
        cairo_debug_reset_static_data();
        FcFini();
    }
};
testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

std::string HomeDir() {
    static const std::string dir = mxtest::TempDir("apphome");
    return dir;
}

std::string ResourcesDir() {
    static const std::string dir =
        mxtest::MakeFixture("app-resources", "/usr/bin/python3 '" + std::string(MORVEX_SOURCE_DIR) +
                                                 "/tools/make_app_resources.py' \"$OUT\"");
    return dir;
}

std::string R7Dir() {
    static const std::string dir = [] {
        const std::string script = std::string(MORVEX_SOURCE_DIR) + "/tools/make_app_recording.py";
        const std::string lib = std::string(MORVEX_SOURCE_DIR) + "/tools/make_recordings.py";
        const std::string command =
            "/usr/bin/python3 '" + script +
            "' \"$OUT\" && ffmpeg -nostdin -v error -i \"$OUT/R7/main.flv\" "
            "-f rawvideo -pix_fmt rgb24 \"$OUT/frames.rgb\"";
        // Named after what makes it, so that a change makes it anew.
        const size_t hash = std::hash<std::string>()(mxtest::ReadFileText(script) +
                                                     mxtest::ReadFileText(lib) + command);
        const std::string out =
            mxtest::MakeFixture("app-r7-" + std::to_string(hash % 1000000007), command);
        return out.empty() ? out : out + "/R7";
    }();
    return dir;
}

std::string CertDir() {
    static const std::string dir = mxtest::MakeFixture(
        "app-certs",
        "set -e; mkdir -p \"$OUT\"; cd \"$OUT\"; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 "
        "-subj /CN=morvex-test-ca 2>/dev/null; "
        "openssl req -newkey rsa:2048 -nodes -keyout site.key -out site.csr "
        "-subj /CN=127.0.0.1 2>/dev/null; "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > site.ext; "
        "openssl x509 -req -in site.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out site.pem "
        "-days 3650 -extfile site.ext 2>/dev/null; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 3650 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null; "
        "openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr "
        "-subj /CN=other.example 2>/dev/null; "
        "printf 'subjectAltName=DNS:other.example\\n' > other.ext; "
        "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other.pem "
        "-days 3650 -extfile other.ext 2>/dev/null");
    return dir;
}

FakeSite::FakeSite(const std::string& cert) {
    const std::string certs = CertDir();
    if (certs.empty())
        return;
    m_dir = mxtest::TempDir("fakesite");
    m_script = m_dir + "/routes.json";
    m_log = m_dir + "/requests.log";
    setRoutes(mx::Json::object());
    std::ofstream(m_log).flush();
    m_port = mxtest::FreePort();
    const std::string script = std::string(MORVEX_SOURCE_DIR) + "/tests/support/fakesite.py";
    m_up =
        m_proc.Start({"/usr/bin/python3", script, std::to_string(m_port), m_script, m_log, "--cert",
                      certs + "/" + cert + ".pem", "--key", certs + "/" + cert + ".key"},
                     m_dir + "/site.out") &&
        mxtest::WaitForPort(m_port);
}

FakeSite::~FakeSite() {
    m_proc.Stop();
    if (!m_dir.empty())
        mxtest::RunShell("rm -rf '" + m_dir + "'");
}

std::string FakeSite::url(const std::string& path, bool tls) const {
    return std::string(tls ? "https" : "http") + "://" + hostPort() + path;
}

void FakeSite::setRoutes(const mx::Json& routes) {
    mx::Json script = mx::Json::object();
    script.set("routes", routes);
    const std::string tmp = m_script + ".new";
    std::ofstream(tmp) << script.serialize();
    std::rename(tmp.c_str(), m_script.c_str());
}

std::string FakeSite::logText() const {
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<mx::Json> FakeSite::requests() const {
    std::vector<mx::Json> out;
    std::ifstream in(m_log);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(mx::Json::parse(line));
    return out;
}

}  // namespace apptest
