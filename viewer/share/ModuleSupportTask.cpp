/*
 * Asks the server which gift modules to offer and passes the parsed list to a callback. The
 * request text is fixed at construction from the client info; OnResult later parses the reply and
 * calls deliver_ on the calling thread. The object counts its references and deletes itself at
 * zero, so it has to be made with new.
 */
#include "share/ModuleSupportTask.h"

#include "uilayer/SettingsIni.h"
#include "util/FileTool.h"
#include "util/PzPath.h"

CPzModuleSupportTask::CPzModuleSupportTask(ShareServer server, const share::ClientInfo& info, Deliver deliver)
    : server_(std::move(server)), request_(share::ModuleSupportRequest(info)), deliver_(std::move(deliver)) {}

HRESULT CPzModuleSupportTask::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CPzModuleSupportTask::Release() {
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

void CPzModuleSupportTask::OnResult(int ok, std::wstring reply) {
  if (!ok) return;
  std::vector<VistelleGiftModule> modules;
  // A well-formed reply that lists nothing still parses, so the callback has to accept an empty
  // list.
  if (!share::ParseModuleSupportReply(reply, &modules)) return;
  if (deliver_) deliver_(std::move(modules));
}

namespace share {

ClientInfo ReadClientInfo(IVistelleHost* host) {
  ClientInfo info;
  if (CPz4SettingsIni* settings = host ? host->GetSettings() : nullptr) {
    wchar_t buffer[260] = {};
    settings->ReadString(L"ClientInfo", L"gmid", L"", buffer, 260);
    info.gmid = buffer;
    // Emptied so that the gmid cannot pass for the title if the read leaves the buffer alone.
    buffer[0] = 0;
    settings->ReadString(L"ClientInfo", L"softwaretitle", L"", buffer, 260);
    info.softwareTitle = buffer;
  }
  std::wstring exe;
  CPzPath::GetExeFileName(exe);
  wchar_t version[260] = {};
  filetool::GetFileVersion(exe.c_str(), version, 260);
  info.buildVersion = version;
  return info;
}

}  // namespace share
