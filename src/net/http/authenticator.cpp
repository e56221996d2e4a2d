/*
 * Turns an authentication challenge into the value of the header that answers it. The scheme name
 * picks the authenticator, whose GenerateCredentials counts the step and leaves the work to
 * do_GenerateCredentials of the scheme. Basic encodes the name and password; Digest parses the
 * challenge, asks the channel for the method and target, and hashes them with the password. An
 * empty string stands for every refusal, so callers must test for it before sending a header.
 */
#include "net/http/authenticator.h"

#include <strings.h>
#include <sys/random.h>

#include <cstring>

#include "base/log/log.h"
#include "base/util/util.h"
#include "net/http/httputil.h"

const char* const CBasicAuth::s_basicAuth = "Basic";
const char* const CDigestAuth::s_digestAuth = "Digest";

// The whole text has to equal the scheme name, so a full challenge goes through
// GetSchemeFromChallenge first: "Digest realm=x" is cut to "Digest".
IAuthenticator* IAuthenticator::GetAuthenticatorFromScheme(const std::string& scheme) {
    if (!strcasecmp(scheme.c_str(), CBasicAuth::s_basicAuth)) {
        MX_INFO_TRACE("IAuthenticator::GetAuthenticatorFromScheme, Basic");
        return new CBasicAuth();
    }
    if (!strcasecmp(scheme.c_str(), CDigestAuth::s_digestAuth)) {
        MX_INFO_TRACE("IAuthenticator::GetAuthenticatorFromScheme, Digest");
        return new CDigestAuth();
    }
    return nullptr;
}

std::string IAuthenticator::GetSchemeFromChallenge(const std::string& challenge) {
    size_t sp = challenge.find(' ');
    return sp == std::string::npos ? challenge : challenge.substr(0, sp);
}

std::string CAuthSteps::GenerateCredentials(IHttpAuthChannel* channel, const char* challenge,
                                            const char* user, const char* password) {
    // This check also keeps the unsigned m_remaining from wrapping below zero.
    if (HaveAuthenticateComplete()) {
        MX_ASSERT(!HaveAuthenticateComplete());
        return std::string();
    }
    std::string value = do_GenerateCredentials(channel, challenge, user, password);
    // The step is spent even when the value is empty, so an authenticator with one step is
    // complete after its first call, whatever the result.
    --m_remaining;
    return value;
}

// The high half of a byte comes first: 0xa7 becomes "a7". The caller provides all 33 characters,
// the last for the terminating zero.
void CvtHex(const uint8_t bin[16], char hex[33]) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = kDigits[bin[i] >> 4];
        hex[2 * i + 1] = kDigits[bin[i] & 0xf];
    }
    hex[32] = '\0';
}

std::string CBasicAuth::do_GenerateCredentials(IHttpAuthChannel* aChannel, const char* aChallenge,
                                               const char* user, const char* password) {
    if (!(aChannel && aChallenge)) {
        MX_ASSERT(aChannel && aChallenge);
        return std::string();
    }
    MX_INFO_TRACE("CBasicAuth::do_GenerateCredentials,Username=" << (user ? user : ""));
    // Just the first five characters are compared, because the challenge goes on with its
    // directives. Without a user name there is nothing to send; a missing password counts as
    // empty.
    if (!user || !*user || strncasecmp(aChallenge, s_basicAuth, 5) != 0)
        return std::string();
    // User "a" with password "b" gives "a:b", and the result is "Basic YTpi".
    std::string plain = std::string(user) + ":" + (password ? password : "");
    std::string encoded;
    CUtilAPI::Base64Encoder(reinterpret_cast<const uint8_t*>(plain.data()),
                            static_cast<uint32_t>(plain.size()), encoded);
    return std::string(s_basicAuth) + " " + encoded;
}

namespace {
bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string HexMd5Of(const std::string& s) {
    uint8_t d[16];
    CUtilAPI::MD5(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()), d);
    char hex[33];
    CvtHex(d, hex);
    return hex;
}

// A quoted-string with '"' and '\' escaped, so a value cannot end the quotes early.
std::string Quote(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

// Draws 16 bytes and turns the low four bits of each into one hexadecimal digit, which makes 16
// characters that need no escaping inside quotes.
std::string RandomClientNonce() {
    static const char kDigits[] = "0123456789abcdef";
    uint8_t bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    std::string cnonce;
    for (uint8_t b : bytes) cnonce += kDigits[b & 0xf];
    return cnonce;
}
}  // namespace

