// Basic and Digest credentials computed from a server's or a proxy's challenge.
// An authenticator belongs to one HTTP client and is used on that client's thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/buffer/refctl.h"
#include "base/rvresult.h"
#include "base/thread/threadctl.h"

// What an authenticator asks of the request it signs. The HTTP client implements it.
class IHttpAuthChannel {
public:
    virtual RvResult GetRequestMethod(std::string& method) = 0;
    // The request target exactly as sent: a path, an absolute URL to a proxy, or
    // host:port for CONNECT.
    virtual RvResult GetRequestTarget(std::string& target) = 0;

protected:
    virtual ~IHttpAuthChannel() = default;
};

class IAuthenticator : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // A new authenticator for "Basic" or "Digest" (any case), null for other schemes.
    static IAuthenticator* GetAuthenticatorFromScheme(const std::string& scheme);
    // The text up to the first blank, or the whole text.
    static std::string GetSchemeFromChallenge(const std::string& challenge);

    // The header value, or an empty text when no credentials can be made.
    virtual std::string GenerateCredentials(IHttpAuthChannel* channel, const char* challenge,
                                            const char* user, const char* password) = 0;
    virtual bool AreCredentialsReusable() = 0;
    virtual bool HaveAuthenticateComplete() = 0;
    virtual bool AllowFirstTryWithoutUserName() = 0;
    virtual const char* GetAuthenticateScheme() = 0;
    virtual uint32_t GetAuthStep() = 0;
};

class CAuthSteps : public IAuthenticator {
public:
    explicit CAuthSteps(uint32_t steps) : m_remaining(steps), m_total(steps) {}
    CAuthSteps(const CAuthSteps&) = delete;
    CAuthSteps& operator=(const CAuthSteps&) = delete;

    std::string GenerateCredentials(IHttpAuthChannel* channel, const char* challenge,
                                    const char* user, const char* password) override;
    bool HaveAuthenticateComplete() override { return m_remaining == 0; }
    uint32_t GetAuthStep() override { return m_total - m_remaining; }

protected:
    virtual std::string do_GenerateCredentials(IHttpAuthChannel* channel, const char* challenge,
                                               const char* user, const char* password) = 0;

private:
    uint32_t m_remaining;
    uint32_t m_total;
};

class CBasicAuth : public CAuthSteps {
public:
    static const char* const s_basicAuth;
    CBasicAuth() : CAuthSteps(1) {}
    bool AreCredentialsReusable() override { return true; }
    bool AllowFirstTryWithoutUserName() override { return false; }
    const char* GetAuthenticateScheme() override { return s_basicAuth; }

protected:
    std::string do_GenerateCredentials(IHttpAuthChannel* channel, const char* challenge,
                                       const char* user, const char* password) override;
};

class CDigestAuth : public CAuthSteps {
public:
    static const char* const s_digestAuth;
    CDigestAuth() : CAuthSteps(1) {}
    bool AreCredentialsReusable() override { return false; }
    bool AllowFirstTryWithoutUserName() override { return false; }
    const char* GetAuthenticateScheme() override { return s_digestAuth; }

    enum { ALGO_MD5 = 1, ALGO_MD5_SESS = 2 };
    enum { QOP_AUTH = 1, QOP_AUTH_INT = 2 };
    // Directives of a Digest challenge; quoted values are unescaped. False when malformed.
    static bool ParseChallenge(const char* challenge, std::string& realm, std::string& nonce,
                               std::string& opaque, uint16_t& algorithm, bool& algorithmNamed,
                               uint16_t& qop);
    // For tests: the client nonce of the next response instead of a random one.
    void SetClientNonce(const std::string& cnonce) { m_fixedCnonce = cnonce; }

protected:
    std::string do_GenerateCredentials(IHttpAuthChannel* channel, const char* challenge,
                                       const char* user, const char* password) override;

private:
    uint32_t m_nonceCount = 0;
    std::string m_fixedCnonce;
};

// The 32 lowercase hexadecimal digits of 16 bytes, and a terminating zero.
void CvtHex(const uint8_t bin[16], char hex[33]);
