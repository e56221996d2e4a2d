/*
 * Resolves host names to IPv4 addresses and caches the results, with a second cache of getaddrinfo
 * lists for connectors. An asynchronous request puts a record in a pending list that a lazily
 * created DNS thread drains; a synchronous request does the lookup on the caller's own thread
 * through the same list. Either way the finished record moves into the cache, and a timer sweeps
 * out old ones. Observers of asynchronous lookups hear the result on the thread they registered
 * with. One mutex guards the caches, the pending list and the registrations; methods ending in _l
 * expect it held, and two of them release it while they call out.
 */
#include "net/socket/dnsmanager.h"

#include <errno.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/socket/observer.h"

namespace {

constexpr long kSuccessLifeSec = 600;  // a resolved name is trusted for ten minutes
constexpr long kFailureLifeSec = 3;    // a failure is retried soon
constexpr long kSweepIntervalSec = 3;
constexpr int kNoErrnoFailure = 49;          // reported when the resolver gives no reason
constexpr size_t kRecordBufferBytes = 2048;  // the room a record keeps for addresses
constexpr size_t kHostNameBuffer = 512;

const char kTopic[] = "DnsManager";

// Ages are measured on the monotonic clock, so a clock change does not expire the cache.
CTimeValueWrapper TimeOfDay() {
    return CTimeValueWrapper::GetTimeOfDay();
}

class CSystemResolver : public IDnsResolver {
public:
    // Addresses are appended in network byte order, just as the resolver stores them. The strings
    // and pointers in entry point into buf, so everything wanted is copied out before returning.
    int GetHostByName(const std::string& inHost, std::vector<uint32_t>& outAddrs,
                      std::string& outName) override {
        hostent entry;
        hostent* result = nullptr;
        int herr = 0;
        std::vector<char> buf(2048);
        int rc;
        // ERANGE means the buffer was too small, so the call is repeated with 4096 bytes, then
        // 8192, and so on.
        while ((rc = gethostbyname_r(inHost.c_str(), &entry, buf.data(), buf.size(), &result,
                                     &herr)) == ERANGE) {
            buf.resize(buf.size() * 2);
        }
        // A zero return code with a null result still means no answer. The resolver's own code in
        // herr is preferred, then the return code, then the fallback, so a failure never comes
        // back as 0.
        if (rc != 0 || !result) {
            return herr ? herr : (rc ? rc : kNoErrnoFailure);
        }
        // The copy below takes exactly four bytes per address, so any other length is refused.
        if (result->h_length != 4) {
            MX_ASSERT(result->h_length == 4);
            return kNoErrnoFailure;
        }
        outName = result->h_name ? result->h_name : "";
        for (char** p = result->h_addr_list; p && *p; ++p) {
            uint32_t a;
            memcpy(&a, *p, 4);
            outAddrs.push_back(a);
        }
        return 0;
    }
    int GetAddrInfo(const char* inHost, const char* inService, const addrinfo* inHints,
                    addrinfo** outList) override {
        return getaddrinfo(inHost, inService, inHints, outList);
    }
    void FreeAddrInfo(addrinfo* inList) override { freeaddrinfo(inList); }
};

CSystemResolver s_systemResolver;
// Atomic because it is read without the manager's lock, from whichever thread performs a lookup.
std::atomic<IDnsResolver*> s_resolver{&s_systemResolver};

IDnsResolver* Resolver() {
    return s_resolver.load();
}

}  // namespace

CDnsRecord::CDnsRecord(const std::string& inHostName)
    : m_strHostName(inHostName), m_time(TimeOfDay()) {
    MX_ASSERT(!m_strHostName.empty());
}

// Returns a reference, so the case without a result needs an empty vector that outlives the call.
const std::vector<uint32_t>& CDnsRecord::GetAddrs() const {
    static const std::vector<uint32_t> s_none;
    if (m_State != RSV_SUCCESS) {
        MX_ASSERT(m_State == RSV_SUCCESS);
        return s_none;
    }
    return m_addrs;
}

