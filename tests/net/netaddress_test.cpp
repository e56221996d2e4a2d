// Endpoint text forms, their order as map keys, and the socket handle's one property.
#include <gtest/gtest.h>

#include "net/socket/netaddress.h"
#include "net/socket/socketwrapper.h"

// Each row parses with a fresh address, so nothing carries over from the row before. A scheme
// supplies the port (80 or 443) when none is written, and a bare host gets port 0. The path is cut
// off after an explicit port and stays in the host name without one. Refused rows leave an empty
// host and port 0.
TEST(NetAddress, SetFromTextTable) {
    struct CCase {
        const char* m_text;
        RvResult m_result;
        const char* m_host;
        unsigned short m_port;
    } cases[] = {
        {"media.example.com:1935", RV_OK, "media.example.com", 1935},
        {"http://media.example.com", RV_OK, "media.example.com", 80},
        {"https://media.example.com", RV_OK, "media.example.com", 443},
        {"http://media.example.com:80/path/x", RV_OK, "media.example.com", 80},
        {"http://media.example.com/path", RV_OK, "media.example.com/path", 80},
        {"bare-host", RV_OK, "bare-host", 0},
        {"host:65535", RV_OK, "host", 65535},
        {"host:65536", RV_ERROR_INVALID_ARG, "", 0},  // refused, not wrapped to port 0
        {"host:99999", RV_ERROR_INVALID_ARG, "", 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_text);
        CNetAddress addr;
        EXPECT_EQ(c.m_result, addr.Set(c.m_text));
        EXPECT_EQ(c.m_host, addr.GetHostName());
        EXPECT_EQ(c.m_port, addr.GetPort());
    }
    CNetAddress addr;
    EXPECT_EQ(RV_ERROR_INVALID_ARG, addr.Set(static_cast<const char*>(nullptr)));
    // 256 characters are too long for a host name, and the error differs from the one for a bad
    // port or null text.
    EXPECT_EQ(RV_ERROR_INVALID_OPERATION, addr.Set((std::string(256, 'h') + ":80").c_str()));
}

TEST(NetAddress, ResolvedFormsAndWholeAddress) {
    // A null host stands for the wildcard address, so there is nothing to look up.
    CNetAddress any(nullptr, 5000);
    EXPECT_TRUE(any.IsResolved());
    EXPECT_EQ("0.0.0.0:5000", any.GetWholeAddress());
    // The port is left out when it equals the second argument: 80 against 80 gives the bare host,
    // while 8080 against 80 below keeps ":8080".
    EXPECT_EQ("media.example.com", CNetAddress("media.example.com", 80).GetWholeAddress(0, 80));
    CNetAddress numeric("127.0.0.1", 8080);
    EXPECT_FALSE(numeric.IsResolved());  // a dotted quad is still a name to resolve...
    EXPECT_EQ("127.0.0.1", numeric.GetIpDisplayName());  // ...whose address is already known
    EXPECT_EQ(RV_OK, numeric.TryResolve());              // no look-up needed
    EXPECT_TRUE(numeric.IsResolved());
    EXPECT_EQ("127.0.0.1:8080", numeric.GetWholeAddress(0, 80));
    CNetAddress byString;
    EXPECT_EQ(RV_OK, byString.SetIpAddrByString("127.0.0.1"));
    EXPECT_TRUE(byString.IsResolved());
    EXPECT_EQ(RV_ERROR_FAILURE, byString.SetIpAddrByString("nothing.invalid"));
    // The failed call above kept the earlier address.
    EXPECT_EQ("127.0.0.1", byString.GetIpDisplayName());
}

TEST(NetAddress, CompareIgnoresHostNames) {
    CNetAddressCmp less;
    // Neither address is less than the other, so a map would treat the two as one key.
    CNetAddress a("one", 80), b("two", 80);
    EXPECT_FALSE(less(a, b));
    EXPECT_FALSE(less(b, a));
    CNetAddress high, low;
    high.SetIpNetOrder(0x02000000u);
    low.SetIpNetOrder(0x01000000u);
    EXPECT_TRUE(less(high, low));  // the greater word first
    // With equal addresses the port decides, again the greater first: 2 sorts before 1.
    high.SetIpNetOrder(0x01000000u);
    high.SetPort(2);
    low.SetPort(1);
    EXPECT_TRUE(less(high, low));
}

TEST(SocketWrapper, OnlyNonBlockingIsAProperty) {
    CSocketWrapper sock;
    ASSERT_EQ(0, sock.Open(AF_INET, SOCK_STREAM, 0, 1));
    EXPECT_EQ(-1, sock.Enable(1));
    EXPECT_EQ(0, sock.Enable(CIPCSap::NON_BLOCK));
    EXPECT_EQ(0, sock.Disable(CIPCSap::NON_BLOCK));
    EXPECT_EQ(0, sock.Close());
    EXPECT_EQ(OS_INVALID_HANDLE, sock.GetHandle());
    // Closing twice is allowed: the first close resets the handle, and the second still returns 0.
    EXPECT_EQ(0, sock.Close());
}
