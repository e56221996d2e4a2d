// Proxy records, the sources that name proxies and the process-wide proxy manager.
// The manager and the records are shared by every thread and lock themselves.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/export.h"
#include "base/rvresult.h"
#include "base/thread/threadctl.h"
#include "net/proxy/proxyquery.h"
#include "net/socket/observer.h"

// One proxy, shared by every client that goes through it (one record per host and port).
// Safe from any thread: the credentials are read and written under the record's own lock.
class CHttpProxyInfo : public CReferenceControlT<CMutexWrapper> {
public:
    enum PROXY_TYPE { HTTP_PROXY = 1, HTTPS_PROXY = 2, SOCK4_PROXY = 3, SOCK5_PROXY = 4 };

    CHttpProxyInfo() = default;
    CHttpProxyInfo(const CHttpProxyInfo&) = delete;
    CHttpProxyInfo& operator=(const CHttpProxyInfo&) = delete;

    // "host[:port]": RV_ERROR_INVALID_ARG for an empty host; a port of 0 takes the type's default.
    RvResult Initialize(const std::string& text, PROXY_TYPE type);
    RvResult Initialize(const std::string& host, uint16_t port, PROXY_TYPE type);
    // Same object, or the same host text (case-sensitive) and port.
    bool Equal(const CHttpProxyInfo& other) const;
    // "http://", "https://" or "socks://", the host, and ":port" unless it is the default.
    std::string GetAsciiSpec() const;

    // Host, port and type are set before the record is shared and never change after.
    const std::string& GetHost() const { return m_host; }
    uint16_t GetPort() const { return m_port; }
    PROXY_TYPE GetProxyType() const { return m_type; }

    std::string GetUserName() const;
    std::string GetPassword() const;
    void GetCredentials(std::string& user, std::string& password) const;
    void SetCredentials(const std::string& user, const std::string& password);
    // The scheme whose credentials may be sent again without a challenge ("Basic").
    std::string GetScheme() const;
    void SetScheme(const std::string& scheme);

private:
    mutable CMutexWrapper m_credLock;
    // guarded by m_credLock
    std::string m_user;
    std::string m_password;
    std::string m_scheme;
    // written by Initialize only
    std::string m_host;
    uint16_t m_port = 0;
    PROXY_TYPE m_type = HTTP_PROXY;
};

// A source of proxies.
class IGetProxyInfo : public IReferenceControl {
public:
    enum { PROXY_FOUND = 0, PROXY_NONE = 1, PROXY_PENDING = 2 };
    virtual RvResult StartUp(const std::string& config) = 0;
    // Non-zero when the source can offer proxies again.
    virtual int Reset(const std::string& host, uint16_t port) = 0;
    // PROXY_FOUND with a record (one reference for the caller), PROXY_NONE, PROXY_PENDING.
    virtual int GetNextProxyInfo(const std::string& host, uint16_t port, CHttpProxyInfo*& out) = 0;
};

// The proxies the application set as texts (an HTTP one and an HTTPS one).
class CGetProxyInfoFromUpperLayer : public IGetProxyInfo {
public:
    static CGetProxyInfoFromUpperLayer* Instance();

    uint32_t AddReference() override { return 1; }
    uint32_t ReleaseReference() override { return 1; }
    RvResult StartUp(const std::string&) override { return RV_OK; }
    int Reset(const std::string& host, uint16_t port) override;
    int GetNextProxyInfo(const std::string& host, uint16_t port, CHttpProxyInfo*& out) override;

    // Called by the application; the manager's lock guards the texts and the cursor.
    void SetServerHttp(const std::string& text);
    void SetServerHttps(const std::string& text);

private:
    std::string m_texts[2];
    CHttpProxyInfo::PROXY_TYPE m_types[2] = {CHttpProxyInfo::HTTP_PROXY,
                                             CHttpProxyInfo::HTTPS_PROXY};
    uint32_t m_cursor = 0;
};

// A source of credentials.
class IGetAuthInfo {
public:
    enum {
        AUTH_ENTERED = 1,
        AUTH_NONE = 2,
        AUTH_INTERRUPTED = 3,
        AUTH_FAILED = 4,
        AUTH_PENDING = 5
    };
    virtual int GetAuthInfoBlocked(const std::string& request, int mode, std::string& user,
                                   std::string& password, IObserver* observer) = 0;
    virtual void InterruptGetAuthInfoBlocked(IObserver* observer) = 0;
    virtual ~IGetAuthInfo() = default;
};

