// The argument of TP_OPT_BIND_THREAD: where a transport moves and what runs there after the move.
// Built and consumed on network threads.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/loop/netthreadmgr.h"

class CThreadWrapper;
class CEventWrapper;
class IMsg;

class CBindThreadOptParam {
public:
    CBindThreadOptParam(CThreadWrapper* inThread, LBStrategy inStrategy, std::string inGroupId)
        : m_thread(inThread), m_lbStrategy(inStrategy), m_groupId(std::move(inGroupId)) {
        MX_ASSERT(m_thread);
    }
    // Messages run on the target thread after the move, the last added first.
    void AddMsg(IMsg* inMsg) {
        if (inMsg) {
            m_msgs.push_back(inMsg);
        }
    }

    CThreadWrapper* m_thread;
    LBStrategy m_lbStrategy;
    std::string m_groupId;
    // Held back on the target thread until signalled; deleted by the transport that moves.
    CEventWrapper* m_event = nullptr;
    std::vector<IMsg*> m_msgs;
};
