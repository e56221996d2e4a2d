/*
 * Drives the login of the app against a fake site and checks both the requests sent and the values
 * handed to the completion. A login without a vodId asks accessVodInfo first and then logs in; one
 * with a vodId logs in directly, and a global flag adds a fetch of the record XML. LoginTest::Run
 * plays one such login from a Login row, and the table test hands its Outcome to the row's check.
 * The shared HTTP client and the global flag outlive a test, so SetUp and TearDown set them again.
 */
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "api/offlineplayinstance.h"
#include "app/appsupport.h"
#include "app/engine/vodevnmanage.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/net/httpclient.h"
#include "app/kit/net/urlparts.h"
#include "app/login/voditem.h"
#include "app/login/vodrequirenet.h"
#include "support/logcapture.h"

namespace {

using apptest::FakeSite;

// The numbers start at -1 so that a delivered 0, which several cases expect, differs from a value
// that was not delivered.
struct Outcome {
    int calls = 0;
    int result = -1;
    OptText url, downloadId, subject, loginName, alb, tid, storage, start, end, cdn;
    int64_t siteId = -1, userId = -1, sc = -1, hostId = -1;
};

// The completion writes through a reference, so the Outcome must live until the login has
// reported. Many neighbouring arguments share one type and the compiler would accept them swapped;
// the first table row therefore compares distinct values.
VodLoginCompletion Capture(Outcome& o) {
    return [&o](int result, const OptText& url, const OptText& downloadId, const OptText& subject,
                int64_t siteId, int64_t userId, const OptText& loginName, const OptText& alb,
                const OptText& tid, const OptText& storage, const OptText& start,
                const OptText& end, int64_t sc, int64_t hostId, const OptText& cdn) {
        ++o.calls;
        o.result = result;
        o.url = url;
        o.downloadId = downloadId;
        o.subject = subject;
        o.siteId = siteId;
        o.userId = userId;
        o.loginName = loginName;
        o.alb = alb;
        o.tid = tid;
        o.storage = storage;
        o.start = start;
        o.end = end;
        o.sc = sc;
        o.hostId = hostId;
        o.cdn = cdn;
    };
}

mx::Json Reply(const std::string& json, int status = 200, double delay = 0) {
    mx::Json r = mx::Json::object();
    r.set("status", static_cast<int64_t>(status));
    r.set("body", json);
    r.set("type", std::string("application/json"));
    // The delay is in seconds and is passed as a parsed JSON number: 0.3 becomes "0.300000" and
    // then a number again.
    if (delay > 0)
        r.set("delay", mx::Json::parse(std::to_string(delay)));
    return r;
}

// The query of a logged request as name -> raw (still encoded) value.
std::map<std::string, std::string> Query(const mx::Json& request) {
    std::map<std::string, std::string> out;
    const std::string q = request.get("query").text().value_or("");
    size_t pos = 0;
    // With <= an empty query still makes one pass, which adds nothing. The loop ends because the
    // last part sets amp to q.size() and so pos to one past it.
    while (pos <= q.size()) {
        size_t amp = q.find('&', pos);
        if (amp == std::string::npos)
            amp = q.size();
        const std::string part = q.substr(pos, amp - pos);
        // A part without "=" is stored whole with an empty value, and a repeated name keeps its
        // last value: "a=1&b&a=2" gives a = "2" and b = "".
        const size_t eq = part.find('=');
        if (!part.empty())
            out[part.substr(0, eq)] = eq == std::string::npos ? "" : part.substr(eq + 1);
        pos = amp + 1;
    }
    return out;
}

// Both "required" flags are set, so both passwords must appear in the login request that follows.
const char* const kAccessOk =
    R"({"result":1,"ipad":1,"loginRequired":true,"pwdRequired":true,"subject":"S","vodId":"v42"})";
// The numbers are chosen to show lost precision: 9007199254740993 is 2^53 + 1, which a double
// cannot hold, and 4294967297 is 2^32 + 1, which does not fit in 32 bits. Run replaces XMLURL with
// an address on the fake site.
const char* const kLoginOk =
    R"({"result":1,"userId":"9007199254740993","tid":"t1","siteId":77,"connectSvr":"alb.example",)"
    R"("xmlUrl":"XMLURL","sc":2,"hostId":4294967297,"vodSubject":"Direct","vodId":"ignored",)"
    R"("cdnList":[{"cdn":"http://c1.example/vod/"},{"cdn":"https://c2.example/vod/"}]})";

// One login against the fake site: inputs, the site's replies, what must come out.
struct Login {
    using Params = std::function<void(vodItem&, bool& isBox)>;
    using Check = std::function<void(const Outcome&, const std::vector<mx::Json>&)>;
    // The defaults let a row end after its check. A null Params leaves the base parameters as they
    // are.
    Login(const char* n, std::string a, std::string l, Params p, Check c, bool flag = false,
          std::string rec = std::string())
        : name(n),
          access(std::move(a)),
          login(std::move(l)),
          params(std::move(p)),
          check(std::move(c)),
          timeFlag(flag),
          record(std::move(rec)) {}

