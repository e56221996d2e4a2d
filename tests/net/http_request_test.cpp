#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/buffer/datapackage.h"
#include "base/thread/threadidentity.h"
#include "base/util/util.h"
#include "httpclientsink.h"
#include "net/http/httpget.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace {

struct CReport {
    int result;
    std::string body;
};

struct CRequestSink : IHttpRequestSink {
    std::vector<CReport> reports;
    bool onCallerThread = true;
    MX_THREAD_ID caller = GetCurrentThreadId();
    std::function<void(int)> then;
    void OnRequestEnd(int result, IHttpRequest*, CDataPackage& body) override {
        if (!IsEqualCurrentThread(caller))
            onCallerThread = false;
        reports.push_back({result, body.FlattenPackage()});
        if (then)
            then(result);
    }
    bool Ended() const { return !reports.empty() && reports.back().result != 1; }
};

class HttpRequest : public CHttpSettledTest {};
}  // namespace

TEST_F(HttpRequest, GetRangeStreamAnd416) {
    const std::string root = mxtest::HttpWebRoot();
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(root));
    const std::string big = mxtest::ReadWholeFile(root + "/big.bin");
    CSmartPointer<IHttpRequest> req(CreateHttpRequest());
    CRequestSink sink;

    ASSERT_EQ(req->Get(nginx.Url("/files/big.bin"), &sink, 1, 0), RV_OK);
    EXPECT_EQ(req->Get(nginx.Url("/files/index.xml"), &sink, 1, 0), RV_ERROR_WRONG_STATUS);
    EXPECT_EQ(req->GetContentLength(1), 0xFFFFFFFFu);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }, 20000));
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].result, 0);
    EXPECT_TRUE(sink.reports[0].body == big);
    EXPECT_NE(req->GetBW(), 0xFFFFFFFFu);
    EXPECT_EQ(req->GetContentLength(0), big.size());

    sink.reports.clear();
    ASSERT_EQ(req->Get(nginx.Url("/files/big.bin"), &sink, 1, 10000000), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }, 20000));
    EXPECT_EQ(sink.reports.back().result, 0);
    EXPECT_TRUE(sink.reports.back().body == big.substr(10000000));
    EXPECT_EQ(req->GetRecvLen(1), big.size());
    EXPECT_EQ(req->GetContentLength(1), big.size());

    // A range answered 200 (no ranges there): the bytes before the range are skipped.
    sink.reports.clear();
    ASSERT_EQ(req->Get(nginx.Url("/chunked/big.bin"), &sink, 1, 10000000), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }, 20000));
    EXPECT_EQ(sink.reports.back().result, 0);
    EXPECT_TRUE(sink.reports.back().body == big.substr(10000000));

    // Past the end: 416 completes normally and the next call works.
    sink.reports.clear();
    ASSERT_EQ(req->Get(nginx.Url("/files/big.bin"), &sink, 1, 10485760), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }));
    EXPECT_EQ(sink.reports.back().result, 0);
    EXPECT_EQ(sink.reports.back().body, "");

    sink.reports.clear();
    ASSERT_EQ(req->Get(nginx.Url("/files/missing"), &sink, 1, 0), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }));
    EXPECT_EQ(sink.reports.back().result, static_cast<int>(RV_ERROR_NETWORK_HTTP_STATUS));
    EXPECT_NE(sink.reports.back().body.find("404"), std::string::npos);

    // Streamed: pieces with 1, the last with 0; counted, chunked and close-delimited alike.
    for (const char* path : {"/files/big.bin", "/chunked/big.bin", "/close/big.bin"}) {
        sink.reports.clear();
        ASSERT_EQ(req->StreamGet(nginx.Url(path), &sink, 0), RV_OK);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }, 20000)) << path;
        ASSERT_GT(sink.reports.size(), 2u) << path;
        std::string all;
        for (size_t i = 0; i < sink.reports.size(); ++i) {
            EXPECT_EQ(sink.reports[i].result, i + 1 == sink.reports.size() ? 0 : 1) << path;
            all += sink.reports[i].body;
        }
        EXPECT_TRUE(all == big) << path;
    }
    EXPECT_TRUE(sink.onCallerThread);
}

TEST_F(HttpRequest, PostRetriesAndRelease) {
    mxtest::CPythonHttpPeer peer;
    ASSERT_TRUE(peer.Start());
    CSmartPointer<IHttpRequest> req(CreateHttpRequest());
    CRequestSink sink;
    const std::string form = "a=1&b=two";
    CDataPackage body(static_cast<uint32_t>(form.size()), form.data(), CDataPackage::DONT_DELETE,
                      static_cast<uint32_t>(form.size()));
    ASSERT_EQ(req->Post(peer.Url("/post"), body, &sink, 3), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }));
    EXPECT_EQ(sink.reports.back().result, 0);
    EXPECT_EQ(sink.reports.back().body, form);

    // A server that drops mid-body: sent twice with two retries, then 10001.
    sink.reports.clear();
    ASSERT_EQ(req->Get(peer.Url("/drop"), &sink, 2, 0), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }, 10000));
    EXPECT_EQ(sink.reports.back().result, static_cast<int>(RV_ERROR_FAILURE));
    EXPECT_EQ(peer.Count(), 1u + 2u);

    // Streamed, dropped mid-body: the retry asks for what follows the pieces already given,
    // so no byte reaches the sink twice.
    sink.reports.clear();
    ASSERT_EQ(req->StreamGet(peer.Url("/drop"), &sink, 0), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }, 10000));
    EXPECT_EQ(sink.reports.back().result, static_cast<int>(RV_ERROR_FAILURE));
    std::string streamed;
    for (const CReport& r : sink.reports) streamed += r.body;
    EXPECT_EQ(streamed.size(), 10u);

    // A closed port with two retries: three connects one second apart, then 10001.
    sink.reports.clear();
    const uint32_t start = get_tick_count();
    ASSERT_EQ(
        req->Get("http://127.0.0.1:" + std::to_string(mxtest::FreePort()) + "/x", &sink, 2, 0),
        RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.Ended(); }, 20000));
    EXPECT_EQ(sink.reports.back().result, static_cast<int>(RV_ERROR_FAILURE));
    EXPECT_GE(get_tick_count() - start, 1900u);

    // The sink may drop the request inside the report.
    CRequestSink last;
    IHttpRequest* raw = CreateHttpRequest();
    raw->AddReference();
    last.then = [&](int) { raw->ReleaseReference(); };
    ASSERT_EQ(raw->Post(peer.Url("/post"), body, &last, 1), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return last.Ended(); }));
    mxtest::PumpUntil([] { return false; }, 50);
    EXPECT_EQ(CHttpUrl().Initialize("http:// bad"), 0);
    EXPECT_EQ(req->Get("ftp://h/x", &sink, 1, 0), RV_ERROR_FAILURE);
}
