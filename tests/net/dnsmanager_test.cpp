// The name cache through a resolver seam that counts and fails look-ups.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "net/socket/dnsmanager.h"
#include "net_test_support.h"

using namespace nettest;

// Installs no resolver of its own, unlike DnsManagerTest, so its test makes a real look-up.
class DnsManager : public CNetTest {};

namespace {

// The counters and the failure flag are atomic and the service list has a lock, because look-ups
// may run on another thread while the test reads them.
class CCountingResolver : public IDnsResolver {
public:
    int GetHostByName(const std::string& inHost, std::vector<uint32_t>& outAddrs,
                      std::string& outName) override {
        // Counted before the delay and the failure check, so a failed look-up counts too; the
        // expiry test relies on this.
        ++m_hostCalls;
        // Holds the look-up open so that a test can add a second observer, or cancel, before there
        // is a result.
        usleep(m_delayUs);
        if (m_fail)
            return 1;  // HOST_NOT_FOUND
        uint32_t a;
        // inet_pton stores the address in network byte order, the form in which the cache test
        // reads it back as 10.1.2.3.
        inet_pton(AF_INET, "10.1.2.3", &a);
        outAddrs.push_back(a);
        outName = inHost;
        return 0;
    }
    int GetAddrInfo(const char* inHost, const char* inService, const addrinfo* inHints,
                    addrinfo** outList) override {
        ++m_addrCalls;
        {
            // The lock covers just the list, so getaddrinfo below runs without it and a slow
            // look-up does not block a reader.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_services.push_back(inService);
        }
        return getaddrinfo(inHost, inService, inHints, outList);
    }
    // Lists come from getaddrinfo, so they must go back through freeaddrinfo.
    void FreeAddrInfo(addrinfo* inList) override { freeaddrinfo(inList); }

    std::atomic<int> m_hostCalls{0};
    std::atomic<int> m_addrCalls{0};
    std::atomic<bool> m_fail{false};
    // Not atomic, so a test sets it before it starts a look-up.
    useconds_t m_delayUs = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_services;
};

// Keeps topic, result and calling thread of a notification at the same index of three vectors,
// under one lock, since the call may come on the network thread while the test polls Count().
class CObserver : public IObserver {
public:
    void OnObserve(const char* inTopic, void* inArg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_topics.push_back(inTopic);
        // The argument must point to an int, 0 for success. It is copied here, so nothing depends
        // on the pointer after the call.
        m_results.push_back(*static_cast<int*>(inArg));
        m_threads.push_back(GetCurrentThreadId());
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results.size();
    }
    std::mutex m_mutex;
    std::vector<std::string> m_topics;
    std::vector<int> m_results;
    std::vector<MX_THREAD_ID> m_threads;
};

class DnsManagerTest : public CNetTest {
protected:
    void SetUp() override {
        CNetTest::SetUp();
        // The manager is a singleton and keeps its state between tests, so the cache is emptied
        // once the counting resolver is in place; an entry left by an earlier test would spoil the
        // call counts.
        CDnsManager::SetResolver(&m_resolver);
        CDnsManager::Instance()->ClearCache();
    }
    // Lists made by this resolver go before it does.
    void TearDown() override {
        CDnsManager::Instance()->ClearCache();
        // The resolver is a member of the fixture, so the manager must let go of the pointer
        // before the fixture is destroyed.
        CDnsManager::SetResolver(nullptr);
        CNetTest::TearDown();
    }
    CCountingResolver m_resolver;
};

}  // namespace

