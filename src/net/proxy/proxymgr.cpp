#include "net/proxy/proxymgr.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/log/log.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadidentity.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"

#ifndef FALSE
#define FALSE 0
#endif

namespace {
constexpr uint16_t kHttpProxyPort = 80;
constexpr uint16_t kHttpsProxyPort = 443;
constexpr uint16_t kSocksProxyPort = 1080;
}  // namespace

RvResult CHttpProxyInfo::Initialize(const std::string& text, PROXY_TYPE type) {
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return Initialize(text, 0, type);
    return Initialize(text.substr(0, colon), static_cast<uint16_t>(atoi(text.c_str() + colon + 1)),
                      type);
}

RvResult CHttpProxyInfo::Initialize(const std::string& host, uint16_t port, PROXY_TYPE type) {
    std::string h(host);
    TrimString(h);
    if (h.empty())
        return RV_ERROR_INVALID_ARG;
    m_host = h;
    m_type = type;
    if (port == 0)
        port = (type == SOCK4_PROXY || type == SOCK5_PROXY) ? kSocksProxyPort : kHttpProxyPort;
    m_port = port;
    SetScheme(std::string());
    return RV_OK;
}

bool CHttpProxyInfo::Equal(const CHttpProxyInfo& other) const {
    return this == &other || (m_host == other.m_host && m_port == other.m_port);
}

std::string CHttpProxyInfo::GetAsciiSpec() const {
    const char* prefix;
    uint16_t def;
    switch (m_type) {
        case SOCK4_PROXY:
        case SOCK5_PROXY:
            prefix = "socks://";
            def = kSocksProxyPort;
            break;
        case HTTPS_PROXY:
            prefix = "https://";
            def = kHttpsProxyPort;
            break;
        case HTTP_PROXY:
            prefix = "http://";
            def = kHttpProxyPort;
            break;
        default:
            return std::string();
    }
    std::string s = prefix + m_host;
    if (m_port != def)
        s += ":" + std::to_string(m_port);
    return s;
}

std::string CHttpProxyInfo::GetUserName() const {
    CLockObjT<CMutexWrapper> lock(&m_credLock);
    return m_user;
}

std::string CHttpProxyInfo::GetPassword() const {
    CLockObjT<CMutexWrapper> lock(&m_credLock);
    return m_password;
}

void CHttpProxyInfo::GetCredentials(std::string& user, std::string& password) const {
    CLockObjT<CMutexWrapper> lock(&m_credLock);
    user = m_user;
    password = m_password;
}

void CHttpProxyInfo::SetCredentials(const std::string& user, const std::string& password) {
    CLockObjT<CMutexWrapper> lock(&m_credLock);
    m_user = user;
    m_password = password;
}

std::string CHttpProxyInfo::GetScheme() const {
    CLockObjT<CMutexWrapper> lock(&m_credLock);
    return m_scheme;
}

void CHttpProxyInfo::SetScheme(const std::string& scheme) {
    CLockObjT<CMutexWrapper> lock(&m_credLock);
    m_scheme = scheme;
}

CGetProxyInfoFromUpperLayer* CGetProxyInfoFromUpperLayer::Instance() {
    return CSingletonT<CGetProxyInfoFromUpperLayer>::Instance();
}

void CGetProxyInfoFromUpperLayer::SetServerHttp(const std::string& text) {
    CLockObjT<CRecursiveMutexWrapper> lock(&CProxyManager::Instance()->Lock());
    m_texts[0] = text;
}

void CGetProxyInfoFromUpperLayer::SetServerHttps(const std::string& text) {
    CLockObjT<CRecursiveMutexWrapper> lock(&CProxyManager::Instance()->Lock());
    m_texts[1] = text;
}

int CGetProxyInfoFromUpperLayer::Reset(const std::string&, uint16_t) {
    m_texts[0].clear();
    m_texts[1].clear();
    m_cursor = 0;
    return 1;
}

int CGetProxyInfoFromUpperLayer::GetNextProxyInfo(const std::string&, uint16_t,
                                                  CHttpProxyInfo*& out) {
    out = nullptr;
    while (m_cursor < 2) {
        uint32_t i = m_cursor++;
        if (m_texts[i].empty())
            continue;
        CProxyManager::Instance()->CreateProxyInfo(m_texts[i], m_types[i], out);
        if (out)
            return PROXY_FOUND;
    }
    m_cursor = 2;
    return PROXY_NONE;
}

