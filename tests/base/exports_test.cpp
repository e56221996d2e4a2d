#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// The host application finds these by their plain C names.
TEST(BaseExports, PlainNamesInSharedLibrary) {
  void* so = dlopen(MORVEX_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(so, nullptr) << dlerror();
  const char* names[] = {"get_tick_count", "ResetTickCountBase", "Sleep",      "OpenLogDev",
                         "CloseLogDev",    "WriteLogDev",        "RefreshLogSettings"};
  for (const char* name : names) EXPECT_NE(dlsym(so, name), nullptr) << name;
  using TickFn = unsigned (*)();
  auto tick = reinterpret_cast<TickFn>(dlsym(so, "get_tick_count"));
  if (tick) tick();
  dlclose(so);
}

}  // namespace
