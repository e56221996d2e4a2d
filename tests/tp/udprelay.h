// A loopback relay thread between a UDP client and server: two sockets on 127.0.0.1, every
// datagram through the seeded model of simlink.h (CRelay) in real time. Start and stop from
// the test's thread; the relay runs on its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "simlink.h"

namespace tptest {

class CLoopbackRelay {
public:
    CLoopbackRelay(uint64_t inSeed, const CImpairment& inUp, const CImpairment& inDown)
        : m_up(inSeed * 2 + 1, inUp), m_down(inSeed * 2 + 2, inDown) {}
    ~CLoopbackRelay() { Stop(); }

    // Clients send to the returned port; the relay forwards to inServerPort.
    int Start(int inListenPort, int inServerPort) {
        m_front = Bind(inListenPort);
        m_back = Bind(0);
        m_server = Address(inServerPort);
        m_thread = std::thread([this] { Run(); });
        return inListenPort;
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_front >= 0)
            close(m_front);
        if (m_back >= 0)
            close(m_back);
        m_front = m_back = -1;
    }
    // A datagram to the server from the relay's side: to the server it comes from the client.
    void Inject(const std::string& inDatagram) {
        std::lock_guard<std::mutex> lock(m_mutex);
        sendto(m_back, inDatagram.data(), inDatagram.size(), 0,
               reinterpret_cast<sockaddr*>(&m_server), sizeof(m_server));
    }
    uint64_t Dropped() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_up.m_dropped + m_down.m_dropped;
    }

private:
    static sockaddr_in Address(int inPort) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(inPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    static int Bind(int inPort) {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int size = 4 << 20;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        sockaddr_in a = Address(inPort);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        return s;
    }
    static uint64_t NowMs() {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    void Run() {
        char buf[65536];
        while (!m_stop) {
            pollfd fds[2] = {{m_front, POLLIN, 0}, {m_back, POLLIN, 0}};
            poll(fds, 2, 1);
            uint64_t now = NowMs();
            std::lock_guard<std::mutex> lock(m_mutex);
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof(from);
                ssize_t n =
                    recvfrom(m_front, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0)
                    break;
                m_client = from;
                m_haveClient = true;
                m_up.Send(std::string(buf, static_cast<size_t>(n)), now);
            }
            for (;;) {
                ssize_t n = recv(m_back, buf, sizeof buf, 0);
                if (n < 0)
                    break;
                m_down.Send(std::string(buf, static_cast<size_t>(n)), now);
            }
            m_up.Deliver(now, [this](const std::string& d) {
                sendto(m_back, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&m_server),
                       sizeof(m_server));
            });
            m_down.Deliver(now, [this](const std::string& d) {
                if (m_haveClient)
                    sendto(m_front, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&m_client),
                           sizeof(m_client));
            });
        }
    }

    std::mutex m_mutex;
    CRelay m_up;    // client to server
    CRelay m_down;  // server to client
    int m_front = -1;
    int m_back = -1;
    sockaddr_in m_server{};
    sockaddr_in m_client{};
    bool m_haveClient = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace tptest