TEST_F(DnsManagerTest, TwoObserversOnTwoThreadsShareOneResolution) {
    // 0.1 s keeps the first look-up pending while the network thread asks for the same host;
    // without the delay the second call could find the answer cached.
    m_resolver.m_delayUs = 100000;
    CDnsManager* dns = CDnsManager::Instance();
    CObserver onMain, onNetwork, repeated;
    CDnsRecord* record = nullptr;
    EXPECT_EQ(RV_ERROR_WOULD_BLOCK, dns->AsyncResolve(record, "cached.test", &onMain));
    RvResult rv = 0;
    // The lambda writes rv by reference and rv is read right after, so the test relies on RunOn
    // returning once the lambda has finished.
    RunOn(NetworkThread(), [&] {
        CDnsRecord* r = nullptr;
        rv = dns->AsyncResolve(r, "cached.test", &onNetwork);
    });
    EXPECT_EQ(RV_ERROR_WOULD_BLOCK, rv);
    // An observer already waiting is told for its first host only.
    EXPECT_EQ(RV_ERROR_WOULD_BLOCK, dns->AsyncResolve(record, "other.test", &onMain));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return onMain.Count() == 1 && onNetwork.Count() == 1; }));
    // The predicate stays false, so this pumps for the whole timeout and gives an unwanted second
    // notification time to arrive before the counts are checked.
    mxtest::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(2, m_resolver.m_hostCalls.load());  // cached.test once, other.test once
    EXPECT_EQ(1u, onMain.Count());
    EXPECT_EQ("DnsManager", onMain.m_topics[0]);
    EXPECT_EQ(0, onMain.m_results[0]);
    // An observer is called on the thread it asked from: the test's thread here, the network
    // thread below.
    EXPECT_TRUE(IsEqualCurrentThread(onMain.m_threads[0]));
    EXPECT_TRUE(IsThreadEqual(onNetwork.m_threads[0], NetworkThread()->GetId()));

    // Now cached: answered at once, and the address fills a pending CNetAddress.
    EXPECT_EQ(RV_OK, dns->AsyncResolve(record, "cached.test", &repeated));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ("10.1.2.3", CNetAddress::IpAddr4BytesToString(*record->begin()));
    // An immediate answer hands over a reference to the record, which the caller must release.
    record->ReleaseReference();
    CNetAddress addr("cached.test", 1935);
    EXPECT_EQ(RV_OK, addr.TryResolve());
    EXPECT_TRUE(addr.IsResolved());
    // The cache supplies just the host part; the port 1935 is the address's own.
    EXPECT_EQ("10.1.2.3:1935", addr.GetWholeAddress(0, 80));
    EXPECT_EQ(0u, repeated.Count());
}

TEST_F(DnsManagerTest, CancelledObserverIsNeverCalled) {
    m_resolver.m_delayUs = 100000;
    CDnsManager* dns = CDnsManager::Instance();
    CObserver observer;
    CDnsRecord* record = nullptr;
    EXPECT_EQ(RV_ERROR_WOULD_BLOCK, dns->AsyncResolve(record, "cancel.test", &observer));
    EXPECT_EQ(RV_OK, dns->CancelResolve(&observer));
    // The first cancel removed the observer, so a second one finds nothing.
    EXPECT_EQ(RV_ERROR_NOT_FOUND, dns->CancelResolve(&observer));
    // Must outlast the look-up's 0.1 s delay, or a late notification would go unnoticed.
    mxtest::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(0u, observer.Count());
}

