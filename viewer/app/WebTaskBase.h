// The base of the viewer's XML web requests: answers the request runner's
// server questions from the process-wide server settings, which
// RefreshServerSettings reads from "Craftory.ini" in the application folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "util/MsgWnd.h"
#include "util/Pz4WebXmlCommunicationMgr.h"

// Posted (0, 0) to a task's message window when its result arrived.
inline constexpr uint32_t WM_WEBTASK_DONE = 2126;

// The print service's web server the viewer talks to, shared by every task.
// Written on the UI thread before a task is handed to the runner.
struct VistelleServerSettings {
  std::wstring host;
  int secure = 0;
  int port = 80;
};
VistelleServerSettings& ServerSettings();
// Back to the built-in server (tests).
void ResetServerSettings();

// Reference-counted, count starting at 1; deletes itself at 0.
class CPzWebTaskBase : public IPz4WebTaskCommunication {
 public:
  CPzWebTaskBase() = default;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  std::wstring GetRequestXml() override { return requestXml_; }
  std::wstring GetServer() override { return ServerSettings().host; }
  std::wstring GetObjectPath() override { return objectPath_; }
  int GetPort() override { return ServerSettings().port; }
  int IsSecure() override { return ServerSettings().secure; }
  void OnResult(int ok, std::wstring reply) override;
  void OnRunning(int running) override { running_ = running; }
  virtual int IsRunning() { return running_; }
  virtual void Destroy(uint32_t flags);
  // Reads the server settings; derived tasks build their request here after
  // calling this. 1.
  virtual int RefreshServerSettings();

  void SetRequestXml(const std::wstring& text) { requestXml_ = text; }
  void SetObjectPath(const std::wstring& text) { objectPath_ = text; }
  void SetMsgWnd(CMsgWnd* window) { msgWnd_ = window; }
  int Result() const { return result_; }
  const std::wstring& Response() const { return response_; }

 protected:
  virtual ~CPzWebTaskBase() = default;

 private:
  std::atomic<uint32_t> refs_{1};
  std::wstring requestXml_, objectPath_;
  std::atomic<int> running_{0};
  CMsgWnd* msgWnd_ = nullptr;
  int result_ = 0;
  std::wstring response_;
};
