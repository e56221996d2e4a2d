/*
 * Checks how reference-counted objects are kept and deleted through CSmartPointer, and how
 * CSingletonT makes and cleans up its instances. The test objects report their destruction through
 * counters or strings that outlive them, so a deletion can be seen without touching the dead
 * object. AddReference and ReleaseReference return the new count, so the tests read a count by
 * adding a reference and giving it back at once.
 */
#include "base/buffer/refctl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts its destructions in a counter the test owns.
class CCounted : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    explicit CCounted(int* destroyed) : m_destroyed(destroyed) {}
    ~CCounted() override { ++*m_destroyed; }
    CSmartPointer<CCounted> m_keep;  // another object that only this one keeps alive

private:
    int* m_destroyed;
};

class CShared : public CReferenceControlT<CMutexWrapper> {
public:
    explicit CShared(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
    ~CShared() override { m_destroyed->fetch_add(1); }

private:
    std::atomic<int>* m_destroyed;
};

// Through the interface, as transports and connectors are held.
class IThing : public IReferenceControl {};
// The interface and the counting come from two separate bases, so both methods are overridden here
// to send calls made through IThing to the one count in CReferenceControlT.
class CThing : public IThing, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    uint32_t AddReference() override { return CReferenceControlT::AddReference(); }
    uint32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
};

// Objects start at count 0. With p and q holding a, the count is 2 and one more AddReference
// returns 3. After p = b only q holds a, so clearing q deletes it.
TEST(SmartPointer, AssignmentOrderAndCounts) {
    int destroyed = 0;
    CCounted* a = new CCounted(&destroyed);
    CCounted* b = new CCounted(&destroyed);
    {
        CSmartPointer<CCounted> p(a);
        CSmartPointer<CCounted> q(p);
        EXPECT_EQ(a->AddReference(), 3u);
        EXPECT_EQ(a->ReleaseReference(), 2u);

        p = a;  // the object it already holds: nothing changes
        CSmartPointer<CCounted>& alias = p;
        p = alias;
        EXPECT_EQ(a->AddReference(), 3u);
        a->ReleaseReference();

        p = b;
        EXPECT_EQ(b->AddReference(), 2u);
        b->ReleaseReference();
        q = nullptr;  // a's last reference
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(q.Get(), nullptr);
        EXPECT_TRUE(p == b);

        // A move hands the reference over without changing the count: b still has one holder, so
        // AddReference returns 2, and p is left null.
        CSmartPointer<CCounted> moved(std::move(p));
        EXPECT_EQ(p.Get(), nullptr);
        EXPECT_EQ(b->AddReference(), 2u);
        b->ReleaseReference();
    }
    EXPECT_EQ(destroyed, 2);
}

// The new object gets its reference before the old one lets go of it.
TEST(SmartPointer, NewObjectKeptAliveOnlyByTheOld) {
    int destroyed = 0;
    CCounted* old = new CCounted(&destroyed);
    CCounted* inner = new CCounted(&destroyed);
    old->m_keep = inner;
    CSmartPointer<CCounted> p(old);
    // The count of inner goes from 1 to 2 when p takes it, then back to 1 when old is destroyed.
    // In the opposite order it would reach 0 and p would be left with a deleted object.
    p = inner;  // releases old, whose destructor drops its reference to inner
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(inner->AddReference(), 2u);
    inner->ReleaseReference();
    p = nullptr;
    EXPECT_EQ(destroyed, 2);
}

TEST(SmartPointer, InterfaceAndEmptyArrow) {
    CSmartPointer<IThing> thing(new CThing);
    CSmartPointer<IThing> other;
    other = thing;
    EXPECT_EQ(thing->AddReference(), 3u);
    thing->ReleaseReference();

    CSmartPointer<IThing> none;
    testing::internal::CaptureStderr();
    // The assertion is logged and the null pointer returned, so execution goes on and the caller
    // gets the null.
    EXPECT_EQ(none.operator->(), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" Assert failed: m_rawPtr\n"), std::string::npos) << err;
}

TEST(ReferenceControl, ReleaseAtZeroWarnsAndReturnsZero) {
    int destroyed = 0;
    // This object is on the stack, so a delete on the surplus release would be fatal. Its own
    // destructor raises the counter at the end of the test, after the checks.
    CCounted idle(&destroyed);  // count 0, never handed out
    CCounted* other = new CCounted(&destroyed);
    other->AddReference();
    testing::internal::CaptureStderr();
    EXPECT_EQ(idle.ReleaseReference(), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARN: ReleaseReference,wrong value=0 this=0x"), std::string::npos) << err;
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(other->ReleaseReference(), 0u);
    EXPECT_EQ(destroyed, 1);
}

// Many threads sharing one mutex-counted object: exactly one deletion, and no race.
TEST(ReferenceControl, MutexCountAcrossThreads) {
    std::atomic<int> destroyed{0};
    CShared* shared = new CShared(&destroyed);
    shared->AddReference();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread's reference is taken before the thread starts, and the test keeps its own
        // until all are started. Otherwise an early finisher could bring the count to 0 and delete
        // the object under the others.
        shared->AddReference();
        threads.emplace_back([shared] {
            for (int i = 0; i < 2000; ++i) {
                CSmartPointer<CShared> p(shared);
                CSmartPointer<CShared> q = p;
            }
            shared->ReleaseReference();
        });
    }
    shared->ReleaseReference();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(destroyed.load(), 1);
}

std::atomic<int> g_racerMade{0};
class CRacer {
public:
    CRacer() { g_racerMade.fetch_add(1); }
    int m_value = 42;
};

// The flag holds the threads back until all eight exist, so that they reach Instance close
// together. The vector has its full size from the start and each thread writes its own element, so
// it needs no lock.
TEST(Singleton, EightRacingThreadsMakeOne) {
    std::atomic<bool> go{false};
    std::vector<CRacer*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            seen[t] = CSingletonT<CRacer>::Instance();
        });
    }
    go.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(g_racerMade.load(), 1);
    for (CRacer* p : seen) {
        ASSERT_EQ(p, seen[0]);
        EXPECT_EQ(p->m_value, 42);
    }
}

std::string g_order;
// Each letter makes a distinct type and so a singleton of its own, and the string records the
// order of construction and destruction.
template <char Name>
class COrdered {
public:
    COrdered() { g_order += std::string("+") + Name; }
    ~COrdered() { g_order += std::string("-") + Name; }
};

// CleanAll ends every singleton of the process, so it runs in a child.
TEST(SingletonDeathTest, CleanAllNewestFirst) {
    EXPECT_EXIT(
        {
            COrdered<'A'>* a = CSingletonT<COrdered<'A'>>::Instance();
            CSingletonT<COrdered<'B'>>::Instance();
            CSingletonT<COrdered<'C'>>::Instance();
            CCleanBase::CleanAll();
            bool ok = g_order == "+A+B+C-C-B-A";
            COrdered<'A'>* again = CSingletonT<COrdered<'A'>>::Instance();
            ok = ok && g_order == "+A+B+C-C-B-A+A" && again != nullptr;
            (void)a;
            CCleanBase::CleanAll();
            ok = ok && g_order == "+A+B+C-C-B-A+A-A";
            fprintf(stderr, "order %s\n", g_order.c_str());
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "order \\+A\\+B\\+C-C-B-A\\+A-A");
}

}  // namespace