CDnsManager* CDnsManager::Instance() {
    return CSingletonT<CDnsManager>::Instance();
}

// Null restores the system resolver. A lookup already running keeps the resolver it loaded, and
// address lists are later freed through the one that made them, so a replaced resolver must
// outlive both.
void CDnsManager::SetResolver(IDnsResolver* inResolver) {
    s_resolver.store(inResolver ? inResolver : &s_systemResolver);
}

CDnsManager::CDnsManager() {
    m_threadNetwork = CThreadManager::Instance()->GetDefaultNetworkThread();
    MX_ASSERT(m_threadNetwork);
    m_sweepTimer.Schedule(this, CTimeValueWrapper(kSweepIntervalSec, 0), 0);
}

CDnsManager::~CDnsManager() {
    // The timer goes first so that no sweep is scheduled against a manager being torn down.
    m_sweepTimer.Cancel();
    Shutdown();
}

// The thread pointer is taken and cleared under the lock, so a second call finds null and stops
// nothing twice. Dropping the registrations also silences results already queued to listeners,
// because delivery requires a live registration.
void CDnsManager::Shutdown() {
    CThreadWrapper* thread = nullptr;
    {
        CLockObjT<CMutexWrapper> guard(&m_mutex);
        thread = m_threadDNS;
        m_threadDNS = nullptr;
        m_observers.clear();
        m_pending.clear();
        m_CacheRecords.clear();
    }
    // Stopped outside the lock: the thread may be waiting for it inside a resolution.
    // At program exit the thread manager has stopped and joined it already.
    if (thread) {
        if (!thread->IsStopFlagSet()) {
            thread->Stop(nullptr);
            thread->Join();
        }
        thread->Destory(0);
    }
}

RvResult CDnsManager::FindInCache(const std::string& inHostName, CDnsRecord*& outRecord) {
    CLockObjT<CMutexWrapper> guard(&m_mutex);
    return FindInCache_l(inHostName, outRecord);
}

// Needs m_mutex held. On RV_OK the caller owns one reference; otherwise outRecord is left
// untouched. Age is not checked here: an entry counts until the sweep removes it.
RvResult CDnsManager::FindInCache_l(const std::string& inHostName, CDnsRecord*& outRecord) {
    auto it = m_CacheRecords.find(inHostName);
    if (it == m_CacheRecords.end()) {
        return RV_ERROR_NOT_FOUND;
    }
    CDnsRecord* record = it->second.Get();
    // The resolve methods accept only RV_OK as a hit, so a cached failure does not stop them from
    // looking the name up again.
    if (record->m_State == CDnsRecord::RSV_FAILED) {
        return RV_ERROR_NETWORK_DNS;
    }
    if (record->m_State == CDnsRecord::RSV_SUCCESS) {
        record->AddReference();
        outRecord = record;
        return RV_OK;
    }
    // The cache holds finished records only: Resolved_l sets the final state before inserting, and
    // RefreshHost removes a record before making it idle again.
    MX_ERROR_TRACE("CDnsManager::FindInCache_l, error state in m_CacheRecords HostName="
                   << inHostName << " Record=" << static_cast<const void*>(record)
                   << " state=" << record->m_State);
    MX_ASSERT(false);
    return RV_ERROR_UNEXPECTED;
}

// RV_OK hands over a cached record at once and the observer is not called. RV_ERROR_WOULD_BLOCK
// means the result comes later through the observer. Any other code means the lookup could not be
// started and nothing was registered.
RvResult CDnsManager::AsyncResolve(CDnsRecord*& ioRecord, const std::string& inHostName,
                                   IObserver* inObserver, unsigned char inForce,
                                   CThreadWrapper* inThreadListener) {
    MX_ASSERT(!ioRecord);
    CLockObjT<CMutexWrapper> guard(&m_mutex);
    if (!inForce && FindInCache_l(inHostName, ioRecord) == RV_OK) {
        return RV_OK;
    }
    CSmartPointer<CDnsRecord> record(new CDnsRecord(inHostName));
    RvResult rv = BeginResolve_l(record);
    if (rv != RV_OK) {
        return rv;
    }
    // Registering after the lookup was queued loses no result: the lock is still held, and the DNS
    // thread needs it to finish a record.
    TryAddObserver_l(inObserver, inThreadListener, inHostName);
    return RV_ERROR_WOULD_BLOCK;
}