    const char* name;
    std::string access;  // "" leaves the route out
    std::string login;
    Params params;
    // The table test calls this without testing it, so each table row needs one; tests that call
    // Run themselves may pass nullptr, since Run does not use it.
    Check check;
    // Copied into VodGlobaleConfig before the login. When set, the login also reads the record XML
    // and takes storage, start and end from its root.
    bool timeFlag;
    std::string record;  // the record XML route's body
};

class LoginTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.running());
        // This client is shared by the whole process, so its CA file and time limit are set before
        // each test of the fixture.
        mx::HttpClient::shared().setCaFile(apptest::CertDir() + "/ca.pem");
        mx::HttpClient::shared().setTimeoutMs(1500);
    }
    // Left on, the flag would make later logins in this process fetch a record XML as well.
    void TearDown() override { VodGlobaleConfig::sharedInstance()->vodTimeFlag = false; }

    // The base parameters: a login with every credential given, by number (access first).
    vodItem Base() const {
        // No vodId is set here, and that is what makes the login begin with accessVodInfo. The
        // last two arguments are customUserID 0 and downFlag 1.
        return vodItem::init(site.hostPort(), std::string("123"), std::string("alice"),
                             std::string("nick"), std::string("vod-pw"), std::string("login-pw"),
                             std::string("training"), false, std::string("tok"), 0, 1);
    }

    Outcome Run(const Login& c) {
        mx::Json routes = mx::Json::object();
        if (!c.access.empty())
            routes.set("/training/site/accessVodInfo", Reply(c.access));
        std::string login = c.login;
        const std::string xmlUrl = site.url("/rec/record.xml");
        // Each pass searches again from the start, so the loop ends only because the inserted URL
        // does not itself contain XMLURL.
        for (size_t p = login.find("XMLURL"); p != std::string::npos; p = login.find("XMLURL"))
            login.replace(p, 6, xmlUrl);
        // The three login routes give the same reply, so a login sent to the wrong one still
        // succeeds; a case that cares about the route must check the logged path.
        routes.set("/training/site/loginVodEnhanced", Reply(login));
        routes.set("/training/site/loginVod", Reply(login));
        routes.set("/webcast/site/loginVodEnhanced", Reply(login));
        mx::Json xml = mx::Json::object();
        xml.set("body", c.record);
        routes.set("/rec/record.xml", xml);
        site.setRoutes(routes);
        VodGlobaleConfig::sharedInstance()->vodTimeFlag = c.timeFlag;

        vodItem p = Base();
        bool isBox = false;
        if (c.params)
            c.params(p, isBox);
        Outcome o;
        // The item's fields are passed one by one, after the row has had its chance to change
        // them. Capture refers to the local o, which is why the loop has to run before this
        // function returns.
        VodItem::initVod(p.domain, p.number, p.loginName, p.nickName, p.vodPassword,
                         p.loginPassword, p.serverType, isBox, Capture(o), p.oldVersion, p.token,
                         p.customUserID, p.downFlag, p.vodId);
        mx::RunLoop::main().runUntil([&] { return o.calls > 0; }, 5000);
        // The loop turns for another 30 ms so that a second completion would be counted and fail
        // the check for exactly one.
        mx::RunLoop::main().runFor(30);
        EXPECT_EQ(1, o.calls);
        return o;
    }

    FakeSite site;
};

