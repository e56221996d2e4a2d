// Reading a recording's index with 10,000 annotation and chat items (an index, its annotation
// file and its chat file), beside TinyXML loading and walking the same three files. Both report
// the peak heap they needed while reading ("peak_bytes").
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tinyxml.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <string>

#include "playback/index/xmlreader.h"

namespace {

std::atomic<size_t> g_heap{0};
std::atomic<size_t> g_peak{0};

void Count(void* p) {
    if (!p)
        return;
    size_t now = g_heap.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Out of line, so that no caller sees the pairing of new with free.
__attribute__((noinline)) void* operator new(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    Count(p);
    return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (p)
        g_heap.fetch_sub(malloc_usable_size(p));
    free(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}

namespace {

constexpr int kAnnotations = 5000;  // half of the items
constexpr int kChats = 5000;
const char* const kGroup[] = {" flag=\"begin\"", " flag=\"move\"", " flag=\"end\"", nullptr};
const char* const kSingle[] = {"", nullptr};

struct Files {
    std::string dir, index, anno, chat;
    ~Files() {
        for (const std::string* path : {&index, &anno, &chat}) std::remove(path->c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }
};

// A 40-minute recording: one document, annotation groups (begin, move, end) and single
// commands, and chat groups of two messages, every half second.
const Files& MakeFiles() {
    static Files f =
        [] {
            Files out;
            char tmpl[] = "/tmp/mx-index-bench-XXXXXX";
            out.dir = mkdtemp(tmpl);
            out.index = out.dir + "/record.xml";
            out.anno = out.dir + "/anno.xml";
            out.chat = out.dir + "/chat.xml";
            std::ofstream(out.index)
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<conf duration=\"2400\" "
                   "starttime=\"2015-03-01 10:00:00\" flv=\"main.flv\" annofile=\"anno.xml\">\n"
                   "<module name=\"document\"><document id=\"1\" name=\"D\" type=\"1\" "
                   "timestamp=\"0\"><page id=\"1\" title=\"P\" content=\"1.swf\" hls=\"1.png\" "
                   "height=\"480\" width=\"640\" starttimestamp=\"0\" stoptimestamp=\"2400\"/>"
                   "</document></module>\n</conf>\n";
            std::ofstream anno(out.anno);
            anno << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<module name=\"annotation\">\n";
            // Every fifth item is a group of three commands (begin, move, end), the rest single
            // ones.
            int id = 0;
            for (int i = 0; i < kAnnotations; ++i) {
                const char* const* flags = i % 5 == 0 ? kGroup : kSingle;
                for (; *flags; ++flags, ++id)
                    anno << "<command id=\"" << id << "\" timestamp=\"" << i / 2 << "."
                         << (i % 2) * 5 << "\"" << *flags << " type=\"pen\" page=\"1\"><p>"
                         << id * 3 << "," << id * 7 << "</p><p>" << id << "</p></command>\n";
            }
            anno << "</module>\n";
            std::ofstream chat(out.chat);
            chat << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<module name=\"chat\">\n";
            for (int i = 0; i < kChats; ++i)
                chat << "    <chat timestamp=\"" << i / 2
                     << "\">\n        <ems type=\"chat\" group=\"1\" sender=\"user" << i % 50
                     << "\" senderId=\"" << i % 50 << "\">\n            <![CDATA[message " << i
                     << " <with> markup & more]]>\n</ems>\n    </chat>\n";
            chat << "</module>\n";
            return out;
        }();
    return f;
}

// Runs `read` (which returns what it read: items or elements) once per iteration and reports
// its count and the heap it held at most above what was held before.
template <class Read>
void MeasureReads(benchmark::State& state, const char* countName, Read read) {
    size_t count = 0, peak = 0;
    for (auto _ : state) {
        const size_t base = g_heap.load();
        g_peak = base;
        count = read();
        peak = g_peak.load() - base;
    }
    state.counters[countName] = static_cast<double>(count);
    state.counters["peak_bytes"] = static_cast<double>(peak);
}

void BM_IndexReaderParse(benchmark::State& state) {
    const Files& f = MakeFiles();
    MeasureReads(state, "items", [&] {
        CXmlReader reader;
        if (reader.Parse(f.index, 1, 1, 0) != RV_OK)
            state.SkipWithError("parse failed");
        return reader.GetDataMap().size();
    });
}
BENCHMARK(BM_IndexReaderParse)->Unit(benchmark::kMillisecond);

size_t CountElements(const TiXmlNode* node) {
    size_t n = 0;
    for (const TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement())
        n += 1 + CountElements(e);
    return n;
}

void BM_TinyXmlLoadSameFiles(benchmark::State& state) {
    const Files& f = MakeFiles();
    MeasureReads(state, "elements", [&] {
        size_t elements = 0;
        for (const std::string* path : {&f.index, &f.anno, &f.chat}) {
            TiXmlDocument doc;
            if (!doc.LoadFile(*path))
                state.SkipWithError("load failed");
            elements += CountElements(&doc);
        }
        return elements;
    });
}
BENCHMARK(BM_TinyXmlLoadSameFiles)->Unit(benchmark::kMillisecond);

// An annotation file of pen strokes drawn faster than one a millisecond (range(0) strokes,
// begin and end each, within four seconds), beside TinyXML loading it: items whose times
// collide are filed one key after the other.
struct DenseFiles {
    std::string dir, index, anno;
    ~DenseFiles() {
        std::remove(index.c_str());
        std::remove(anno.c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }
};

const DenseFiles& MakeDenseFiles(int strokes) {
    static std::map<int, DenseFiles> made;
    DenseFiles& out = made[strokes];
    if (!out.dir.empty())
        return out;
    char tmpl[] = "/tmp/mx-index-dense-XXXXXX";
    out.dir = mkdtemp(tmpl);
    out.index = out.dir + "/record.xml";
    out.anno = out.dir + "/anno.xml";
    std::ofstream(out.index) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<conf duration=\"8\" "
                                "flv=\"main.flv\" annofile=\"anno.xml\">\n</conf>\n";
    std::ofstream anno(out.anno);
    anno << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<module name=\"annotation\">\n";
    for (int i = 0; i < strokes; ++i) {
        const long long ms = 500 + 4000LL * i / strokes;
        for (const char* flag : {"begin", "end"})
            anno << "<command id=\"" << i << "\" timestamp=\"" << ms / 1000 << "."
                 << ms % 1000 / 100 << ms % 100 / 10 << ms % 10 << "\" flag=\"" << flag
                 << "\" type=\"pen\" page=\"1\"><p>" << i % 600 << "," << i % 400
                 << "</p></command>\n";
    }
    anno << "</module>\n";
    return out;
}

void BM_IndexReaderDenseAnnotations(benchmark::State& state) {
    const DenseFiles& f = MakeDenseFiles(static_cast<int>(state.range(0)));
    MeasureReads(state, "items", [&] {
        CXmlReader reader;
        if (reader.Parse(f.index, 1, 1, 0) != RV_OK)
            state.SkipWithError("parse failed");
        return reader.GetDataMap().size();
    });
}
BENCHMARK(BM_IndexReaderDenseAnnotations)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_TinyXmlLoadDenseAnnotations(benchmark::State& state) {
    const DenseFiles& f = MakeDenseFiles(static_cast<int>(state.range(0)));
    MeasureReads(state, "elements", [&] {
        size_t elements = 0;
        for (const std::string* path : {&f.index, &f.anno}) {
            TiXmlDocument doc;
            if (!doc.LoadFile(*path))
                state.SkipWithError("load failed");
            elements += CountElements(&doc);
        }
        return elements;
    });
}
BENCHMARK(BM_TinyXmlLoadDenseAnnotations)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
