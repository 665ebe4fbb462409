/*
 * Loads a component's resource file for one language into the application and ties its
 * registration to the lifetime of a counted object.
 */
#include "browse/GXResourceSet.h"

#include <optional>

#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/vortal/Application.h"

namespace vt = zx::vortal;

namespace Galvista {

// The caller owns the one reference taken here; the destructor unregisters the key.
CGXResourceSet* CGXResourceSet::Load(vt::Application* app, const std::filesystem::path& file) {
  std::wstring key;
  if (!app || !app->LoadResourceFile(file, &key)) return nullptr;
  app->ActivateResources(key, false);
  auto* set = new CGXResourceSet(std::move(key));
  set->AddRef();
  return set;
}

CGXResourceSet::~CGXResourceSet() {
  // The application may be gone before a component lets go of the set.
  if (vt::Application* app = vt::Application::Current()) app->UnregisterResources(key_);
}

HRESULT CGXResourceSet::QueryInterface(const IID& iid, void** out) { return AnswerQuery(iid, out, nullptr, this); }

// A null or empty language means "en". The name becomes a folder, as in resFolder/de, so it must
// be a plain name before it is joined.
CGXResourceSet* LoadComponentResources(vt::Application* app, const std::wstring& resFolder, const wchar_t* language) {
  std::wstring name = language && *language ? language : L"en";
  if (!zx::IsPlainName(name)) return nullptr;
  std::optional<std::wstring> file = zx::JoinBelow(resFolder, name + L"/" + kGXResourceFile);
  return file ? CGXResourceSet::Load(app, zx::ToPath(*file)) : nullptr;
}

}  // namespace Galvista