// Successes live 600 s, failures 3 s; the sweep decides, with a given now.
TEST_F(DnsManagerTest, SuccessesAndFailuresExpireOnTheirOwnTimes) {
    CDnsManager* dns = CDnsManager::Instance();
    struct CCase {
        bool m_fail;
        long m_keptAtSec;
        long m_goneAtSec;
        // What FindInCache returns while the entry lives. A cached failure gives its own error,
        // which differs from the RV_ERROR_NOT_FOUND of an absent entry.
        RvResult m_cached;
    } cases[] = {
        {false, 599, 601, RV_OK},
        {true, 2, 4, RV_ERROR_NETWORK_DNS},
    };
    for (const CCase& c : cases) {
        m_resolver.m_fail = c.m_fail;
        const std::string host = c.m_fail ? "fail.test" : "ok.test";
        CDnsRecord* record = nullptr;
        RvResult rv = dns->SyncResolve(record, host);
        EXPECT_EQ(c.m_fail ? RV_ERROR_NETWORK_DNS : RV_OK, rv);
        if (record)
            record->ReleaseReference();
        // Taken after the look-up, so the entry is slightly older than this. Swept at +599 s a
        // success is just over 599 s old and stays; at +601 s it is past 600 and goes. For a
        // failure, +2 and +4 lie around 3 in the same way.
        const CTimeValueWrapper resolvedAt = CTimeValueWrapper::GetTimeOfDay();
        // Cleared after the release, so that a look-up that leaves the pointer alone cannot lead
        // to a second release.
        record = nullptr;
        EXPECT_EQ(c.m_cached, dns->FindInCache(host, record));
        if (record)
            record->ReleaseReference();
        dns->SweepExpired(resolvedAt + CTimeValueWrapper(c.m_keptAtSec, 0));
        record = nullptr;
        EXPECT_EQ(c.m_cached, dns->FindInCache(host, record)) << host;
        if (record)
            record->ReleaseReference();
        dns->SweepExpired(resolvedAt + CTimeValueWrapper(c.m_goneAtSec, 0));
        EXPECT_EQ(RV_ERROR_NOT_FOUND, dns->FindInCache(host, record)) << host;
    }
    // A cached failure does not stop a new attempt.
    int before = m_resolver.m_hostCalls.load();
    m_resolver.m_fail = true;
    CDnsRecord* record = nullptr;
    dns->SyncResolve(record, "fail.test");
    CObserver observer;
    EXPECT_EQ(RV_ERROR_WOULD_BLOCK, dns->AsyncResolve(record, "fail.test", &observer));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return observer.Count() == 1; }));
    EXPECT_NE(0, observer.m_results[0]);
    // One look-up from SyncResolve and one from AsyncResolve: the failure cached by the first did
    // not answer the second.
    EXPECT_EQ(before + 2, m_resolver.m_hostCalls.load());
}

TEST_F(DnsManagerTest, AddressListsAreCachedPerHostAndPortUntilCleared) {
    CDnsManager* dns = CDnsManager::Instance();
    CAddrInfoList first = dns->GetAddrInfo(CNetAddress("127.0.0.1", 8080));
    ASSERT_TRUE(first);
    CAddrInfoList again = dns->GetAddrInfo(CNetAddress("127.0.0.1", 8080));
    // The same pointer shows that the list is shared and not built again.
    EXPECT_EQ(first.get(), again.get());
    EXPECT_TRUE(dns->GetAddrInfo(CNetAddress("127.0.0.1", 443)));
    // Three requests but two look-ups, because port 443 is a separate entry from 8080.
    EXPECT_EQ(2, m_resolver.m_addrCalls.load());
    {
        std::lock_guard<std::mutex> lock(m_resolver.m_mutex);
        EXPECT_EQ((std::vector<std::string>{"8080", "443"}), m_resolver.m_services);
    }
    dns->ClearCache();
    // A list still held stays valid after the cache let go of it.
    EXPECT_EQ(AF_INET, first->ai_family);
    EXPECT_TRUE(dns->GetAddrInfo(CNetAddress("127.0.0.1", 8080)));
    EXPECT_EQ(3, m_resolver.m_addrCalls.load());
    // Drops the entry for this host and port, so the next request makes the fourth look-up.
    dns->ResetAddrInfo(CNetAddress("127.0.0.1", 8080));
    EXPECT_TRUE(dns->GetAddrInfo(CNetAddress("127.0.0.1", 8080)));
    EXPECT_EQ(4, m_resolver.m_addrCalls.load());
}

TEST_F(DnsManager, RealFailureForAnInvalidName) {
    CObserver observer;
    CDnsRecord* record = nullptr;
    EXPECT_EQ(RV_ERROR_WOULD_BLOCK,
              CDnsManager::Instance()->AsyncResolve(record, "nothing-here.invalid", &observer));
    // The .invalid domain is reserved and does not resolve, but a real resolver may take a while
    // to say so, hence the long timeout.
    ASSERT_TRUE(mxtest::PumpUntil([&] { return observer.Count() == 1; }, 15000));
    EXPECT_NE(0, observer.m_results[0]);
}
