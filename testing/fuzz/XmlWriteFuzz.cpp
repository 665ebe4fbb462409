// The XML helper that writes the print client's and the uploader's files,
// given any text: every value a setter takes (an attribute's, an element's
// text) is written, parsed back and read equal; a value that could not be
// stored so must be refused by its setter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Text.h"
#include "platform/xml/XmlHelper.h"

namespace {

std::string g_path;

struct Stored {
  std::wstring value;
  bool attribute = false, text = false;
};

void Fail(const char* what, const std::wstring& value) {
  std::fprintf(stderr, "%s: \"%s\" does not read back\n", what, zx::fuzz::Printable(value).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = zx::fuzz::ScratchPath("xml", ".xml");
  std::atexit([] { std::remove(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::wstring> texts = zx::fuzz::WideTexts(data, size);
  if (texts.size() > 64) texts.resize(64);
  CXmlDocWriter writer;
  if (!writer.Create()) return 0;
  CXmlNode root = writer.AddRoot(L"values");
  std::vector<Stored> stored;
  for (const std::wstring& text : texts) {
    CXmlNode v = root.AddChild(L"v");
    if (!v.IsValid()) std::abort();
    Stored s;
    s.value = text;
    s.attribute = v.SetAttr(L"value", text.c_str()) == 1;
    s.text = v.SetText(text.c_str()) == 1;
    stored.push_back(std::move(s));
  }
  std::remove(g_path.c_str());
  const std::wstring path = zx::Utf8ToWide(g_path);
  if (writer.Save(path.c_str()) != 1) return 0;

  CXmlDoc doc;
  if (!doc.LoadFile(path.c_str())) {
    std::fprintf(stderr, "the written file does not parse\n");
    std::abort();
  }
  size_t i = 0;
  for (CXmlNode v = doc.GetRoot().FirstChild(); v.IsValid(); v = v.NextSibling()) {
    if (!v.IsName(L"v")) continue;
    if (i == stored.size()) std::abort();
    const Stored& s = stored[i++];
    std::wstring value;
    if (s.attribute && (!v.GetAttr(L"value", value) || value != s.value)) Fail("attribute", s.value);
    value.clear();
    if (s.text && (v.GetText(value), value != s.value)) Fail("text", s.value);
  }
  if (i != stored.size()) std::abort();
  return 0;
}