// The rows need the site's address, known once it is running. The checks run after this function
// has returned, so they capture the address by copy.
std::vector<Login> Table(const std::string& siteUrl) {
    // Setting a vodId skips the access request, so in these rows the login is r.at(0) and no
    // access route is needed.
    auto direct = [](vodItem& p, bool&) { p.vodId = "v7"; };
    return {
        {"after access: every value", kAccessOk, kLoginOk, nullptr,
         [siteUrl](const Outcome& o, const std::vector<mx::Json>& r) {
             EXPECT_EQ(1, o.result);
             EXPECT_EQ(siteUrl + "/rec/record.xml", o.url);
             EXPECT_EQ("v42", o.downloadId);  // from the access reply, not the login's
             EXPECT_EQ("S", o.subject);
             EXPECT_EQ(77, o.siteId);
             // The reply has this number as text; a conversion through double would give ...992.
             EXPECT_EQ(9007199254740993LL, o.userId);
             EXPECT_EQ("alice", o.loginName);
             EXPECT_EQ("http://alb.example", o.alb);
             EXPECT_EQ("t1", o.tid);
             EXPECT_EQ(2, o.sc);
             EXPECT_EQ(4294967297LL, o.hostId);
             ASSERT_TRUE(o.cdn);
             // The list arrives as JSON text, not as a parsed value, and must be parsable again.
             const mx::Json cdn = mx::Json::parse(*o.cdn);
             ASSERT_EQ(2u, cdn.size());
             EXPECT_EQ("https://c2.example/vod/", cdn.at(1).get("cdn").text());
             // The flag is off in this row, so no record XML is read and storage stays unset.
             EXPECT_FALSE(o.storage);
             ASSERT_EQ(2u, r.size());
             EXPECT_EQ("/training/site/accessVodInfo", r[0].get("path").text());
             auto a = Query(r[0]);
             EXPECT_EQ("123", a["number"]);
             auto l = Query(r[1]);
             EXPECT_EQ("v42", l["vodId"]);
             EXPECT_EQ("login-pw", l["loginPassword"]);
             EXPECT_EQ("vod-pw", l["password"]);
             EXPECT_EQ("nick", l["nickName"]);
             EXPECT_EQ("tok", l["k"]);
             EXPECT_EQ("136", l["device"]);
             EXPECT_EQ("true", l["download"]);
             // customUserID is 0 here; the next two rows mark the border: 1000000000 is left out,
             // 1000000001 is sent.
             EXPECT_EQ(0u, l.count("uid"));
             EXPECT_TRUE(r[1].get("tls").boolean().value_or(false));
         }},
        {"uid at 1000000000 is not sent", "", kLoginOk,
         [](vodItem& p, bool&) {
             p.vodId = "v7";
             p.customUserID = 1000000000;
         },
         [](const Outcome&, const std::vector<mx::Json>& r) {
             EXPECT_EQ(0u, Query(r.at(0)).count("uid"));
         }},
        {"uid at 1000000001 is, before download", "", kLoginOk,
         [](vodItem& p, bool&) {
             p.vodId = "v7";
             p.customUserID = 1000000001;
             p.downFlag = 0;
         },
         [](const Outcome&, const std::vector<mx::Json>& r) {
             const std::string q = r.at(0).get("query").text().value_or("");
             // Searching the raw query checks the order too: uid stands between device and
             // download. downFlag 0 appears as "false".
             EXPECT_NE(std::string::npos, q.find("&device=136&uid=1000000001&download=false"));
         }},
        {"oldVersion: loginVod without k, uid, download", "", kLoginOk,
         [](vodItem& p, bool&) {
             p.vodId = "v7";
             p.oldVersion = true;
             // Far above the border for uid, so its absence below comes from oldVersion alone.
             p.customUserID = 2000000000;
         },
         [](const Outcome& o, const std::vector<mx::Json>& r) {
             EXPECT_EQ(1, o.result);
             EXPECT_EQ("/training/site/loginVod", r.at(0).get("path").text());
             auto q = Query(r.at(0));
             EXPECT_EQ(0u, q.count("k") + q.count("uid") + q.count("download"));
             EXPECT_EQ("136", q["device"]);
         }},
        {"passwords by the access flags", R"({"result":1,"ipad":1,"pwdRequired":true})", kLoginOk,
         nullptr,
         [](const Outcome& o, const std::vector<mx::Json>& r) {
             EXPECT_EQ(1, o.result);
             auto q = Query(r.at(1));
             // The access reply lacks loginRequired, so the login password given in Base is held
             // back. Indexing the map yields "" for an absent name as well, so this line accepts
             // an empty or a missing parameter.
             EXPECT_EQ("", q["loginPassword"]);
             EXPECT_EQ("vod-pw", q["password"]);
             EXPECT_EQ("", q["vodId"]);  // the access reply had none
         }},
        {"direct form: both passwords, encoded, nickName empty", "", kLoginOk,
         [](vodItem& p, bool&) {
             // A blank, a slash and an ampersand would each change the query if they went in
             // unencoded.
             p.vodId = "v 7/&";
             p.loginPassword = "a&b=c";
             p.vodPassword = "x=y&z";
             p.nickName.reset();
             p.serverType = "training";
         },
         [](const Outcome& o, const std::vector<mx::Json>& r) {
             EXPECT_EQ(1, o.result);
             // The caller gets the id back as it was given; encoding applies to the request alone.
             EXPECT_EQ("v 7/&", o.downloadId);
             // Without an access reply the subject comes from vodSubject in the login reply.
             EXPECT_EQ("Direct", o.subject);
             // The reply does carry hostId and cdnList, but the direct form reports 0 and no list.
             EXPECT_EQ(0, o.hostId);
             EXPECT_FALSE(o.cdn);
             auto q = Query(r.at(0));
             EXPECT_EQ("a%26b%3Dc", q["loginPassword"]);
             EXPECT_EQ("x%3Dy%26z", q["password"]);
             // The blank must become %20, not a plus sign.
             EXPECT_EQ("v%207%2F%26", q["vodId"]);
             // An unset nickName still sends its name with an empty value, in its usual place
             // before k.
             EXPECT_NE(std::string::npos, r.at(0).get("query").text()->find("&nickName=&k=tok&"));
         }},
        {"ipad 0 is not for this device", R"({"result":1,"ipad":0})", kLoginOk, nullptr,
         [](const Outcome& o, const std::vector<mx::Json>& r) {
             // An access reply with ipad 0 ends the login with 18 unless isBox is set. The single
             // request shows that no password was sent to the login route, and siteId is delivered
             // as 0, not left at -1.
             EXPECT_EQ(18, o.result);
             EXPECT_FALSE(o.url);
             EXPECT_EQ(0, o.siteId);
             EXPECT_EQ(1u, r.size());
         }},
        {"ipad 0 for a box goes on", R"({"result":1,"ipad":0})", kLoginOk,
         [](vodItem&, bool& box) { box = true; },
         [](const Outcome& o, const std::vector<mx::Json>&) { EXPECT_EQ(1, o.result); }},
        {"access result 5", R"({"result":5,"ipad":1})", kLoginOk, nullptr,
         [](const Outcome& o, const std::vector<mx::Json>&) { EXPECT_EQ(5, o.result); }},
        {"login result \"1\" as text, sc by server type, svr kept", "",
         R"({"result":"1","connectSvr":"https://alb.example:443/x","xmlUrl":"XMLURL"})", direct,
         [](const Outcome& o, const std::vector<mx::Json>&) {
             // The text "1" counts as the number 1.
             EXPECT_EQ(1, o.result);
             // The reply has no sc, so the server type decides: 1 for training here, 0 for webcast
             // in the next row. An sc in the reply goes first.
             EXPECT_EQ(1, o.sc);
             EXPECT_EQ("https://alb.example:443/x", o.alb);
             EXPECT_EQ(0, o.userId);
         }},
        {"sc 0 for another server type, null values", "",
         R"({"result":1,"userId":null,"tid":null,"connectSvr":null})",
         [](vodItem& p, bool&) {
             p.vodId = "v7";
             p.serverType = "webcast";
         },
         [](const Outcome& o, const std::vector<mx::Json>& r) {
             EXPECT_EQ(1, o.result);
             EXPECT_EQ(0, o.sc);
             // A null connectSvr leaves just the prefix, while a null tid is reported as unset.
             EXPECT_EQ("http://", o.alb);
             EXPECT_FALSE(o.tid);
             EXPECT_EQ(0, o.userId);
             EXPECT_EQ("/webcast/site/loginVodEnhanced", r.at(0).get("path").text());
         }},
        {"sc 3 from the reply", R"({"result":1,"ipad":1,"sc":3})", R"({"result":1,"sc":3})",
         nullptr, [](const Outcome& o, const std::vector<mx::Json>&) { EXPECT_EQ(3, o.sc); }},
        {"login result 0 when missing", "", R"({"userId":1})", direct,
         [](const Outcome& o, const std::vector<mx::Json>&) { EXPECT_EQ(0, o.result); }},
        {"a body that is no JSON", "", "<html>oops</html>", direct,
         [](const Outcome& o, const std::vector<mx::Json>&) { EXPECT_EQ(14, o.result); }},
        {"an empty body", "", "", direct,
         [](const Outcome& o, const std::vector<mx::Json>&) { EXPECT_EQ(14, o.result); }},
        {"record XML attributes", "", kLoginOk, direct,
         [](const Outcome& o, const std::vector<mx::Json>& r) {
             EXPECT_EQ(1, o.result);
             EXPECT_EQ("4096", o.storage);
             EXPECT_EQ("t0", o.start);
             EXPECT_EQ("t1", o.end);
             // The record XML is asked for after the login reply, as the second request.
             EXPECT_EQ("/rec/record.xml", r.at(1).get("path").text());
         },
         true, R"(<root storage="4096" starttime="t0" endtime="t1"><a/></root>)"},
        {"record XML root lacking them", "", kLoginOk, direct,
         [](const Outcome& o, const std::vector<mx::Json>&) {
             EXPECT_EQ(1, o.result);
             // A missing attribute leaves its value unset, and the login still succeeds.
             EXPECT_FALSE(o.storage);
             EXPECT_EQ("x", o.start);
             EXPECT_FALSE(o.end);
         },
         true, R"(<root starttime="x"/>)"},
        {"record XML left open", "", kLoginOk, direct,
         [](const Outcome& o, const std::vector<mx::Json>&) {
             EXPECT_EQ(1, o.result);
             // The root is never closed, so the document is rejected as a whole: even the storage
             // attribute already seen is dropped. The login result stays 1.
             EXPECT_FALSE(o.storage);
             EXPECT_FALSE(o.start);
         },
         true, R"(<root storage="1">)"},
        {"absent record URL", "", R"({"result":1})", direct,
         [](const Outcome& o, const std::vector<mx::Json>& r) {
             // With the flag on, a reply without a record URL is a failure, and no second request
             // goes out. With the flag off such a reply succeeds, as in the test of the 500 status
             // below.
             EXPECT_EQ(14, o.result);
             EXPECT_EQ(1u, r.size());
         },
         true, ""},
    };
}

