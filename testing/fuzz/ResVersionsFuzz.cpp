// The catalogue's resource-version file, which the client writes over what
// the print service sent: the input is read as that file, saved and read
// again, which must give the same versions; then its header is merged into
// a file of the client's own, which must read back with the input's region,
// site and server version.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Text.h"
#include "platform/xml/XmlHelper.h"
#include "resources/ResVersionStore.h"

namespace {

std::wstring g_list, g_local;

const char kLocal[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sales version=\"1\" language=\"en\">"
    "<catalog serverversion=\"3\" site=\"base.example\"/><currency>USD</currency><region>us</region>"
    "<resource><product id=\"10\" resversion=\"1\" resserverversion=\"2\" retailerversion=\"0\"/></resource></sales>\n";

using Versions = std::vector<std::tuple<int32_t, uint32_t, uint32_t, uint32_t, int>>;

Versions Walk(CResVersionStore& store) {
  Versions all;
  int32_t id = 0;
  uint32_t version = 0, retailer = 0, picture = 0;
  for (int more = store.First(&id, &version, &retailer, &picture); more && all.size() < 4096;
       more = store.Next(&id, &version, &retailer, &picture))
    all.emplace_back(id, version, retailer, picture, store.IsCurrent(id, version));
  return all;
}

void Expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s does not read back\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_list = zx::Utf8ToWide(zx::fuzz::ScratchPath("resversions", "-list.xml"));
  g_local = zx::Utf8ToWide(zx::fuzz::ScratchPath("resversions", "-local.xml"));
  std::atexit([] {
    std::remove(zx::WideToUtf8(g_list).c_str());
    std::remove(zx::WideToUtf8(g_local).c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zx::fuzz::WriteFile(zx::WideToUtf8(g_list), data, size)) return 0;
  CXmlDoc input;
  if (!input.LoadMemory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size))) return 0;

  // The header into the client's own file.
  if (!zx::fuzz::WriteFile(zx::WideToUtf8(g_local), kLocal, sizeof kLocal - 1)) return 0;
  CResVersionStore local;
  local.Load(g_local.c_str());
  if (local.MergeHeader(g_list.c_str()) == 1) {
    CResVersionStore merged;
    merged.Load(g_local.c_str());
    CXmlNode root = input.GetRoot(), node;
    std::wstring expected;
    if (root.FindChild(L"region", node)) {
      node.GetText(expected);
      Expect(merged.Region() == expected, "the region");
    }
    if (root.FindChild(L"catalog", node) && node.GetAttr(L"site", expected)) Expect(merged.Site() == expected, "the site");
    int32_t version = 0;
    if (root.FindChild(L"catalog", node) && node.GetAttrInt(L"serverversion", version))
      Expect(merged.GetServerVersion() == version, "the server version");
  }

  // The versions through a save.
  CResVersionStore first;
  first.Load(g_list.c_str());
  const Versions before = Walk(first);
  if (first.Save() != 1) return 0;
  CResVersionStore second;
  second.Load(g_list.c_str());
  Expect(second.GetServerVersion() == first.GetServerVersion(), "the server version");
  Expect(second.Region() == first.Region() && second.Site() == first.Site(), "the header");
  Expect(Walk(second) == before, "a version");
  return 0;
}