CProxyManager* CProxyManager::Instance() {
    return CSingletonT<CProxyManager>::Instance();
}

CProxyManager::CProxyManager() {
    InitGetterArray();
}

CProxyManager::~CProxyManager() = default;

void CProxyManager::InitGetterArray() {
    m_getters[0] = CGetProxyInfoFromUpperLayer::Instance();
    for (int i = 0; i < kSlots; ++i) {
        m_done[i] = false;
        if (m_getters[i]) {
            RvResult rv = m_getters[i]->StartUp(m_configs[i]);
            if (RV_FAILED(rv)) {
                MX_WARNING_TRACE(
                    "CProxyManager::InitGetterArray, StartUp() failed! i=" << i << " rv=" << rv);
                m_getters[i] = nullptr;
            }
        }
        if (!m_getters[i])
            m_done[i] = true;
    }
}

RvResult CProxyManager::SetApplicationProxy(const std::string& host, uint16_t port,
                                            const std::string& user, const std::string& password) {
    if (!(host.length() > 0 && port > 0)) {
        MX_ASSERT(host.length() > 0 && port > 0);
        return RV_ERROR_FAILURE;
    }
    MX_INFO_TRACE("CProxyManager::SetApplicationProxy, strProxyIP=" << host << ", nPort=" << port
                                                                    << ", strUsrName=" << user);
    CLockObjT<CRecursiveMutexWrapper> lock(&m_mutex);
    if (!m_pApplicationSetting.Get())
        m_pApplicationSetting = new CHttpProxyInfo();
    RvResult rv = m_pApplicationSetting->Initialize(host, port, CHttpProxyInfo::HTTP_PROXY);
    if (RV_FAILED(rv))
        return rv;
    m_pApplicationSetting->SetCredentials(user, password);
    return RV_OK;
}

bool CProxyManager::HaveProxy() {
    CLockObjT<CRecursiveMutexWrapper> lock(&m_mutex);
    return m_pApplicationSetting.Get() || IsBrowerProxySet();
}

bool CProxyManager::IsBrowerProxySet() {
    CLockObjT<CRecursiveMutexWrapper> lock(&m_mutex);
    for (auto& g : m_getters) {
        if (g)
            return true;
    }
    return false;
}

int CProxyManager::GetProxyInfo(const std::string& host, uint16_t port, CHttpProxyInfo*& out) {
    MX_INFO_TRACE("CProxyManager::GetProxyInfo,inHost=" << host << ", inPort=" << port);
    out = nullptr;
    CLockObjT<CRecursiveMutexWrapper> lock(&m_mutex);
    if (m_pApplicationSetting.Get()) {
        MX_INFO_TRACE("CProxyManager::GetProxyInfo, ip="
                      << m_pApplicationSetting->GetHost()
                      << ", port=" << m_pApplicationSetting->GetPort()
                      << ", user=" << m_pApplicationSetting->GetUserName());
        out = m_pApplicationSetting.Get();
        out->AddReference();
        return IGetProxyInfo::PROXY_FOUND;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (m_done[i] || !m_getters[i])
            continue;
        int rv = m_getters[i]->GetNextProxyInfo(host, port, out);
        if (rv != IGetProxyInfo::PROXY_NONE)
            return rv;
        m_done[i] = true;
    }
    if (!m_cursor)
        return IGetProxyInfo::PROXY_NONE;
    out = m_cursor;
    out->AddReference();
    return IGetProxyInfo::PROXY_FOUND;
}

RvResult CProxyManager::ClearCacheProxy(const std::string& host, uint16_t port) {
    CLockObjT<CRecursiveMutexWrapper> lock(&m_mutex);
    m_cursor = nullptr;
    for (int i = 0; i < kSlots; ++i) {
        if (m_done[i] || !m_getters[i])
            continue;
        CHttpProxyInfo* next = nullptr;
        int rv = m_getters[i]->GetNextProxyInfo(host, port, next);
        if (next)
            next->ReleaseReference();  // the cursor names it for the next GetProxyInfo
        if (rv != IGetProxyInfo::PROXY_NONE)
            return RV_ERROR_FOUND;
        m_done[i] = true;
    }
    if (m_pApplicationSetting.Get())
        return RV_ERROR_FOUND;
    for (int i = 0; i < kSlots; ++i) {
        if (!m_getters[i])
            continue;
        m_done[i] = m_getters[i]->Reset(host, port) == 0;
    }
    return RV_OK;
}