// Record URLs a login reply may hand over: only http and https reach the caller.
TEST_F(LoginTest, RecordUrlThatIsNotAWebAddressGives14) {
    const struct {
        const char* json;  // the reply's "xmlUrl" value
        bool accepted;
    } cases[] = {
        {R"("file:///etc/passwd")", false},
        {R"("http://127.0.0.1/rec\u0000../../etc/passwd")", false},
        {"42", false},
        {R"("ftp://127.0.0.1/record.xml")", false},
        {R"("http://user@127.0.0.1/record.xml")", false},
        {R"("http://127.0.0.1/a b")", false},
        {R"("/rec/record.xml")", false},
        {R"("https://c2.example/vod/record.xml")", true},
        {R"("HTTP://127.0.0.1:8080/rec/record.xml?x=1#y")", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The time flag is off, so the accepted addresses are handed over without being fetched.
        const Outcome o = Run(Login(
            "record URL", "", std::string(R"({"result":1,"xmlUrl":)") + c.json + "}",
            [](vodItem& p, bool&) { p.vodId = "v7"; }, nullptr));
        EXPECT_EQ(c.accepted ? 1 : 14, o.result);
        // A refused address is withheld from the caller, not just marked by the result.
        EXPECT_EQ(c.accepted, bool(o.url));
    }
}

TEST_F(LoginTest, TableAgainstTheFakeSite) {
    for (const Login& c : Table(site.url(""))) {
        SCOPED_TRACE(c.name);
        // The site's request log grows over all rows, so the count taken before a run marks where
        // its own requests begin.
        const size_t before = site.requests().size();
        Outcome o = Run(c);
        auto all = site.requests();
        c.check(o, std::vector<mx::Json>(all.begin() + static_cast<long>(before), all.end()));
    }
}

TEST_F(LoginTest, ServerTroubleAndRefusedHostsGive14) {
    mx::Json routes = mx::Json::object();
    routes.set("/training/site/loginVodEnhanced", Reply(R"({"result":1})", 500));
    site.setRoutes(routes);
    // A 500 with JSON is read like any reply.
    Outcome o;
    // This overload takes no number and has the vodId before the completion, so it goes straight
    // to the login route.
    VodItem::initVod(site.hostPort(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::string("training"), std::string("v1"), Capture(o), false, std::nullopt, 0,
                     0);
    mx::RunLoop::main().runUntil([&] { return o.calls > 0; }, 5000);
    EXPECT_EQ(1, o.result);

    // The reply is held for 5 s while the client gives up after 300 ms, so the login ends in 14 by
    // time-out.
    routes.set("/training/site/loginVodEnhanced", Reply(R"({"result":1})", 200, 5));
    site.setRoutes(routes);
    mx::HttpClient::shared().setTimeoutMs(300);
    Outcome t;
    VodItem::initVod(site.hostPort(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::string("training"), std::string("v1"), Capture(t), false, std::nullopt, 0,
                     0);
    mx::RunLoop::main().runUntil([&] { return t.calls > 0; }, 5000);
    EXPECT_EQ(14, t.result);
    // The client is shared, so the usual limit is put back for the logins that follow.
    mx::HttpClient::shared().setTimeoutMs(1500);

    FakeSite self("self");
    ASSERT_TRUE(self.running());
    Outcome s;
    VodItem::initVod(self.hostPort(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::string("training"), std::string("v1"), Capture(s), false, std::nullopt, 0,
                     0);
    mx::RunLoop::main().runUntil([&] { return s.calls > 0; }, 5000);
    EXPECT_EQ(14, s.result);
    // The certificate is rejected during the handshake, before the request with its passwords is
    // sent.
    EXPECT_TRUE(self.requests().empty());

    // Hosts that would send the passwords elsewhere, and server types that fold away.
    const size_t before = site.requests().size();
    const std::string hp = site.hostPort();
    // In a URL, "a.com@host" means the user a.com at host, "/x?" ends the host and turns the rest
    // into a query, and "#" turns it into a fragment. A line break could add a header line. As
    // path segments, "." and ".." are removed by normalising, which would change the route.
    const std::pair<std::string, std::string> refused[] = {
        {"a.com@" + hp, "training"},
        {hp + "/x?", "training"},
        {"h/x?", "training"},
        {hp + "\r\nX: y", "training"},
        {hp + "#", "training"},
        {"", "training"},
        {hp + ":", "training"},
        {hp, ""},
        {hp, "."},
        {hp, ".."},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.first + " | " + r.second);
        // Both ways in are tried: without a vodId the access request would come first, with one
        // the login, and each must refuse.
        for (bool direct : {false, true}) {
            Outcome f;
            VodItem::initVod(r.first, std::string("1"), std::nullopt, std::nullopt,
                             std::string("pw"), std::string("pw"), r.second, true, Capture(f),
                             false, std::nullopt, 0, 0,
                             direct ? OptText("v1") : OptText(std::nullopt));
            // The loop has not run since the call, so the completion came from inside initVod.
            // Callers must be ready for it before initVod returns.
            EXPECT_EQ(1, f.calls);  // at once
            EXPECT_EQ(14, f.result);
        }
    }
    EXPECT_EQ(before, site.requests().size());
    // A host name, an address with a port and an IPv6 address in brackets must pass the same test.
    // Building the access URL is enough to see it; nothing is sent.
    for (const char* ok : {"127.0.0.1:8443", "[::1]:443", "site.example", "a-b.example.com"})
        EXPECT_TRUE(
            vodItem::init(std::string(ok), {}, {}, {}, {}, std::string("t"), false, {}, 0, 0)
                .GetStringOfAccessVodInfo())
            << ok;
}

TEST_F(LoginTest, NoPasswordOrTokenInTheLog) {
    const std::string secrets[] = {"pw-LOGIN-7", "pw-VOD-7", "tok-SECRET-7"};
    std::string log = mxtest::Logged([&] {
        for (const Login& c : Table(site.url(""))) {
            // The row is copied and its parameters wrapped: the row's own changes are made first
            // and the marked secrets last, since one row sets passwords of its own.
            Login marked = c;
            auto inner = c.params;
            marked.params = [inner, &secrets](vodItem& p, bool& box) {
                if (inner)
                    inner(p, box);
                p.loginPassword = secrets[0];
                p.vodPassword = secrets[1];
                p.token = secrets[2];
            };
            // The row's check is not called, as it would compare against the passwords that were
            // just replaced.
            Run(marked);
        }
        mx::HttpClient::shared().setTimeoutMs(200);
        mx::Json routes = mx::Json::object();
        // One more login ends in a time-out, so the messages of a failed transfer are searched as
        // well.
        routes.set("/training/site/loginVodEnhanced", Reply("{}", 200, 2));
        site.setRoutes(routes);
        Outcome t;
        VodItem::initVod(site.hostPort(), std::nullopt, std::nullopt, secrets[1], secrets[0],
                         std::string("training"), std::string("v1"), Capture(t), false, secrets[2],
                         0, 0);
        mx::RunLoop::main().runUntil([&] { return t.calls > 0; }, 5000);
        mx::HttpClient::shared().setTimeoutMs(1500);
    });
    // Proves that the password was really sent; otherwise its absence from the log would say
    // little.
    EXPECT_NE(std::string::npos, site.logText().find(secrets[0]));
    for (const std::string& s : secrets) {
        // The last form drops three characters, giving "LOGIN-7", "VOD-7" and "-SECRET-7", so a
        // log that cuts or masks just the beginning is caught too.
        for (const std::string& form : {s, mx::percentEncode(s), s.substr(3)})
            EXPECT_EQ(std::string::npos, log.find(form)) << form;
    }
}

TEST(VodRequireNet, RepliesAndForms) {
    FakeSite site;
    ASSERT_TRUE(site.running());
    // This test does not use the fixture, so it has to set the CA file itself.
    mx::HttpClient::shared().setCaFile(apptest::CertDir() + "/ca.pem");
    mx::Json routes = mx::Json::object();
    routes.set("/json", Reply("42"));
    mx::Json text = mx::Json::object();
    text.set("body", std::string("{\"a\":\r\n\t1,\n\"b\":2}"));
    routes.set("/text", text);
    site.setRoutes(routes);
    VodRequireNet* net = VodRequireNet::shareNet();

    int scalar = 0;
    // The block type selects the overload: VodJsonBlock gets the parsed body, VodTextBlock the
    // body as text.
    net->requireUrl(OptText(site.url("/json")), VodJsonBlock([&](bool ok, const mx::Json& v) {
                        // A failure sets -1, which ends the wait at once and fails the comparison
                        // with 42.
                        scalar = ok ? *v.int32() : -1;
                    }));
    mx::RunLoop::main().runUntil([&] { return scalar != 0; }, 5000);
    EXPECT_EQ(42, scalar);  // top-level scalars are taken
    OptText body;
    net->requireUrl(OptText(site.url("/text")),
                    VodTextBlock([&](bool ok, const OptText& t) { body = ok ? t : OptText("x"); }));
    mx::RunLoop::main().runUntil([&] { return body.has_value(); }, 5000);
    // Line breaks and the tab come through unchanged in the text form.
    EXPECT_EQ("{\"a\":\r\n\t1,\n\"b\":2}", body);

    bool absent = false;
    net->requireUrl(OptText(),
                    VodTextBlock([&](bool ok, const OptText& t) { absent = !ok && !t; }));
    // An unset URL is reported before requireUrl returns, with ok false and no text; the loop is
    // not run in between.
    EXPECT_TRUE(absent);

    // The blocking form on a thread of the caller's, the result on the main loop.
    mx::Json got;
    bool done = false;
    std::thread worker([&] {
        net->startReruire(OptText(site.url("/text")), VodJsonBlock([&](bool ok, const mx::Json& v) {
                              got = v;
                              // done follows ok, so a failed request lets the wait run out. The
                              // block runs on the main loop, so got and done are written on the
                              // thread that reads them.
                              done = ok;
                          }));
    });
    mx::RunLoop::main().runUntil([&] { return done; }, 5000);
    // A std::thread that is still joinable when destroyed ends the process, so it is joined before
    // the test goes on.
    worker.join();
    EXPECT_EQ(2, got.get("b").int32());
    // The threaded text form escapes what may not stand in a URL.
    OptText spaced;
    net->requireUrlEx(OptText(site.url("/te xt")),
                      VodTextBlock([&](bool, const OptText& t) { spaced = t ? t : OptText(""); }));
    mx::RunLoop::main().runUntil([&] { return spaced.has_value(); }, 5000);
    // The site logs the path as it was received, so the escape is visible here.
    EXPECT_EQ("/te%20xt", site.requests().back().get("path").text());
}

// The cancel lasts for the rest of the process, so it runs in a child of its own.
void CancelStopsEveryCompletion() {
    // The exit code is the result: 0 when no completion came, 1 when one did, 2 when the site did
    // not start.
    FakeSite site;
    if (!site.running())
        _exit(2);
    mx::HttpClient::shared().setCaFile(apptest::CertDir() + "/ca.pem");
    mx::Json routes = mx::Json::object();
    // Held for 0.3 s so that the request is still open at requestCancel; the 600 ms at the end are
    // long enough for its reply to have come.
    routes.set("/slow", Reply("[1]", 200, 0.3));
    routes.set("/json", Reply("42"));
    site.setRoutes(routes);
    VodRequireNet* net = VodRequireNet::shareNet();
    int delivered = 0;
    const VodJsonBlock json([&](bool, const mx::Json&) { ++delivered; });
    const VodTextBlock text([&](bool, const OptText&) { ++delivered; });
    net->requireUrl(OptText(site.url("/slow")), json);  // running when the cancel comes
    net->requestCancel();
    net->requireUrl(OptText(site.url("/json")), json);
    net->requireUrl(OptText(site.url("/json")), text);
    net->requireUrl(OptText(), text);  // would fail at once
    net->requireUrlEx(OptText(site.url("/json")), text);
    // The blocking form must also return after the cancel, or the join would hang.
    std::thread worker([&] { net->startReruire(OptText(site.url("/json")), json); });
    worker.join();
    mx::RunLoop::main().runFor(600);
    // _exit leaves without running destructors or exit handlers, so nothing from the test run is
    // torn down in the child.
    _exit(delivered == 0 ? 0 : 1);
}

TEST(VodRequireNet, RequestCancelIsPermanent) {
    // In this style the child starts the test binary afresh and runs just this test, instead of
    // going on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CancelStopsEveryCompletion(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// Play needs a sink, but the test looks at the site's requests and the log, so the callbacks do
// nothing and the audio queue is reported as empty.
struct NoSink : IOfflinePlayerSink {
    void OnInit(int, bool, unsigned, const CDocumentPageInfo*, int, bool) override {}
    void OnAudio(unsigned, const unsigned char*, unsigned, unsigned short) override {}
    void OnVideo(unsigned, const unsigned char*, unsigned) override {}
    void OnVideoParam(unsigned, unsigned, unsigned, bool) override {}
    void OnPage(unsigned, const unsigned char*, unsigned, unsigned, unsigned) override {}
    void OnPage(unsigned, const unsigned char*, unsigned, unsigned, unsigned,
                const std::string&) override {}
    void OnAnimation(unsigned) override {}
    void OnAnnotaion(unsigned, const char*) override {}
    void OnChat(const char*) override {}
    void OnSeek(unsigned) override {}
    void OnBuffer(bool) override {}
    void OnStop() override {}
    void OnDocIndex(const CDocumentPageInfo*, int) override {}
    int OnGetAudioQueueLen() override { return 0; }
};

// The CDN list as the login writes it back is what the engine's online start reads: the index
// is asked at the base that matches the record URL first, then at the other one, in plain HTTP.
TEST_F(LoginTest, CdnListReachesTheEnginesOnlineStart) {
    // The two bases differ in scheme: /c1/ is https, /c2/ plain http. The record URL below lies
    // under /c2/, which is second in the list, so asking it first shows that the match decides and
    // not the order.
    const std::string c1 = site.url("/c1/"), c2 = site.url("/c2/", false);
    const std::string reply = R"({"result":1,"xmlUrl":")" + site.url("/c2/vod/record.xml") +
                              R"(","cdnList":[{"cdn":")" + c1 + R"("},{"cdn":")" + c2 + R"("}]})";
    Login c("cdn", R"({"result":1,"ipad":1})", reply, nullptr, nullptr);
    Outcome o = Run(c);
    ASSERT_EQ(1, o.result);
    ASSERT_TRUE(o.cdn);
    EXPECT_NE(std::string::npos, o.cdn->find('\n'));  // pretty-printed
    // Counted after the login, so the entries from here on are the player's.
    const size_t before = site.requests().size();

    VodEvnManage::shareManage()->setVodEvn(downItem());
    const std::string cache = apptest::HomeDir() + "/cdncache";
    IOfflinePlayer* player = CreateOnlinePlayer(0, 0, "", "", cache, "");
    ASSERT_NE(nullptr, player);
    // The player reports to this local object, so it is stopped and destroyed before the function
    // ends.
    NoSink sink;
    const std::string log = mxtest::Logged([&] {
        player->Play(*o.url, &sink, 1, "", "", 0, 0, *o.cdn);
        // The main loop keeps turning until both bases have been asked, for at most 3 s.
        mx::RunLoop::main().runUntil([&] { return site.requests().size() >= before + 2; }, 3000);
    });
    player->Stop();
    DestroyOfflinePlayer();
    // The index request still in flight is deleted later on its network thread.
    mx::RunLoop::main().runFor(300);
    VodEvnManage::shareManage()->clearEnv();
    EXPECT_EQ(std::string::npos, log.find("ParseCdnList error"));
    auto all = site.requests();
    // Stops the test here if a request is missing, since the lines below index the list.
    ASSERT_GE(all.size(), before + 2);
    EXPECT_EQ("/c2/vod/record.xml", all[before].get("path").text());
    // The part after the base, vod/record.xml, is kept when the other base is tried.
    EXPECT_EQ("/c1/vod/record.xml", all[before + 1].get("path").text());
    // The record URL is https, yet the request is plain: it went to the address of the list entry.
    EXPECT_EQ(false, all[before].get("tls").boolean());
}

}  // namespace
