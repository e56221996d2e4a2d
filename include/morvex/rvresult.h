// Result codes shared by every layer, with their names and meanings for messages. Plain
// constants and functions; any thread.
#pragma once

#include <cstdint>

typedef uint32_t RvResult;

#define RV_OK 0u
#define RV_SUCCEEDED(rv) ((rv) == RV_OK)
#define RV_FAILED(rv) ((rv) != RV_OK)

#define RV_ERROR_FAILURE 10001u
#define RV_ERROR_NOT_AVAILABLE 10002u
#define RV_ERROR_ALREADY_INITIALIZED 10003u
#define RV_ERROR_NOT_IMPLEMENTED 10004u
#define RV_ERROR_NULL_POINTER 10005u
#define RV_ERROR_UNEXPECTED 10006u
#define RV_ERROR_OUT_OF_MEMORY 10007u
#define RV_ERROR_INVALID_ARG 10008u
#define RV_ERROR_INVALID_OPERATION 10009u  // closed, not connected
#define RV_ERROR_WOULD_BLOCK 10010u        // in progress
#define RV_ERROR_NOT_FOUND 10011u
#define RV_ERROR_FOUND 10012u
#define RV_ERROR_PARTIAL_DATA 10013u  // not enough data or room yet; a send holds the data
#define RV_ERROR_TIMEOUT 10014u
#define RV_ERROR_WRONG_STATUS 10015u
#define RV_ERROR_NO_MSG_QUEUE 10016u
#define RV_ERROR_OPEN_FAILED 10017u
#define RV_ERROR_DECODE_FAILED 10018u

#define RV_ERROR_NETWORK_SOCKET 20001u
#define RV_ERROR_NETWORK_DNS 20002u
#define RV_ERROR_NETWORK_CONNECT 20004u
#define RV_ERROR_NETWORK_CONNECT_TIMEOUT 20005u
#define RV_ERROR_NETWORK_PROXY 20007u
#define RV_ERROR_NETWORK_PROXY_CONNECT 20008u  // no connection through any proxy could start
#define RV_ERROR_NETWORK_PORT_CLOSED 20012u    // a UDP transport that left its port
#define RV_ERROR_NETWORK_HTTP_STATUS 20014u
#define RV_ERROR_NETWORK_RESEND_TIMEOUT 20016u  // a requested resend did not arrive in time

// A code's name as defined above and a short meaning, for a message a person reads.
struct RvResultInfo {
    RvResult code;
    const char* name;
    const char* text;
};

// The entry of `rv`, or null for a value that is no code above.
inline const RvResultInfo* RvResultFind(RvResult rv) {
#define MX_RV_INFO(code, text) \
    { code, #code, text }
    static const RvResultInfo kInfo[] = {
        MX_RV_INFO(RV_OK, "done"),
        MX_RV_INFO(RV_ERROR_FAILURE, "the operation failed"),
        MX_RV_INFO(RV_ERROR_NOT_AVAILABLE, "not available"),
        MX_RV_INFO(RV_ERROR_ALREADY_INITIALIZED, "already initialized"),
        MX_RV_INFO(RV_ERROR_NOT_IMPLEMENTED, "not implemented"),
        MX_RV_INFO(RV_ERROR_NULL_POINTER, "a required object is missing"),
        MX_RV_INFO(RV_ERROR_UNEXPECTED, "an unexpected state or answer"),
        MX_RV_INFO(RV_ERROR_OUT_OF_MEMORY, "out of memory"),
        MX_RV_INFO(RV_ERROR_INVALID_ARG, "an argument is not valid"),
        MX_RV_INFO(RV_ERROR_INVALID_OPERATION, "not possible now (closed or not connected)"),
        MX_RV_INFO(RV_ERROR_WOULD_BLOCK, "still in progress"),
        MX_RV_INFO(RV_ERROR_NOT_FOUND, "not found"),
        MX_RV_INFO(RV_ERROR_FOUND, "already there"),
        MX_RV_INFO(RV_ERROR_PARTIAL_DATA, "not enough data or room yet"),
        MX_RV_INFO(RV_ERROR_TIMEOUT, "timed out"),
        MX_RV_INFO(RV_ERROR_WRONG_STATUS, "not allowed in the current state"),
        MX_RV_INFO(RV_ERROR_NO_MSG_QUEUE, "no message queue on this thread"),
        MX_RV_INFO(RV_ERROR_OPEN_FAILED, "the file cannot be opened"),
        MX_RV_INFO(RV_ERROR_DECODE_FAILED, "the data cannot be decoded"),
        MX_RV_INFO(RV_ERROR_NETWORK_SOCKET, "a socket cannot be made or used"),
        MX_RV_INFO(RV_ERROR_NETWORK_DNS, "the host name cannot be resolved"),
        MX_RV_INFO(RV_ERROR_NETWORK_CONNECT, "the connection failed"),
        MX_RV_INFO(RV_ERROR_NETWORK_CONNECT_TIMEOUT, "the connection timed out"),
        MX_RV_INFO(RV_ERROR_NETWORK_PROXY, "the proxy failed"),
        MX_RV_INFO(RV_ERROR_NETWORK_PROXY_CONNECT, "no connection through any proxy could start"),
        MX_RV_INFO(RV_ERROR_NETWORK_PORT_CLOSED, "the transport left its port"),
        MX_RV_INFO(RV_ERROR_NETWORK_HTTP_STATUS, "the server answered with an HTTP error status"),
        MX_RV_INFO(RV_ERROR_NETWORK_RESEND_TIMEOUT, "a requested resend did not arrive in time"),
    };
#undef MX_RV_INFO
    for (const RvResultInfo& info : kInfo)
        if (info.code == rv)
            return &info;
    return nullptr;
}

// "RV_ERROR_OPEN_FAILED" for 10017; "RV_UNKNOWN" for a value that is no code.
inline const char* RvResultName(RvResult rv) {
    const RvResultInfo* info = RvResultFind(rv);
    return info ? info->name : "RV_UNKNOWN";
}

// "the file cannot be opened" for 10017; "an unknown result code" for a value that is no code.
inline const char* RvResultText(RvResult rv) {
    const RvResultInfo* info = RvResultFind(rv);
    return info ? info->text : "an unknown result code";
}