int CProxyManager::CreateProxyInfo(const std::string& text, CHttpProxyInfo::PROXY_TYPE type,
                                   CHttpProxyInfo*& out) {
    CLockObjT<CRecursiveMutexWrapper> lock(&m_mutex);
    CSmartPointer<CHttpProxyInfo> record(new CHttpProxyInfo());
    if (RV_FAILED(record->Initialize(text, type))) {
        MX_ERROR_TRACE("CProxyManager::CreateProxyInfo, Init() failed!");
        out = nullptr;
        return 0;
    }
    CHttpProxyInfo* found = nullptr;
    for (auto& r : m_records) {
        if (r->Equal(*record.Get())) {
            found = r.Get();
            break;
        }
    }
    if (!found) {
        m_records.push_back(record);
        found = record.Get();
    }
    m_cursor = found;
    out = found;
    out->AddReference();
    return 1;
}

std::string CProxyManager::GetSchemeFromChallenge(const std::string& challenge) {
    size_t sp = challenge.find(' ');
    return sp == std::string::npos ? challenge : challenge.substr(0, sp);
}

std::string CProxyManager::MakeAuthRequestText(const std::string& challenge,
                                               const CHttpProxyInfo& record) {
    std::string text = record.GetHost() + ":" + std::to_string(record.GetPort()) + "\n";
    const char* realm = CUtilAPI::GetLastSubStrNoCase(challenge.c_str(), "realm=");
    if (!realm)
        return text;
    realm += 6;
    if (*realm == '"') {
        ++realm;
        const char* end = strchr(realm, '"');
        text += end ? std::string(realm, end - realm) : std::string(realm);
    } else {
        text += std::string(realm, strcspn(realm, " ,"));
    }
    return text;
}

RvResult CProxyManager::AddObserver(IObserver* observer) {
    if (!observer) {
        MX_ASSERT(observer);
        return RV_ERROR_INVALID_ARG;
    }
    CLockObjT<CRecursiveMutexWrapper> lock(&m_mutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
        return RV_ERROR_FOUND;
    m_observers.push_back(observer);
    return RV_OK;
}

RvResult CProxyManager::RemoveObserver(IObserver* observer) {
    if (!observer)
        return RV_ERROR_INVALID_ARG;
    CLockObjT<CRecursiveMutexWrapper> lock(&m_mutex);
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it == m_observers.end())
        return RV_ERROR_NOT_FOUND;
    m_observers.erase(it);
    return RV_OK;
}

void CProxyManager::OnObserve(const char* topic, void*) {
    MX_ASSERT(topic && !strcmp(topic, "HttpProxyInfoGetterFile"));
    std::vector<IObserver*> observers;
    {
        CLockObjT<CRecursiveMutexWrapper> lock(&m_mutex);
        observers.swap(m_observers);
    }
    for (IObserver* o : observers) o->OnObserve("HttpProxyManager", nullptr);
}

IGetAuthInfo* CProxyManager::GetHttpAuthInfoGetter() {
    CLockObjT<CRecursiveMutexWrapper> lock(&m_mutex);
    return m_authGetter;
}

int CProxyManager::GetAuthInfoFromDialog(const std::string& challenge, CHttpProxyInfo* record,
                                         IObserver* observer) {
    if (!record) {
        MX_ASSERT(record);
        return IGetAuthInfo::AUTH_FAILED;
    }
    std::string scheme = GetSchemeFromChallenge(challenge);
    if (strcasecmp(scheme.c_str(), "Basic") != 0 && strcasecmp(scheme.c_str(), "Digest") != 0) {
        MX_ASSERT(FALSE);
        return IGetAuthInfo::AUTH_FAILED;
    }
    std::string request = MakeAuthRequestText(challenge, *record);
    IGetAuthInfo* getter;
    {
        CLockObjT<CRecursiveMutexWrapper> lock(&m_mutex);
        if (!m_authGetter)
            m_authGetter = CGetAuthInfoByUpperLayer::Instance();
        getter = m_authGetter;
    }
    std::string user, password;
    int answer = getter->GetAuthInfoBlocked(request, 0, user, password, observer);
    if (answer == IGetAuthInfo::AUTH_ENTERED) {
        MX_INFO_TRACE("CProxyManager::GetAuthInfoFromDialog, user inputted the name and password.");
        record->SetCredentials(user, password);
    } else if (answer == IGetAuthInfo::AUTH_NONE) {
        MX_WARNING_TRACE("CProxyManager::GetAuthInfoFromDialog, user canneled the dialog.");
    } else if (answer == IGetAuthInfo::AUTH_INTERRUPTED) {
        MX_WARNING_TRACE("CProxyManager::GetAuthInfoFromDialog, user interepted the dialog.");
    }
    return answer;
}

