// The annotation XML of 10,000 and 40,000 pen strokes, each its own id with a begin and an end
// piece: read into the model, beside bare expat walking the same bytes with empty handlers. The
// ratio stays flat from one size to the next when the reading is linear.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

#include "app/anno/vodannoxmlparseoperation.h"

namespace {

std::string Strokes(int count) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"annotation\">";
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(i + 1);
        x += "<command type=\"10\" id=\"" + id +
             "\" flag=\"begin\" color=\"ff0000,1\" linesize=\"2\"><p>1,2</p><p>3,4</p></command>";
        x += "<command type=\"10\" id=\"" + id +
             "\" flag=\"end\" color=\"ff0000,1\" linesize=\"2\"><p>5,6</p></command>";
    }
    return x + "</module>";
}

void Ours(benchmark::State& state) {
    const std::string xml = Strokes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto op = VodAnnoXMLParseOperation::initWithData(xml);
        op->main();
        if (op->resultAnnoArray.size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("wrong count of strokes");
        benchmark::DoNotOptimize(op->resultAnnoArray.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BareExpat(benchmark::State& state) {
    const std::string xml = Strokes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate("UTF-8");
        XML_SetElementHandler(
            p, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
        if (XML_Parse(p, xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK)
            state.SkipWithError("expat refused the text");
        XML_ParserFree(p);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(Ours)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BareExpat)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