// Keeps one queued lookup per host on this path. When the name is already pending the new record
// is dropped, which works because observers are matched by host name, not by record.
RvResult CDnsManager::BeginResolve_l(CSmartPointer<CDnsRecord>& inRecord) {
    for (auto& pending : m_pending) {
        if (pending->m_strHostName == inRecord->m_strHostName) {
            return RV_OK;  // the pending record serves this call too
        }
    }
    m_pending.push_back(inRecord);
    RvResult rv = SpawnDnsThread_l();
    if (rv == RV_OK) {
        // The manager itself is the message. One message drains the whole pending list, so a later
        // one may simply find it empty.
        rv = m_threadDNS->GetMsgQueue()->Post(this, IMsgQueue::MP_NORMAL);
    }
    if (rv != RV_OK) {
        // With no thread to do the work, the record is finished here as failed, which takes it off
        // the pending list. Observers are not told, since the caller learns of it from the return
        // value.
        inRecord->m_State = CDnsRecord::RSV_PROCESSING;
        Resolved_l(inRecord.Get(), RV_ERROR_FAILURE, false);
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

// Creates the thread on first use and keeps it for later lookups. Shutdown resets the pointer.
RvResult CDnsManager::SpawnDnsThread_l() {
    if (m_threadDNS) {
        return RV_OK;
    }
    RvResult rv = CThreadManager::Instance()->CreateTaskThread(m_threadDNS, false,
                                                               CThreadManager::TF_JOINABLE, -1);
    if (rv != RV_OK || !m_threadDNS) {
        MX_ERROR_TRACE("CDnsManager::SpawnDnsThread_l, create DNS thread failed!");
        m_threadDNS = nullptr;
        return rv != RV_OK ? rv : RV_ERROR_FAILURE;
    }
    return RV_OK;
}

// An observer has one registration at a time, whatever the host: a second is logged and dropped,
// and the first keeps its host and thread. A null thread means the calling one.
void CDnsManager::TryAddObserver_l(IObserver* inObserver, CThreadWrapper* inThread,
                                   const std::string& inHostName) {
    if (!inObserver) {
        return;
    }
    if (!inThread) {
        inThread = CThreadManager::Instance()->GetCurrentThread();
    }
    for (auto& entry : m_observers) {
        if (entry.m_observer == inObserver) {
            MX_WARNING_TRACE("CDnsManager::TryAddObserver_l, observer already exist. Observer="
                             << static_cast<const void*>(inObserver)
                             << " ThreadListener=" << static_cast<const void*>(inThread));
            return;
        }
    }
    if (!inThread) {
        MX_ASSERT(inThread);
        return;
    }
    m_observers.emplace_back(this, inObserver, inThread, inHostName);
}

RvResult CDnsManager::OnMsgHandled() {
    if (!m_threadDNS || !IsEqualCurrentThread(m_threadDNS->GetId())) {
        MX_ASSERT(m_threadDNS && IsEqualCurrentThread(m_threadDNS->GetId()));
    }
    CLockObjT<CMutexWrapper> guard(&m_mutex);
    while (!m_pending.empty()) {
        // The smart pointer keeps the record alive while the lookup runs unlocked, when Shutdown
        // could empty the list. Resolved_l removes the record, which is what moves the loop
        // forward.
        CSmartPointer<CDnsRecord> record = m_pending.front();
        int result = DoGetHostByName_l(record.Get());
        Resolved_l(record.Get(), result, true);
    }
    return RV_OK;
}

// Enters and returns with m_mutex held but releases it during the lookup, so a slow name server
// does not block other callers. Anything the caller read from shared state before the call may
// have changed afterwards.
int CDnsManager::DoGetHostByName_l(CDnsRecord* inRecord) {
    MX_ASSERT(inRecord->m_State == CDnsRecord::RSV_IDLE);
    // Marks the record as taken: SyncResolve only takes over idle ones.
    inRecord->m_State = CDnsRecord::RSV_PROCESSING;
    inRecord->m_addrs.clear();
    inRecord->m_officialName.clear();
    std::string host = inRecord->m_strHostName;
    // The lookup fills locals, and the record is written only once the lock is held again.
    std::vector<uint32_t> addrs;
    std::string name;
    m_mutex.Unlock();
    int result = Resolver()->GetHostByName(host, addrs, name);
    m_mutex.Lock();
    if (result == 0) {
        // The record keeps what the fixed buffer of a host entry would hold.
        size_t room = (kRecordBufferBytes - name.size() - 1) / (sizeof(void*) + 4);
        // With 8-byte pointers and a 15-character name, room is (2048 - 15 - 1) / 12 = 169
        // addresses; any beyond that are cut off.
        if (addrs.size() > room) {
            addrs.resize(room);
        }
        inRecord->m_addrs = std::move(addrs);
        inRecord->m_officialName = name;
    } else {
        MX_ERROR_TRACE("CDnsManager::DoGetHostByName_l, gethostbyname() failed. host="
                       << host << " err=" << result << ",reason=" << hstrerror(result));
    }
    return result;
}

// Finishes a lookup: final state, cache, pending list, then observers. Any non-zero result counts
// as a failure.
void CDnsManager::Resolved_l(CDnsRecord* inRecord, int inResult, bool inTellObservers) {
    // TellObservers_l gets the host name by reference and releases the lock, when ClearCache may
    // drop the cache's reference; this one keeps the name valid.
    CSmartPointer<CDnsRecord> keep(inRecord);
    inRecord->m_State = inResult ? CDnsRecord::RSV_FAILED : CDnsRecord::RSV_SUCCESS;
    // Age counts from the end of the lookup, not from the creation of the record.
    inRecord->m_time = TimeOfDay();
    m_CacheRecords[inRecord->m_strHostName] = inRecord;
    bool found = false;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->Get() == inRecord) {
            m_pending.erase(it);
            found = true;
            break;
        }
    }
    if (!found) {
        MX_ERROR_TRACE(
            "CDnsManager::Resolved_l, can't find pending. maybe it's removed due to Sync and Aysnc "
            "resolve the same hostname. hsotname"
            << inRecord->m_strHostName);
        MX_ASSERT(false);
    }
    if (inTellObservers) {
        TellObservers_l(inRecord->m_strHostName, inResult);
    }
}

