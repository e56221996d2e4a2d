/*
 * Feeds challenge strings to the Basic and Digest authenticators and compares the credentials they
 * return, without a network. A fake channel supplies the request method and target that a digest
 * covers. A fixed client nonce makes digest results repeatable, and one check computes the
 * expected hash independently with python3. An empty string is how an authenticator refuses a
 * challenge or has nothing more to send.
 */
#include <gtest/gtest.h>

#include "base/buffer/refctl.h"
#include "net/http/authenticator.h"
#include "support/fixtures.h"

namespace {
// Stands in for the request being authenticated. Tests change the two fields before
// GenerateCredentials, which takes the method and target from here.
struct CChannel : IHttpAuthChannel {
    std::string method = "GET", target = "/dir/index.html";
    RvResult GetRequestMethod(std::string& m) override {
        m = method;
        return RV_OK;
    }
    RvResult GetRequestTarget(std::string& t) override {
        t = target;
        return RV_OK;
    }
};

// Offers two qop values, of which the client is expected to pick auth. The nonce and opaque are
// repeated in the expected strings below and must change together with them.
const char kMufasaChallenge[] =
    "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

// Returns the value of one directive, or an empty string if it is absent. The first place where
// name= occurs counts, even inside a longer name, as nonce= does in cnonce=. Escapes are not
// undone, so the escaping checks search the raw text instead.
std::string Directive(const std::string& v, const std::string& name) {
    size_t p = v.find(name + "=");
    if (p == std::string::npos)
        return "";
    p += name.size() + 1;
    bool quoted = v[p] == '"';
    if (quoted)
        ++p;
    // A quoted value ends at the next quote, a bare one at the next comma. In "nc=00000001,
    // cnonce=..." this gives 00000001; a bare value at the end of the text runs to its end.
    size_t e = v.find(quoted ? "\"" : ",", p);
    return v.substr(p, e == std::string::npos ? std::string::npos : e - p);
}
}  // namespace

TEST(HttpAuth, SchemesAndSteps) {
    // The scheme name is matched without regard to case, and reported in its usual spelling.
    CSmartPointer<IAuthenticator> basic(IAuthenticator::GetAuthenticatorFromScheme("basic"));
    ASSERT_TRUE(basic.Get());
    EXPECT_STREQ(basic->GetAuthenticateScheme(), "Basic");
    EXPECT_TRUE(basic->AreCredentialsReusable());
    EXPECT_EQ(IAuthenticator::GetAuthenticatorFromScheme("NTLM"), nullptr);
    EXPECT_EQ(IAuthenticator::GetSchemeFromChallenge("Basic realm=\"corp\""), "Basic");
    CChannel ch;
    EXPECT_EQ(basic->GenerateCredentials(&ch, "Basic realm=\"corp\"", "alice", "s3cret"),
              "Basic YWxpY2U6czNjcmV0");
    EXPECT_TRUE(basic->HaveAuthenticateComplete());
    // Basic has a single step. Once complete, the same object gives nothing for a repeated
    // challenge, which is why the cases below make a new one each time.
    EXPECT_EQ(basic->GenerateCredentials(&ch, "Basic realm=\"corp\"", "alice", "s3cret"), "");
    // A null password counts as an empty one: both encode "alice:" to YWxpY2U6. An empty user name
    // or a challenge for another scheme is refused.
    struct Case {
        const char *challenge, *user, *password, *value;
    } cases[] = {
        {"Basic realm=x", "alice", "", "Basic YWxpY2U6"},
        {"Basic realm=x", "alice", nullptr, "Basic YWxpY2U6"},
        {"Basic realm=x", "", "pw", ""},
        {"Digest realm=x", "alice", "pw", ""},
    };
    for (const Case& c : cases) {
        CBasicAuth a;
        EXPECT_EQ(a.GenerateCredentials(&ch, c.challenge, c.user, c.password), c.value)
            << c.challenge;
    }
    uint8_t bin[16];
    for (int i = 0; i < 16; ++i) bin[i] = static_cast<uint8_t>(i);
    // Two digits for each of 16 bytes plus the terminator make 33.
    char hex[33];
    CvtHex(bin, hex);
    EXPECT_STREQ(hex, "000102030405060708090a0b0c0d0e0f");
}

