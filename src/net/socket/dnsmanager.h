// Process-wide cache of host-name resolutions and of getaddrinfo lists. Any thread; observers
// are called on the thread they registered from.
#pragma once

#include <stdint.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadctl.h"
#include "net/socket/netaddress.h"

class CThreadWrapper;
class IObserver;

// One host's resolution; held by CSmartPointer. Its fields are written under the manager's mutex.
class CDnsRecord : public CReferenceControlT<CMutexWrapper> {
public:
    enum { RSV_IDLE = 0, RSV_PROCESSING = 1, RSV_SUCCESS = 2, RSV_FAILED = 3 };

    explicit CDnsRecord(const std::string& inHostName);
    CDnsRecord(const CDnsRecord&) = delete;
    CDnsRecord& operator=(const CDnsRecord&) = delete;

    const std::string& GetHostName() const { return m_strHostName; }
    int GetState() const { return m_State; }
    // IPv4 addresses in network order; only in RSV_SUCCESS (empty otherwise, with the assertion).
    const std::vector<uint32_t>& GetAddrs() const;
    const std::string& GetOfficialName() const { return m_officialName; }
    std::vector<uint32_t>::const_iterator begin() const { return GetAddrs().begin(); }
    std::vector<uint32_t>::const_iterator end() const { return GetAddrs().end(); }

private:
    friend class CDnsManager;
    std::string m_strHostName;
    int m_State = RSV_IDLE;
    CTimeValueWrapper m_time;
    std::string m_officialName;
    std::vector<uint32_t> m_addrs;
};

// The system calls behind the cache; tests install their own to count and fail look-ups.
class IDnsResolver {
public:
    // 0 with the addresses (network order) and the official name, or the failure code.
    virtual int GetHostByName(const std::string& inHost, std::vector<uint32_t>& outAddrs,
                              std::string& outName) = 0;
    // getaddrinfo; the list is freed with FreeAddrInfo.
    virtual int GetAddrInfo(const char* inHost, const char* inService, const addrinfo* inHints,
                            addrinfo** outList) = 0;
    virtual void FreeAddrInfo(addrinfo* inList) = 0;
    virtual ~IDnsResolver() {}
};

class CDnsManager : public IMsg, public CTimerWrapperSink {
public:
    static CDnsManager* Instance();
    // Installs a resolver (null restores the system's); for tests, before any resolution.
    static void SetResolver(IDnsResolver* inResolver);

    CDnsManager();
    ~CDnsManager() override;
    CDnsManager(const CDnsManager&) = delete;
    CDnsManager& operator=(const CDnsManager&) = delete;

    RvResult AsyncResolve(CDnsRecord*& ioRecord, const std::string& inHostName,
                          IObserver* inObserver, unsigned char inForce = 0,
                          CThreadWrapper* inThreadListener = nullptr);
    RvResult SyncResolve(CDnsRecord*& ioRecord, const std::string& inHostName,
                         unsigned char inForce = 0);
    RvResult CancelResolve(IObserver* inObserver);
    RvResult RefreshHost(const std::string& inHostName);
    RvResult GetLocalIps(CDnsRecord*& ioRecord);
    void ClearCache();
    CAddrInfoList GetAddrInfo(const CNetAddress& inAddr);
    void ResetAddrInfo(const CNetAddress& inAddr);
    void Shutdown();

    // The cache look-up: 0 with a referenced record, RV_ERROR_NETWORK_DNS for a cached failure,
    // RV_ERROR_NOT_FOUND when absent.
    RvResult FindInCache(const std::string& inHostName, CDnsRecord*& outRecord);
    // The sweep of the 3 s timer, with the time of day as now.
    void SweepExpired(const CTimeValueWrapper& inNow);

    // IMsg: resolutions on the name-resolution thread.
    RvResult OnMsgHandled() override;
    void OnDestory() override {}
    // CTimerWrapperSink: the sweep.
    void OnTimer(CTimerWrapper* inTimer) override;

    struct CObserverAndListener : public IMsg {
        CObserverAndListener(CDnsManager* inManager, IObserver* inObserver,
                             CThreadWrapper* inThread, const std::string& inHostName);
        RvResult OnMsgHandled() override;
        CDnsManager* m_dnsManager;
        IObserver* m_observer;
        CThreadWrapper* m_threadListener;
        int m_result = 0;
        std::string m_hostName;
    };

private:
    RvResult FindInCache_l(const std::string& inHostName, CDnsRecord*& outRecord);
    RvResult BeginResolve_l(CSmartPointer<CDnsRecord>& inRecord);
    RvResult SpawnDnsThread_l();
    void TryAddObserver_l(IObserver* inObserver, CThreadWrapper* inThread,
                          const std::string& inHostName);
    // Resolves with the mutex released around the call; leaves the record finished.
    int DoGetHostByName_l(CDnsRecord* inRecord);
    void Resolved_l(CDnsRecord* inRecord, int inResult, bool inTellObservers);
    void TellObservers_l(const std::string& inHostName, int inResult);

    CMutexWrapper m_mutex;
    // Guarded by m_mutex.
    std::map<std::string, CSmartPointer<CDnsRecord>> m_CacheRecords;
    std::list<CSmartPointer<CDnsRecord>> m_pending;
    std::vector<CObserverAndListener> m_observers;
    std::map<std::string, CAddrInfoList> m_addrInfoMap;
    CThreadWrapper* m_threadDNS = nullptr;

    CThreadWrapper* m_threadNetwork = nullptr;
    CTimerWrapper m_sweepTimer;
};