namespace {
// Runs the application's observer on the main thread.
class CAuthInfoGetterEvent : public IMsg {
public:
    CAuthInfoGetterEvent(IObserver* observer, const char* topic, const std::string& text)
        : m_observer(observer), m_topic(topic), m_text(text) {}
    RvResult OnMsgHandled() override {
        m_observer->OnObserve(m_topic.c_str(), const_cast<char*>(m_text.c_str()));
        return RV_OK;
    }

private:
    IObserver* m_observer;
    std::string m_topic;
    std::string m_text;
};
}  // namespace

CGetAuthInfoByUpperLayer* CGetAuthInfoByUpperLayer::Instance() {
    return CSingletonT<CGetAuthInfoByUpperLayer>::Instance();
}

void CGetAuthInfoByUpperLayer::RegisterNotifaction(IObserver* observer) {
    CLockObjT<CMutexWrapper> lock(&m_lock);
    m_observer = observer;
}

void CGetAuthInfoByUpperLayer::SetUserNameAndPassword(const std::string& user,
                                                      const std::string& password) {
    {
        CLockObjT<CMutexWrapper> lock(&m_lock);
        m_user = user;
        m_password = password;
        m_answered = true;
    }
    m_event.Signal();
}

void CGetAuthInfoByUpperLayer::Post(const char* topic, const std::string& text) {
    IObserver* observer;
    {
        CLockObjT<CMutexWrapper> lock(&m_lock);
        observer = m_observer;
    }
    CThreadWrapper* main = CThreadManager::Instance()->GetMainThread();
    IMsgQueue* queue = main ? main->GetMsgQueue() : nullptr;
    if (!observer || !queue)
        return;
    IMsg* msg = new CAuthInfoGetterEvent(observer, topic, text);
    if (RV_FAILED(queue->Post(msg, IMsgQueue::MP_NORMAL)))
        msg->OnDestory();
}

int CGetAuthInfoByUpperLayer::GetAuthInfoBlocked(const std::string& request, int mode,
                                                 std::string& user, std::string& password,
                                                 IObserver*) {
    bool ask = false;
    {
        CLockObjT<CMutexWrapper> lock(&m_lock);
        CThreadWrapper* main = CThreadManager::Instance()->GetMainThread();
        ask = mode != -1 && m_observer && main && !IsEqualCurrentThread(main->GetId());
        if (ask) {
            m_waiting = true;
            m_answered = false;
        }
    }
    if (ask) {
        Post("HttpAuthInfoGetterByUpperLayer_g", request);
        RvResult rv =
            m_event.TimedWait(CTimeValueWrapper(m_waitMs / 1000, (m_waitMs % 1000) * 1000));
        CLockObjT<CMutexWrapper> lock(&m_lock);
        m_waiting = false;
        if (RV_FAILED(rv) && !m_answered) {
            MX_WARNING_TRACE("CGetAuthInfoByUpperLayer::GetAuthInfoBlocked, no answer in time");
            return AUTH_NONE;
        }
    }
    CLockObjT<CMutexWrapper> lock(&m_lock);
    user = m_user;
    password = m_password;
    return m_user.empty() ? AUTH_NONE : AUTH_ENTERED;
}

void CGetAuthInfoByUpperLayer::InterruptGetAuthInfoBlocked(IObserver*) {
    {
        CLockObjT<CMutexWrapper> lock(&m_lock);
        if (!m_waiting)
            return;
    }
    Post("HttpAuthInfoGetterByUpperLayer_i", std::string());
    m_event.Signal();
}

MX_CAPI void SetTcpProxy(IProxyQuery* query) {
    IProxyQuery::s_tcp_proxy = query;
}