TEST(HttpAuth, DigestGivesThePublishedResponse) {
    CChannel ch;
    CDigestAuth d;
    // Must come before GenerateCredentials, since the response hash covers the client nonce.
    d.SetClientNonce("0a4f113b");
    std::string v = d.GenerateCredentials(&ch, kMufasaChallenge, "Mufasa", "Circle Of Life");
    // The whole header is compared, so the order and quoting of directives are fixed too: qop and
    // nc stand without quotes.
    EXPECT_EQ(
        v,
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "uri=\"/dir/index.html\", response=\"6629fae49393a05397450978507c4ef1\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, cnonce=\"0a4f113b\"");
}

TEST(HttpAuth, DigestDetails) {
    CChannel ch;
    {  // random client nonces differ and are 16 hex digits
        CDigestAuth a, b;
        std::string va = a.GenerateCredentials(&ch, kMufasaChallenge, "u", "p");
        std::string vb = b.GenerateCredentials(&ch, kMufasaChallenge, "u", "p");
        EXPECT_EQ(Directive(va, "cnonce").size(), 16u);
        EXPECT_NE(Directive(va, "cnonce"), Directive(vb, "cnonce"));
    }
    {  // the URI is the target as sent, to a proxy or for CONNECT
        CChannel proxy;
        proxy.target = "http://h:8080/a?b";
        CDigestAuth a;
        EXPECT_EQ(Directive(a.GenerateCredentials(&proxy, kMufasaChallenge, "u", "p"), "uri"),
                  "http://h:8080/a?b");
        proxy.method = "CONNECT";
        proxy.target = "h:443";
        // A fresh object, so that no state from the previous challenge affects the result.
        CDigestAuth c;
        EXPECT_EQ(Directive(c.GenerateCredentials(&proxy, kMufasaChallenge, "u", "p"), "uri"),
                  "h:443");
    }
    {  // MD5-sess: HA1 = MD5(hex MD5(user:realm:pw) ":" nonce ":" cnonce); no qop without auth
        CDigestAuth a;
        a.SetClientNonce("0a4f113b");
        std::string v = a.GenerateCredentials(
            &ch,
            "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "algorithm=MD5-sess",
            "Mufasa", "Circle Of Life");
        EXPECT_NE(v.find("algorithm=MD5-sess"), std::string::npos);
        EXPECT_EQ(v.find("qop="), std::string::npos);
        // The challenge has no qop, so the outer hash is MD5(HA1:nonce:HA2) without nc or cnonce;
        // the client nonce enters through HA1 alone. The script's user, nonce and target must
        // match the call above.
        const std::string oracle = mxtest::ShellOutput(
            "python3 -c 'import hashlib\n"
            "h=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
            "n=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"\n"
            "a1=h(h(\"Mufasa:testrealm@host.com:Circle Of Life\")+\":\"+n+\":0a4f113b\")\n"
            "print(h(a1+\":\"+n+\":\"+h(\"GET:/dir/index.html\")), end=\"\")'");
        // If python3 fails, its output is not 32 hex digits, and the test stops here and not at a
        // misleading mismatch.
        ASSERT_EQ(oracle.size(), 32u);
        EXPECT_EQ(Directive(v, "response"), oracle);
    }
    {  // quoted values are escaped; line breaks refuse
        CDigestAuth a;
        std::string v =
            a.GenerateCredentials(&ch, "Digest realm=\"a\\\"b\", nonce=n", "us\"er", "p");
        // The quote must leave with exactly one backslash before it; a bare quote would end the
        // value early.
        EXPECT_NE(v.find("username=\"us\\\"er\""), std::string::npos) << v;
        EXPECT_NE(v.find("realm=\"a\\\"b\""), std::string::npos) << v;
        CDigestAuth b;
        // A line break in the user name would end the header line and start another one.
        EXPECT_EQ(b.GenerateCredentials(&ch, "Digest realm=\"a\", nonce=n", "us\r\ner", "p"), "");
    }
    // An unsupported algorithm, an unclosed quote and a parameter without a value are refused,
    // while a bare "Digest" with no parameters still gets an answer.
    struct Case {
        const char* challenge;
        bool empty;
    } cases[] = {
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", true},
        {"Digest realm=\"r\", nonce=\"unterminated", true},
        {"Digest realm", true},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"", false},
        {"Digest", false},
    };
    for (const Case& c : cases) {
        CDigestAuth a;
        EXPECT_EQ(a.GenerateCredentials(&ch, c.challenge, "u", "p").empty(), c.empty)
            << c.challenge;
    }
    CDigestAuth qop;
    std::string v = qop.GenerateCredentials(
        &ch, "Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"", "u", "p");
    EXPECT_EQ(Directive(v, "qop"), "auth");
    // The nonce count starts at 1 and is written with eight digits.
    EXPECT_EQ(Directive(v, "nc"), "00000001");
}
