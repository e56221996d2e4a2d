// Result codes shared by every layer. Plain constants; any thread.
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
