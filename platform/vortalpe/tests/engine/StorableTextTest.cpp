// What a caller sets either comes back from the saved file as it was or is
// refused by its setter: the project file never holds what XML cannot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/EngineSupport.h"
#include "testing/Fixtures.h"

namespace {

using namespace vortalpe;
using namespace vortalpe::testing;

// Any code point as UTF-8 bytes, surrogates included (as a careless encoder
// would write them).
std::string Utf8Of(uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

bool Refused(uint32_t c) {
  return (c >= 0x1 && c <= 0x8) || c == 0xB || c == 0xC || (c >= 0xE && c <= 0x1F) || (c >= 0xD800 && c <= 0xDFFF) ||
         c == 0xFFFE || c == 0xFFFF;
}

std::string IdOf(IElement* e) {
  std::string id(static_cast<size_t>(e->GetID(nullptr, 0)) + 1, '\0');
  e->GetID(id.data(), static_cast<int32_t>(id.size()));
  id.resize(std::strlen(id.c_str()));
  return id;
}

std::wstring TextOf(IObject* o) {
  IText* text = nullptr;
  if (o->QueryInterface(IID_IText, reinterpret_cast<void**>(&text)) != S_OK) return L"<none>";
  std::wstring out(static_cast<size_t>(text->GetText(nullptr, 0)) + 1, L'\0');
  text->GetText(out.data(), static_cast<int32_t>(out.size()));
  text->Release();
  out.resize(std::wcslen(out.c_str()));
  return out;
}

std::wstring PathOf(OpacLumoFSRef* ref) {
  if (!ref) return L"<none>";
  std::wstring out(4096, L'\0');
  Lumo0FSRToUTF16(ref, out.data(), static_cast<int>(out.size()));
  out.resize(std::wcslen(out.c_str()));
  return out;
}

// A file reference straight from wide text (no locale conversion on the way).
struct WideRef {
  explicit WideRef(const std::wstring& path) : ref(Lumo0FSRCreateWithPath(path.c_str())) {}
  ~WideRef() { Lumo0FSRRelease(ref); }
  OpacLumoFSRef* ref;
};

class StorableTextTest : public zx::testing::RootedTest {};

// Every code point from U+0001 to U+FFFF in a text layer's text, an object
// ID and a picture path (U+0000 ends the C strings these setters take).
TEST_F(StorableTextTest, EveryCodePointSavesAndReopensEqualOrIsRefused) {
  constexpr size_t kChunk = 1000;  // a path stays below the file layer's 4096
  std::vector<uint32_t> kept;
  for (uint32_t c = 1; c <= 0xFFFF; ++c)
    if (!Refused(c)) kept.push_back(c);
  const size_t objects = (kept.size() + kChunk - 1) / kChunk;
  std::string xml = "<?xml version=\"1.0\"?><vortalpe version=\"1\"><page id=\"p\" width=\"10\" height=\"10\">";
  for (size_t i = 0; i < objects; ++i) xml += "<object id=\"o\"><t/><layer kind=\"201\"><t/></layer></object>";
  xml += "</page></vortalpe>";
  const auto path = File("every.prj");
  ASSERT_TRUE(zx::ReplaceFileAtomically(path, FileFromXml(xml)));
  Ref<IPeEngine> engine = MakeEngine();
  Ref<IProject> project;
  {
    FsRef ref(path);
    project.reset(engine->Open(ref.ref));
  }
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  {
    Ref<IObject> probe{page->GetChild(0)};
    IText* text = nullptr;
    ASSERT_EQ(probe->QueryInterface(IID_IText, reinterpret_cast<void**>(&text)), S_OK);
    Ref<IText> held(text);
    Ref<ILayer> layer{probe->GetLayer()};
    for (uint32_t c = 1; c <= 0xFFFF; ++c) {
      const int want = Refused(c) ? 0 : 1;
      const std::wstring wide = std::wstring(L"a") + static_cast<wchar_t>(c) + L"b";
      ASSERT_EQ(text->SetText(wide.c_str()), want) << std::hex << c;
      ASSERT_EQ(text->InsertText(wide.c_str()), want) << std::hex << c;
      ASSERT_EQ(probe->SetID(("a" + Utf8Of(c) + "b").c_str()), want) << std::hex << c;
      WideRef file(L"/res/a" + wide);
      ASSERT_EQ(layer->SetFile(file.ref), want) << std::hex << c;
    }
    // Overlong and cut UTF-8 in an ID is refused too.
    EXPECT_EQ(probe->SetID("a\xC0\x80"), 0);
    EXPECT_EQ(probe->SetID("a\xE2\x82"), 0);
  }
  std::vector<std::wstring> chunks, names;
  for (size_t i = 0; i < objects; ++i) {
    std::wstring chunk;
    for (size_t k = i * kChunk; k < kept.size() && k < (i + 1) * kChunk; ++k) chunk += static_cast<wchar_t>(kept[k]);
    chunks.push_back(chunk);
    Ref<IObject> o{page->GetChild(static_cast<int32_t>(i))};
    IText* text = nullptr;
    ASSERT_EQ(o->QueryInterface(IID_IText, reinterpret_cast<void**>(&text)), S_OK);
    Ref<IText> held(text);
    ASSERT_EQ(text->SetText(chunk.c_str()), 1);
    ASSERT_EQ(o->SetID(zx::WideToUtf8(chunk).c_str()), 1);
    Ref<ILayer> layer{o->GetLayer()};
    // One name below /res: the file layer reads "\\" as "/".
    std::wstring name = chunk;
    std::erase_if(name, [](wchar_t c) { return c == L'/' || c == L'\\'; });
    names.push_back(name);
    WideRef file(L"/res/" + name);
    ASSERT_EQ(layer->SetFile(file.ref), 1);
  }
  FsRef saved(File("saved.prj"));
  ASSERT_EQ(project->Save(saved.ref), 1);
  Ref<IProject> again(engine->Open(saved.ref));
  ASSERT_TRUE(again);
  Ref<IPage> p{again->GetPage(0)};
  ASSERT_EQ(p->GetChildCount(), static_cast<int32_t>(objects));
  for (size_t i = 0; i < objects; ++i) {
    Ref<IObject> o{p->GetChild(static_cast<int32_t>(i))};
    EXPECT_TRUE(TextOf(o.get()) == chunks[i]) << i;
    EXPECT_TRUE(IdOf(o.get()) == zx::WideToUtf8(chunks[i])) << i;
    Ref<ILayer> layer{o->GetLayer()};
    EXPECT_TRUE(PathOf(layer->GetFile()) == L"/res/" + names[i]) << i;
  }
}

// Rich text is the other road into a layer's text: the reader drops what
// the file could not hold (a manual line break from \u11 or a raw control
// byte), so the save reopens with the same text.
TEST_F(StorableTextTest, RichTextKeepsOnlyWhatTheFileCanHold) {
  const std::string xml =
      "<?xml version=\"1.0\"?><vortalpe version=\"1\"><page id=\"p\" width=\"10\" height=\"10\">"
      "<object id=\"o\"><t/><layer kind=\"201\"><t/><text>kept</text></layer></object></page></vortalpe>";
  const auto path = File("rich.prj");
  ASSERT_TRUE(zx::ReplaceFileAtomically(path, FileFromXml(xml)));
  Ref<IPeEngine> engine = MakeEngine();
  FsRef ref(path);
  Ref<IProject> project(engine->Open(ref.ref));
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  Ref<IObject> o{page->GetChild(0)};
  IText* text = nullptr;
  ASSERT_EQ(o->QueryInterface(IID_IText, reinterpret_cast<void**>(&text)), S_OK);
  Ref<IText> held(text);
  ASSERT_EQ(text->SetRichText("{\\rtf1 line\\u11?break\x01\\'0b\\uc0\\u-2 end}"), 1);
  EXPECT_TRUE(TextOf(o.get()) == L"linebreakend");
  ASSERT_EQ(project->Save(ref.ref), 1);
  Ref<IProject> again(engine->Open(ref.ref));
  ASSERT_TRUE(again);
  Ref<IPage> p{again->GetPage(0)};
  Ref<IObject> back{p->GetChild(0)};
  EXPECT_TRUE(TextOf(back.get()) == L"linebreakend");
}

}  // namespace
