// The property block's writers, given any keys and values (the input as
// UTF-16 texts split at U+0000, taken as key, value, key, value ...): the
// engine sets them on a project and saves it; the content database sets them
// on a file of its own and saves that. Each file, reopened by the engine and
// by the content database, must give every key the value set, or the setter
// must have refused it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "contentdb/formats/PEFileProperty.h"
#include "engine/XmlFile.h"
#include "platform/Text.h"
#include "platform/lumo/Lumo.h"
#include "platform/vortalpe/PubVorPE.h"

using namespace PubVorPE;

namespace {

IPeEngine* g_engine = nullptr;
std::string g_base, g_engineOut, g_databaseOut;
// The base project's bytes, written afresh for the database's copy.
std::string g_baseBytes;

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
// What a key reads as after the setters: its value, or absent.
using Expected = std::vector<std::pair<std::wstring, std::optional<std::wstring>>>;

IProject* Open(const std::string& path) {
  const std::wstring wide = zx::Utf8ToWide(path);
  OpacLumoFSRef* ref = Lumo0FSRCreateWithPath(wide.c_str());
  IProject* project = g_engine->Open(ref);
  Lumo0FSRRelease(ref);
  return project;
}

// A key set empty is removed, and a key read with an empty value counts as
// absent too: the engine's getter tells the two apart no more than its setter.
std::optional<std::wstring> EngineValue(IProject* project, const std::wstring& key) {
  const int32_t length = project->GetProperty(key.c_str(), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
  project->GetProperty(key.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()));
  return std::wstring(buffer.data(), static_cast<size_t>(length));
}

std::optional<std::wstring> DatabaseValue(CPEFileProperty& file, const std::wstring& key) {
  const int size = file.GetPropertyString(key.c_str(), nullptr, 0);
  if (size <= 1) return std::nullopt;
  std::vector<wchar_t> buffer(static_cast<size_t>(size));
  file.GetPropertyString(key.c_str(), buffer.data(), static_cast<uint32_t>(buffer.size()));
  return std::wstring(buffer.data(), static_cast<size_t>(size) - 1);
}

[[noreturn]] void Fail(const char* who, const std::wstring& key, const std::optional<std::wstring>& want,
                       const std::optional<std::wstring>& got) {
  const std::string wanted = want ? zx::fuzz::Printable(*want) : "(absent)";
  const std::string read = got ? zx::fuzz::Printable(*got) : "(absent)";
  std::fprintf(stderr, "%s: key \"%s\" should read \"%s\", reads \"%s\"\n", who, zx::fuzz::Printable(key).c_str(),
               wanted.c_str(), read.c_str());
  std::abort();
}

// Both readers of `path` give every key what it should.
void CheckReaders(const char* writer, const std::string& path, const Expected& expected) {
  IProject* project = Open(path);
  if (!project) {
    std::fprintf(stderr, "%s: the saved project does not reopen\n", writer);
    std::abort();
  }
  for (const auto& [key, want] : expected) {
    const auto got = EngineValue(project, key);
    if (got != want) Fail(writer, key, want, got);
  }
  project->Release();
  CPEFileProperty database(zx::Utf8ToWide(path).c_str());
  for (const auto& [key, want] : expected) {
    const auto got = DatabaseValue(database, key);
    if (got != want) Fail(writer, key, want, got);
  }
}

void ThroughTheEngine(const Pairs& pairs) {
  IProject* project = Open(g_base);
  if (!project) std::abort();
  for (const auto& [key, value] : pairs) project->SetProperty(key.c_str(), value.c_str());
  Expected expected;
  for (const auto& pair : pairs) expected.emplace_back(pair.first, EngineValue(project, pair.first));
  std::remove(g_engineOut.c_str());
  const std::wstring out = zx::Utf8ToWide(g_engineOut);
  OpacLumoFSRef* ref = Lumo0FSRCreateWithPath(out.c_str());
  const bool saved = project->Save(ref) == 1;
  Lumo0FSRRelease(ref);
  project->Release();
  if (saved) CheckReaders("the engine's save", g_engineOut, expected);
}

void ThroughTheDatabase(const Pairs& pairs) {
  // Written, not copied: the kernel's file copy can give up on the fuzzer's
  // timer signal, plain writes of a file cannot.
  if (!zx::fuzz::WriteFile(g_databaseOut, g_baseBytes.data(), g_baseBytes.size())) std::abort();
  Expected expected;
  {
    CPEFileProperty file(zx::Utf8ToWide(g_databaseOut).c_str());
    for (const auto& [key, value] : pairs) file.SetPropertyString(key.c_str(), value.c_str());
    for (const auto& pair : pairs) expected.emplace_back(pair.first, DatabaseValue(file, pair.first));
    if (file.Save() != 1) return;
  }
  CheckReaders("the content database's save", g_databaseOut, expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (VorPE_CreateProject(&CLSID_VortalPE, &g_engine) != 0 || !g_engine) std::abort();
  g_base = zx::fuzz::ScratchPath("properties", ".prj");
  g_engineOut = zx::fuzz::ScratchPath("properties", "-engine.prj");
  g_databaseOut = zx::fuzz::ScratchPath("properties", "-database.prj");
  g_baseBytes = vortalpe::FileFromXml(
      "<?xml version=\"1.0\"?>\n<vortalpe version=\"1\"><page id=\"p1\" width=\"300\" height=\"200\"/></vortalpe>",
      {});
  if (!zx::fuzz::WriteFile(g_base, g_baseBytes.data(), g_baseBytes.size())) std::abort();
  std::atexit([] {
    for (const std::string* path : {&g_base, &g_engineOut, &g_databaseOut}) std::remove(path->c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::wstring> texts = zx::fuzz::WideTexts(data, size);
  Pairs pairs;
  for (size_t i = 0; i + 1 < texts.size() && pairs.size() < 16; i += 2) pairs.emplace_back(texts[i], texts[i + 1]);
  if (texts.size() % 2 == 1 && pairs.size() < 16) pairs.emplace_back(texts.back(), L"");
  ThroughTheEngine(pairs);
  ThroughTheDatabase(pairs);
  return 0;
}
