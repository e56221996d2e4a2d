/*
 * Keeps a process-wide list of callbacks under increasing ids and calls them in insertion order at
 * termination. The calls assert the main loop's thread, which stands in for a lock.
 */
#include "app/kit/app.h"

#include <utility>
#include <vector>

#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"

namespace mx {

namespace {
std::vector<std::pair<App::HookId, std::function<void()>>>& hooks() {
    static auto* list = new std::vector<std::pair<App::HookId, std::function<void()>>>();
    return *list;
}
App::HookId g_nextHook = 1;
}  // namespace

App::HookId App::addTerminateHook(std::function<void()> hook) {
    MXA_ASSERT_MAIN_RETURN(0);
    hooks().emplace_back(g_nextHook, std::move(hook));
    return g_nextHook++;
}

void App::removeTerminateHook(HookId id) {
    MXA_ASSERT_MAIN_RETURN();
    auto& list = hooks();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == id) {
            list.erase(it);
            return;
        }
    }
}

void App::willTerminate() {
    MXA_ASSERT_MAIN_RETURN();
    // Since the copy is what runs, a hook removed by an earlier one is still called this time.
    auto list = hooks();  // a hook may remove itself
    for (auto& h : list)
        if (h.second)
            h.second();
}

}  // namespace mx
