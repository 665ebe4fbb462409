// The frame's micro-blog part, made by a factory that the program installs:
// the frame creates it with its window and deletes it at teardown, and its
// micro-blog operations forward to it. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

class IVistelleHost;

class IVistelleBlog {
 public:
  virtual ~IVistelleBlog() = default;
  // The log-in, send and result dialogs in turn.
  virtual void ShareToBlog() = 0;
  virtual int BlogLogin(const wchar_t* account, const wchar_t* password, std::wstring* error) = 0;
  virtual int BlogLogout() = 0;
  virtual std::wstring GetBlogNickName() = 0;
  virtual int OpenBlogProfile() = 0;
  virtual int FollowOfficialBlog() = 0;
};

// What the micro-blog part gets of the frame.
struct VistelleBlogContext {
  IVistelleHost* host = nullptr;
  std::function<int()> checkNetwork;  // 1 when the network is usable
  std::wstring settingsFile;          // the per-user settings (user.ini)
};

using VistelleBlogFactory = std::unique_ptr<IVistelleBlog> (*)(const VistelleBlogContext& context);
// Null: the frame has no micro-blog part and its operations answer 0.
void SetVistelleBlogFactory(VistelleBlogFactory factory);
VistelleBlogFactory GetVistelleBlogFactory();
