#include "platform/Module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace zx {
// This file's names stay its own: test programs compile several files as
// one unit.
namespace module_test {
namespace {

TEST(Module, WindowsNamesMapToLinuxLibraryNames) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"Corvel.dll", L"libCorvel.so"},
      {L"Bundlo.DLL", L"libBundlo.so"},
      {L"plugins\\Renovar.dll", L"plugins/libRenovar.so"},
      {L"libWebmule.so", L"libWebmule.so"},
  };
  for (const auto& c : cases) EXPECT_EQ(LinuxModuleName(c.in), c.out) << c.in;
}

TEST(Module, LoadsASystemLibraryAndFindsSymbols) {
  Module m(L"libm.so.6");
  ASSERT_TRUE(m.loaded()) << m.error();
  auto cosine = m.function<double (*)(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(m.symbol("no_such_symbol_here"), nullptr);

  Module missing(L"NoSuchLibrary.dll");
  EXPECT_FALSE(missing.loaded());
  EXPECT_FALSE(missing.error().empty());
}

// What a module's DllCanUnloadNow answers at each poll, then 0 for good.
std::vector<int32_t> g_answers;
std::atomic<size_t> g_asked{0};

int32_t ScriptedCanUnloadNow() {
  // One poll thread asks; the count is published after the answer is read.
  const size_t at = g_asked.load();
  const int32_t answer = at < g_answers.size() ? g_answers[at] : 0;
  g_asked.store(at + 1);
  return answer;
}

// Polls 10 ms apart; true once `done` holds, within 20 s.
template <class Done>
bool Eventually(Done done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// A module is given back only after two polls in a row found it unused; a
// use in between starts the count again. Then it is asked no more.
TEST(Module, AModuleInUseIsFreedAfterTwoPollsInARowFindItUnused) {
  const double scale = PeriodScale();
  SetPeriodScale(0.01);
  const struct {
    std::vector<int32_t> answers;
    size_t asked;
  } cases[] = {{{}, 2}, {{1, 1, 1}, 5}, {{1, 0, 1, 0, 1}, 7}};
  for (const auto& c : cases) {
    g_answers = c.answers;
    g_asked = 0;
    void* handle = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    FreeModuleWhenUnused(handle, &ScriptedCanUnloadNow);
    EXPECT_TRUE(Eventually([&] { return g_asked.load() >= c.asked; })) << g_asked.load();
    // Ten more periods: no further question once it was given back.
    std::this_thread::sleep_for(Period(1000) * 10);
    EXPECT_EQ(g_asked.load(), c.asked);
  }
  SetPeriodScale(scale);
}

}  // namespace
}  // namespace module_test
}  // namespace zx
