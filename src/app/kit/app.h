// The application's life: hooks that run when the host says it is about to end. Main loop
// thread only.
#pragma once

#include <functional>

#include "morvex/export.h"

namespace mx {

class MX_EXPORT App {
public:
    using HookId = unsigned long;
    static HookId addTerminateHook(std::function<void()> hook);
    static void removeTerminateHook(HookId id);
    // Called by the host before it exits: runs every hook, in the order added.
    static void willTerminate();
};

}  // namespace mx
