/*
 * Carries a web request's life from its reference count to its reply, and keeps the server
 * settings that all tasks share. A reply is stored in the task, then announced to its message
 * window.
 */
#include "app/WebTaskBase.h"

#include "platform/MessageLoop.h"
#include "platform/Profile.h"
#include "platform/Folders.h"
#include "util/PzPath.h"

namespace {
constexpr wchar_t kDefaultHost[] = L"www.craftory.com";
constexpr wchar_t kSection[] = L"CooperationBook";
}  // namespace

VistelleServerSettings& ServerSettings() {
  static VistelleServerSettings settings{kDefaultHost, 0, 80};
  return settings;
}

void ResetServerSettings() { ServerSettings() = {kDefaultHost, 0, 80}; }

HRESULT CPzWebTaskBase::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CPzWebTaskBase::AddRef() { return ++refs_; }

uint32_t CPzWebTaskBase::Release() {
  // The count is kept in a local because the object may be gone after Destroy.
  const uint32_t left = --refs_;
  if (left == 0) Destroy(1);
  return left;
}

void CPzWebTaskBase::Destroy(uint32_t flags) {
  // Without bit 0 only the destructor runs and the memory stays with the caller.
  if (flags & 1) delete this;
  else this->~CPzWebTaskBase();
}

void CPzWebTaskBase::OnResult(int ok, std::wstring reply) {
  result_ = ok;
  response_ = std::move(reply);
  // The message carries no data, so result and reply must be stored before it is posted.
  if (msgWnd_ && msgWnd_->MSG_GetHWnd()) zx::PostMessage(msgWnd_->MSG_GetHWnd(), WM_WEBTASK_DONE, 0, 0);
}

int CPzWebTaskBase::RefreshServerSettings() {
  std::wstring name = L"Craftory.ini";
  const std::filesystem::path file = zx::ToPath(CPzPath::BuildExePath(name));
  VistelleServerSettings& settings = ServerSettings();
  wchar_t host[260] = {};
  zx::GetProfileString(file, kSection, L"PODHOST", L"", host, 260);
  // An empty PODHOST keeps the current host, while secure and port are overwritten on each call,
  // falling back to 0 and 80.
  if (host[0]) settings.host = host;
  settings.secure = zx::GetProfileInt(file, kSection, L"ISSERVERPORTSSL", 0);
  settings.port = settings.secure ? zx::GetProfileInt(file, kSection, L"SERVER_SSL_PORT", 443)
                                  : zx::GetProfileInt(file, kSection, L"SERVER_PORT", 80);
  return 1;
}
