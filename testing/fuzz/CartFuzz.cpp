// The print client's cart files, which it keeps in the user's folder: the
// input is read as a cart file (bundles, then cart items with their
// products), the items are written back as the cart writes them, that file
// is read again and written once more. The second file must equal the
// first: what the cart wrote, it reads back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CartFile.h"
#include "FuzzSupport.h"
#include "platform/Text.h"
#include "platform/xml/XmlHelper.h"

namespace {

using zx::fuzz::Cart;
using zx::fuzz::ReadCart;
using zx::fuzz::WriteCart;

std::wstring g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string path = zx::fuzz::ScratchPath("cart", ".xml");
  g_path = zx::Utf8ToWide(path);
  std::atexit([] { std::remove(zx::WideToUtf8(g_path).c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CXmlDoc input;
  Cart first;
  if (!input.LoadMemory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size)) ||
      !ReadCart(input.GetRoot(), first))
    return 0;
  const std::string written = WriteCart(first, g_path);
  CXmlDoc reread;
  Cart second;
  if (!reread.LoadFile(g_path.c_str()) || !ReadCart(reread.GetRoot(), second)) {
    std::fprintf(stderr, "the cart's own file does not read:\n%s\n", written.c_str());
    std::abort();
  }
  const std::string again = WriteCart(second, g_path);
  if (again != written) {
    std::fprintf(stderr, "written:\n%s\nread and written again:\n%s\n", written.c_str(), again.c_str());
    std::abort();
  }
  return 0;
}