// Credentials asked of the application on its main thread. A network thread that asks waits,
// at most kDefaultWaitMs, for the answer; the main thread never waits. Any thread.
class CGetAuthInfoByUpperLayer : public IGetAuthInfo {
public:
    // Past this the question counts as refused, so a network thread cannot hang a shutdown.
    static constexpr uint32_t kDefaultWaitMs = 60000;
    static CGetAuthInfoByUpperLayer* Instance();

    CGetAuthInfoByUpperLayer() = default;
    CGetAuthInfoByUpperLayer(const CGetAuthInfoByUpperLayer&) = delete;
    CGetAuthInfoByUpperLayer& operator=(const CGetAuthInfoByUpperLayer&) = delete;

    int GetAuthInfoBlocked(const std::string& request, int mode, std::string& user,
                           std::string& password, IObserver* observer) override;
    void InterruptGetAuthInfoBlocked(IObserver* observer) override;

    // Called by the application: its observer hears the questions on the main thread.
    void RegisterNotifaction(IObserver* observer);
    // The answer; an empty user name refuses.
    void SetUserNameAndPassword(const std::string& user, const std::string& password);
    void SetWaitTimeout(uint32_t ms) { m_waitMs = ms; }

private:
    void Post(const char* topic, const std::string& text);

    CMutexWrapper m_lock;
    // guarded by m_lock
    std::string m_user;
    std::string m_password;
    IObserver* m_observer = nullptr;
    bool m_waiting = false;
    bool m_answered = false;
    CEventWrapper m_event;
    uint32_t m_waitMs = kDefaultWaitMs;
};

class CProxyManager : public IObserver {
public:
    static constexpr int kSlots = 3;
    static CProxyManager* Instance();

    CProxyManager();
    ~CProxyManager();
    CProxyManager(const CProxyManager&) = delete;
    CProxyManager& operator=(const CProxyManager&) = delete;

    RvResult SetApplicationProxy(const std::string& host, uint16_t port, const std::string& user,
                                 const std::string& password);
    bool HaveProxy();
    bool IsBrowerProxySet();
    // 0 with a record (one reference for the caller), 1 when none is left, 2 pending.
    int GetProxyInfo(const std::string& host, uint16_t port, CHttpProxyInfo*& out);
    // After a proxy failed: RV_ERROR_FOUND when another proxy is available, 0 when none is left.
    RvResult ClearCacheProxy(const std::string& host, uint16_t port);
    // Used by the sources: 1 with the shared record for the text, 0 with null on failure.
    int CreateProxyInfo(const std::string& text, CHttpProxyInfo::PROXY_TYPE type,
                        CHttpProxyInfo*& out);

    RvResult AddObserver(IObserver* observer);
    RvResult RemoveObserver(IObserver* observer);
    void OnObserve(const char* topic, void* arg) override;
    // Asks the credential source for the record's credentials: 1 entered (stored in the
    // record), 2 none, 3 interrupted, 4 unusable record or scheme, 5 answered later.
    int GetAuthInfoFromDialog(const std::string& challenge, CHttpProxyInfo* record,
                              IObserver* observer);
    IGetAuthInfo* GetHttpAuthInfoGetter();

    static std::string GetSchemeFromChallenge(const std::string& challenge);
    // The question put to the application: host ":" port "\n" realm.
    static std::string MakeAuthRequestText(const std::string& challenge,
                                           const CHttpProxyInfo& record);

    CRecursiveMutexWrapper& Lock() { return m_mutex; }

private:
    void InitGetterArray();

    std::string m_configs[kSlots];
    // Not counted: the sources are singletons of their own, destroyed before this manager.
    IGetProxyInfo* m_getters[kSlots] = {};
    bool m_done[kSlots] = {};
    CRecursiveMutexWrapper m_mutex;
    // guarded by m_mutex
    std::vector<CSmartPointer<CHttpProxyInfo>> m_records;
    CHttpProxyInfo* m_cursor = nullptr;
    CSmartPointer<CHttpProxyInfo> m_pApplicationSetting;
    std::vector<IObserver*> m_observers;
    IGetAuthInfo* m_authGetter = nullptr;
};

// Installs the application's TCP redirection hook (null switches it off). Written once by the
// application before it connects; the connectors read it without a lock.
MX_CAPI void SetTcpProxy(IProxyQuery* query);
