// The frame's micro-blog part: the client, the sender the send worker posts
// through, the share flow with its three dialogs, and the workers that a
// closed send dialog left behind (aborted, joined here). UI thread, except
// Send and FollowOfficialBlog, which the send worker calls.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "viewer/VistelleBlog.h"
#include "blog/PzBlogClient.h"

#include "util/IniFileReadWrite.h"

class IVistelleHost;

class CPzBlogFrame : public IVistelleBlog, public IPzBlogSender {
 public:
  explicit CPzBlogFrame(const VistelleBlogContext& context);
  ~CPzBlogFrame() override;

  // ---- IVistelleBlog ----
  void ShareToBlog() override;
  int BlogLogin(const wchar_t* account, const wchar_t* password, std::wstring* error) override;
  int BlogLogout() override;
  std::wstring GetBlogNickName() override;
  int OpenBlogProfile() override;
  int FollowOfficialBlog() override;

  // ---- IPzBlogSender ----
  int Send(const wchar_t* picturePath, const wchar_t* text) override;

  IVistelleHost* Host() const { return host_; }
  // The per-user settings file.
  CIniFileReadWrite* Settings() { return &settings_; }
  CPzBlogClient* Client() const { return client_; }
  // 1 when the network is usable (the frame's test, not forced).
  int CheckNetwork();

  // A worker whose dialog went: its send is aborted and it is joined later.
  void AdoptWorker(std::thread worker);
  // Joins the adopted workers and lets sends run again.
  void PrepareSend();

 private:
  IVistelleHost* host_;
  std::function<int()> checkNetwork_;
  CIniFileReadWrite settings_;
  CPzBlogClient* client_;  // one reference
  std::vector<std::thread> orphans_;
};

// The program's factory for the frame (SetVistelleBlogFactory).
std::unique_ptr<IVistelleBlog> CreatePzBlogFrame(const VistelleBlogContext& context);