// Walks the text once, reading name and value pairs split by blanks or commas. The outputs for
// realm, nonce and opaque are appended to, so they must come in empty, and a repeated directive
// extends the earlier value. A repeated algorithm replaces the one before. Names are compared
// without case, and unknown ones are skipped.
bool CDigestAuth::ParseChallenge(const char* challenge, std::string& realm, std::string& nonce,
                                 std::string& opaque, uint16_t& algorithm, bool& algorithmNamed,
                                 uint16_t& qop) {
    algorithm = ALGO_MD5;
    algorithmNamed = false;
    qop = 0;
    const char* p = strchr(challenge, ' ');
    // A scheme name alone is well formed and leaves the defaults set above.
    if (!p)
        return true;
    ++p;
    for (;;) {
        while (*p && (IsWhite(*p) || *p == ',')) ++p;
        if (!*p)
            return true;
        const char* name = p;
        while (*p && !IsWhite(*p) && *p != '=') ++p;
        size_t nameLen = static_cast<size_t>(p - name);
        if (!*p)
            return false;
        while (*p && (IsWhite(*p) || *p == '=')) ++p;
        if (!*p)
            return false;
        std::string value;
        if (*p == '"') {
            ++p;
            while (*p && *p != '"') {
                // A backslash is dropped and the character after it taken as it is, so an escaped
                // quote does not end the value.
                if (*p == '\\' && p[1])
                    ++p;
                value += *p++;
            }
            if (*p != '"')
                return false;
            ++p;
        } else {
            const char* v = p;
            while (*p && !IsWhite(*p) && *p != ',') ++p;
            value.assign(v, static_cast<size_t>(p - v));
        }
        auto is = [&](const char* n) {
            // The length is compared too, so that "no" does not match "nonce".
            return nameLen == strlen(n) && !strncasecmp(name, n, nameLen);
        };
        if (is("realm")) {
            realm += value;
        } else if (is("nonce")) {
            nonce += value;
        } else if (is("opaque")) {
            opaque += value;
        } else if (is("algorithm")) {
            algorithmNamed = true;
            if (!strcasecmp(value.c_str(), "MD5")) {
                algorithm = ALGO_MD5;
            } else if (!strcasecmp(value.c_str(), "MD5-sess")) {
                algorithm = ALGO_MD5_SESS;
            } else {
                // An algorithm not known here is no parse error; zero lets the caller refuse it
                // with a message of its own.
                algorithm = 0;
            }
        } else if (is("qop")) {
            // The value is itself a list: "auth,auth-int" sets both bits.
            size_t i = 0;
            while (i < value.size()) {
                while (i < value.size() && (IsWhite(value[i]) || value[i] == ',')) ++i;
                size_t s = i;
                while (i < value.size() && !IsWhite(value[i]) && value[i] != ',') ++i;
                std::string one = value.substr(s, i - s);
                if (!strcasecmp(one.c_str(), "auth"))
                    qop |= QOP_AUTH;
                if (!strcasecmp(one.c_str(), "auth-int"))
                    qop |= QOP_AUTH_INT;
            }
        }
    }
}

std::string CDigestAuth::do_GenerateCredentials(IHttpAuthChannel* aChannel, const char* aChallenge,
                                                const char* user, const char* password) {
    if (!(aChannel && aChallenge)) {
        MX_ASSERT(aChannel && aChallenge);
        return std::string();
    }
    MX_INFO_TRACE("CDigestAuth::do_GenerateCredentials, Username=" << (user ? user : ""));
    if (!user || !*user || strncasecmp(aChallenge, s_digestAuth, 6) != 0)
        return std::string();
    // Both go into the hash and must match what is sent, since the server computes the same hash
    // from the request it receives.
    std::string method, uri;
    if (RV_FAILED(aChannel->GetRequestMethod(method)) ||
        RV_FAILED(aChannel->GetRequestTarget(uri))) {
        return std::string();
    }
    std::string realm, nonce, opaque;
    uint16_t algorithm = 0, qop = 0;
    bool algorithmNamed = false;
    if (!ParseChallenge(aChallenge, realm, nonce, opaque, algorithm, algorithmNamed, qop)) {
        MX_ERROR_TRACE("CDigestAuth::::do_GenerateCredentials, ParseChallenge() failed!");
        return std::string();
    }
    const bool useAuth = (qop & QOP_AUTH) != 0;
    if (algorithm != ALGO_MD5 && algorithm != ALGO_MD5_SESS) {
        MX_ERROR_TRACE(
            "CDigestAuth::::do_GenerateCredentials, unsupported algorithm requested by Digest "
            "authentication");
        return std::string();
    }
    const std::string pass = password ? password : "";
    // Line breaks would let a value start header lines of its own.
    for (const std::string* s : {&method, &uri, &realm, &nonce, &opaque}) {
        if (mxhttp::HasLineBreakOrNul(*s))
            return std::string();
    }
    if (mxhttp::HasLineBreakOrNul(user, strlen(user)))
        return std::string();

    // The count is sent as eight hexadecimal digits, so the first response carries 00000001.
    ++m_nonceCount;
    char nc[9];
    snprintf(nc, sizeof nc, "%08x", m_nonceCount);
    std::string cnonce = m_fixedCnonce.empty() ? RandomClientNonce() : m_fixedCnonce;
    // A nonce set by SetClientNonce serves one response; the next draws a random one.
    m_fixedCnonce.clear();

    // The hash takes the plain values, while the header below carries them escaped by Quote. The
    // receiver undoes the escapes before hashing, so hashing the quoted form would not match.
    std::string ha1 = HexMd5Of(std::string(user) + ":" + realm + ":" + pass);
    if (algorithm == ALGO_MD5_SESS)
        ha1 = HexMd5Of(ha1 + ":" + nonce + ":" + cnonce);
    std::string ha2 = HexMd5Of(method + ":" + uri);
    // With auth the hashed text is ha1:nonce:nc:cnonce:auth:ha2, without it just ha1:nonce:ha2.
    // The header has to name qop, nc and cnonce in the first case, as the server needs them to
    // repeat the hash.
    std::string r = ha1 + ":" + nonce + ":";
    if (useAuth)
        r += std::string(nc) + ":" + cnonce + ":auth:";
    std::string response = HexMd5Of(r + ha2);

    std::string v = std::string(s_digestAuth) + " username=" + Quote(user) +
                    ", realm=" + Quote(realm) + ", nonce=" + Quote(nonce) + ", uri=" + Quote(uri);
    // Named just when the challenge named it; otherwise the server's default, MD5, is what was
    // used.
    if (algorithmNamed)
        v += std::string(", algorithm=") + (algorithm == ALGO_MD5 ? "MD5" : "MD5-sess");
    v += ", response=" + Quote(response);
    // Goes back unchanged, as the server expects its own value returned.
    if (!opaque.empty())
        v += ", opaque=" + Quote(opaque);
    if (useAuth)
        v += std::string(", qop=auth, nc=") + nc + ", cnonce=" + Quote(cnonce);
    return v;
}
