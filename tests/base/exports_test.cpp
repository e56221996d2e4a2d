/*
 * Loads the library at MORVEX_SO at run time and looks each expected function up by string, so one
 * that is exported under a mangled name, or not at all, is reported by name.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// The host application finds these by their plain C names.
TEST(BaseExports, PlainNamesInSharedLibrary) {
    void* so = dlopen(MORVEX_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(so, nullptr) << dlerror();
    const char* names[] = {"get_tick_count",   "ResetTickCountBase", "Sleep",
                           "GetRPHome",        "OpenLogDev",         "CloseLogDev",
                           "WriteLogDev",      "RefreshLogSettings", "sha1_starts",
                           "sha1_update",      "sha1_finish",        "sha1",
                           "sha1_file",        "sha1_hmac_starts",   "sha1_hmac_update",
                           "sha1_hmac_finish", "sha1_hmac_reset",    "sha1_hmac",
                           "WriteLogLine"};
    for (const char* name : names) EXPECT_NE(dlsym(so, name), nullptr) << name;
    using TickFn = unsigned (*)();
    auto tick = reinterpret_cast<TickFn>(dlsym(so, "get_tick_count"));
    // A missing symbol above fails the test without ending it, so a null pointer can still arrive
    // here.
    if (tick)
        tick();
    dlclose(so);
}

}  // namespace