// Called and left with m_mutex held, but released while observers run, so they may call back into
// the manager. That can change m_observers, hence the loop over a copy.
void CDnsManager::TellObservers_l(const std::string& inHostName, int inResult) {
    std::vector<CObserverAndListener> copy = m_observers;
    m_mutex.Unlock();
    for (auto& entry : copy) {
        if (entry.m_hostName != inHostName) {
            continue;
        }
        if (IsEqualCurrentThread(entry.m_threadListener->GetId())) {
            // Cancelling claims the registration. Only the caller that removes it delivers, so a
            // cancelled observer is not called and a registration is not served twice.
            if (CancelResolve(entry.m_observer) == RV_OK) {
                // Each observer gets the address of its own copy, valid only during the call, so
                // one that writes to it cannot alter what the next one sees.
                int result = inResult;
                entry.m_observer->OnObserve(kTopic, &result);
            }
            continue;
        }
        IMsgQueue* queue = entry.m_threadListener->GetMsgQueue();
        if (!queue) {
            continue;
        }
        // Posted as a separate heap object because the listener's thread handles it after this
        // loop's copy may be gone.
        CObserverAndListener* msg = new CObserverAndListener(entry);
        msg->m_result = inResult;
        queue->Post(msg, IMsgQueue::MP_NORMAL);
    }
    m_mutex.Lock();
}

