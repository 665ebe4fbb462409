// The media browser component's own resources ("ResGXComponent.xml" of the
// interface language), handed to it as a counted container. The file is
// registered with the engine inactive, so none of its entries shadows the
// viewer's; it is unregistered when the last reference goes. UI thread.
#pragma once

#include <filesystem>
#include <string>

#include "browse/GXHostServices.h"

namespace zx::vortal {
class Application;
}

namespace Galvista {

inline constexpr wchar_t kGXResourceFile[] = L"ResGXComponent.xml";

class CGXResourceSet final : public IUnknown, public CGXUnknown {
 public:
  // One reference for the caller, or null when the file does not load.
  static CGXResourceSet* Load(zx::vortal::Application* app, const std::filesystem::path& file);
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  // The engine's key of the registered file.
  const std::wstring& Key() const { return key_; }

 private:
  explicit CGXResourceSet(std::wstring key) : key_(std::move(key)) {}
  ~CGXResourceSet() override;
  std::wstring key_;
};

// The component's resources for `language` (empty or null: "en") under the
// string-resource folder `resFolder`; null when refused or missing.
CGXResourceSet* LoadComponentResources(zx::vortal::Application* app, const std::wstring& resFolder,
                                       const wchar_t* language);

}  // namespace Galvista
