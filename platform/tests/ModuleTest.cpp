#include "platform/Module.h"

#include <gtest/gtest.h>

namespace zx {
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

}  // namespace
}  // namespace zx