CDnsManager::CObserverAndListener::CObserverAndListener(CDnsManager* inManager,
                                                        IObserver* inObserver,
                                                        CThreadWrapper* inThread,
                                                        const std::string& inHostName)
    : m_dnsManager(inManager),
      m_observer(inObserver),
      m_threadListener(inThread),
      m_hostName(inHostName) {
    MX_ASSERT(m_dnsManager);
    MX_ASSERT(m_observer);
    MX_ASSERT(m_threadListener);
}

RvResult CDnsManager::CObserverAndListener::OnMsgHandled() {
    MX_ASSERT(IsEqualCurrentThread(m_threadListener->GetId()));
    // Still registered means not cancelled meanwhile; the cancel also ends the registration.
    if (m_dnsManager->CancelResolve(m_observer) == RV_OK) {
        int result = m_result;
        m_observer->OnObserve(kTopic, &result);
    }
    return RV_OK;
}

// Blocks the calling thread for the lookup unless the cache has a success and inForce is zero. On
// success the caller owns one reference; on failure ioRecord is not set.
RvResult CDnsManager::SyncResolve(CDnsRecord*& ioRecord, const std::string& inHostName,
                                  unsigned char inForce) {
    MX_ASSERT(!ioRecord);
    CLockObjT<CMutexWrapper> guard(&m_mutex);
    if (!inForce && FindInCache_l(inHostName, ioRecord) == RV_OK) {
        return RV_OK;
    }
    CSmartPointer<CDnsRecord> record;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        // Only an idle record can be taken over. One in progress is being filled by another
        // thread, so a fresh record is made and looked up separately.
        if ((*it)->m_strHostName == inHostName && (*it)->m_State == CDnsRecord::RSV_IDLE) {
            MX_WARNING_TRACE(
                "CDnsManager::SyncResolve, remove pending for hostname=" << inHostName);
            record = *it;
            m_pending.erase(it);
            break;
        }
    }
    if (!record.Get()) {
        record = new CDnsRecord(inHostName);
    }
    // Resolved_l expects to find the record in the pending list, even though this thread does the
    // work itself.
    m_pending.push_front(record);
    int result = DoGetHostByName_l(record.Get());
    Resolved_l(record.Get(), result, false);
    if (result != 0) {
        return RV_ERROR_NETWORK_DNS;
    }
    record->AddReference();
    ioRecord = record.Get();
    return RV_OK;
}

// RV_ERROR_NOT_FOUND means the observer was never registered, or its registration has already been
// claimed for delivery or cleared. The delivery code relies on this answer.
RvResult CDnsManager::CancelResolve(IObserver* inObserver) {
    CLockObjT<CMutexWrapper> guard(&m_mutex);
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
        if (it->m_observer == inObserver) {
            m_observers.erase(it);
            return RV_OK;
        }
    }
    return RV_ERROR_NOT_FOUND;
}

// Starts a new lookup without registering an observer. Until it ends, FindInCache reports the host
// as not found. RV_ERROR_WOULD_BLOCK is the normal outcome here.
RvResult CDnsManager::RefreshHost(const std::string& inHostName) {
    CLockObjT<CMutexWrapper> guard(&m_mutex);
    CSmartPointer<CDnsRecord> record;
    auto it = m_CacheRecords.find(inHostName);
    if (it != m_CacheRecords.end()) {
        record = it->second;
        MX_ASSERT(record->m_State == CDnsRecord::RSV_SUCCESS ||
                  record->m_State == CDnsRecord::RSV_FAILED);
        m_CacheRecords.erase(it);
        record->m_State = CDnsRecord::RSV_IDLE;
    } else {
        record = new CDnsRecord(inHostName);
    }
    RvResult rv = BeginResolve_l(record);
    return rv == RV_OK ? RV_ERROR_WOULD_BLOCK : rv;
}

RvResult CDnsManager::GetLocalIps(CDnsRecord*& ioRecord) {
    char name[kHostNameBuffer] = {0};
    // The zeroed buffer and the size less one guarantee a terminator even if the name is cut
    // short.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        MX_ERROR_TRACE("CDnsManager::GetLocalIps, gethostname() failed! err=" << errno);
        return RV_ERROR_FAILURE;
    }
    return SyncResolve(ioRecord, name, 0);
}

