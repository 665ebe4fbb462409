// The request for the gift modules the print service offers: posted once at
// the frame's start on the request manager's shared worker; the records of
// the reply are handed to a callback on that worker, which moves them to the
// UI thread before the gift menu is built.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "share/ShareRules.h"
#include "util/Pz4WebXmlCommunicationMgr.h"

// The server the request goes to: the host settings' PODHOST, its port and
// whether it is TLS.
struct ShareServer {
  std::wstring host;
  int port = 80;
  int secure = 0;
};

// Reference-counted, count starting at 1; deletes itself at 0.
class CPzModuleSupportTask : public IPz4WebTaskCommunication {
 public:
  using Deliver = std::function<void(std::vector<VistelleGiftModule>)>;
  CPzModuleSupportTask(ShareServer server, const share::ClientInfo& info, Deliver deliver);

  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  std::wstring GetRequestXml() override { return request_; }
  std::wstring GetServer() override { return server_.host; }
  std::wstring GetObjectPath() override { return share::kModuleSupportPath; }
  int GetPort() override { return server_.port; }
  int IsSecure() override { return server_.secure; }
  // A parsed reply is delivered (possibly without records); a failure or a
  // reply that does not parse delivers nothing.
  void OnResult(int ok, std::wstring reply) override;
  void OnRunning(int) override {}

 private:
  virtual ~CPzModuleSupportTask() = default;
  std::atomic<uint32_t> refs_{1};
  ShareServer server_;
  std::wstring request_;
  Deliver deliver_;
};

namespace share {
// gmid and softwaretitle of the user settings' "ClientInfo" (empty when
// missing) and the version of the program file.
ClientInfo ReadClientInfo(IVistelleHost* host);
}  // namespace share