// Pending lookups and registrations are left alone, so a lookup in progress still delivers and
// refills the cache.
void CDnsManager::ClearCache() {
    CLockObjT<CMutexWrapper> guard(&m_mutex);
    m_CacheRecords.clear();
    // Lists still walked by a connector stay alive through their shared owners.
    m_addrInfoMap.clear();
}

// Returns a shared list, or an empty pointer on failure. Failures are not stored, so the next call
// tries again. The sweep does not touch this cache: a list stays until ResetAddrInfo or ClearCache
// drops it.
CAddrInfoList CDnsManager::GetAddrInfo(const CNetAddress& inAddr) {
    const unsigned short kHttpPort = 80;
    std::string key = inAddr.GetWholeAddress(0, kHttpPort);
    {
        CLockObjT<CMutexWrapper> guard(&m_mutex);
        auto it = m_addrInfoMap.find(key);
        if (it != m_addrInfoMap.end()) {
            return it->second;
        }
    }
    addrinfo hints;
    // Zeroed hints leave the family unspecified, so both IPv4 and IPv6 addresses can be returned;
    // the stream type avoids repeats of an address for other socket types.
    memset(&hints, 0, sizeof(hints));
    hints.ai_socktype = SOCK_STREAM;
    // Numeric service: no reliance on the services table.
    hints.ai_flags = AI_NUMERICSERV;
    std::string service = std::to_string(inAddr.GetPort());
    std::string host = inAddr.GetHostText();
    addrinfo* list = nullptr;
    IDnsResolver* resolver = Resolver();
    // Runs without the lock. Two threads that miss the same key may both resolve it; the later
    // store wins, and each still holds a valid list of its own.
    int rc = resolver->GetAddrInfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || !list) {
        MX_ERROR_TRACE("CDnsManager::GetAddrInfo, getaddrinfo() failed!"
                       << " err=" << rc << " reason=" << gai_strerror(rc) << ",addr=" << key);
        return CAddrInfoList();
    }
    // The deleter captures the resolver that made the list, so a later SetResolver cannot send it
    // to the wrong one to be freed.
    CAddrInfoList shared(
        list, [resolver](const addrinfo* p) { resolver->FreeAddrInfo(const_cast<addrinfo*>(p)); });
    CLockObjT<CMutexWrapper> guard(&m_mutex);
    m_addrInfoMap[key] = shared;
    return shared;
}

void CDnsManager::ResetAddrInfo(const CNetAddress& inAddr) {
    // The arguments must match those in GetAddrInfo, or the key would differ and the stale list
    // would stay cached.
    std::string key = inAddr.GetWholeAddress(0, 80);
    MX_INFO_TRACE("CDnsManager::ResetAddrInfo,strAddr=" << key);
    CLockObjT<CMutexWrapper> guard(&m_mutex);
    m_addrInfoMap.erase(key);
}

void CDnsManager::OnTimer(CTimerWrapper*) {
    SweepExpired(TimeOfDay());
}

// This is what ends a record's life by age. The comparison is strict and runs every 3 seconds, so
// a failure aged exactly 3 seconds survives until the next sweep, at about 6, and a success can
// last about 603.
void CDnsManager::SweepExpired(const CTimeValueWrapper& inNow) {
    CLockObjT<CMutexWrapper> guard(&m_mutex);
    const CTimeValueWrapper successLife(kSuccessLifeSec, 0);
    const CTimeValueWrapper failureLife(kFailureLifeSec, 0);
    for (auto it = m_CacheRecords.begin(); it != m_CacheRecords.end();) {
        CDnsRecord* record = it->second.Get();
        CTimeValueWrapper age = inNow - record->m_time;
        bool expired = (record->m_State == CDnsRecord::RSV_SUCCESS && age > successLife) ||
                       (record->m_State == CDnsRecord::RSV_FAILED && age > failureLife);
        // Erasing invalidates the iterator, so the walk continues from the one erase returns.
        it = expired ? m_CacheRecords.erase(it) : std::next(it);
    }
}
