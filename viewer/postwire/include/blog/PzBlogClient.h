// The viewer's micro-blog client over the Postwire library: log-in with the
// user id and nickname it gives, posting a picture (fitted into 1024 x 1024
// first), following the product's official account and opening the user's
// profile page. The service's addresses, mail domain and official account
// come from the machine hive's SOFTWARE\Zentrix\Postwire values.
//
// SendTextAndPicture runs on a send worker; everything else on the UI
// thread, which makes no other call while a send runs. AbortSends may come
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Module.h"

class CPostwire;
class IVistelleHost;

// The sender the send dialog's worker posts through.
class IPzBlogSender {
 public:
  // 1 when the post was published. An empty text posts "分享图片".
  virtual int Send(const wchar_t* picturePath, const wchar_t* text) = 0;

 protected:
  ~IPzBlogSender() = default;
};

// The service's settings, each with its default when not configured.
struct BlogSettings {
  std::wstring webSite, mainSite, blogSite, loginSite, mailDomain;
  std::wstring officialUid;
};
BlogSettings ReadBlogSettings();
inline constexpr wchar_t kDefaultOfficialUid[] = L"1799120407";

// The reply's user id: the first "&" item holding "user_id=", with every
// "user_id=" removed; empty when no item holds it.
std::wstring LoginReplyUserId(const std::wstring& reply);
// "错误:密码不正确" for a reply holding the password refusal, else "未知错误".
std::wstring LoginReplyError(const std::wstring& reply);
// The last "screen_name" child of the root of a UTF-8 XML reply; empty when
// there is none or it does not parse.
std::wstring UserInfoScreenName(const std::string& utf8);
// Text as the library takes it: UTF-8 of at most 259 bytes, cut at a
// character boundary.
std::string LibraryText(const std::wstring& text);

class CPzBlogClient {
 public:
  // Loads the library and makes its client object; without either, every
  // operation answers 0.
  explicit CPzBlogClient(IVistelleHost* host);
  ~CPzBlogClient();
  CPzBlogClient(const CPzBlogClient&) = delete;
  CPzBlogClient& operator=(const CPzBlogClient&) = delete;

  uint32_t AddRef() { return ++refs_; }
  uint32_t Release();

  int Login(const std::wstring& account, const std::wstring& password, std::wstring* error);
  // Whether the service answered the last Login at all: false without the
  // library, without a configured service, or when no connection was made.
  bool LoginAnswered() const { return loginAnswered_; }
  // Logs out and forgets the user id and nickname.
  int Logout();
  std::wstring GetNickName() const { return nickname_; }
  int SendTextAndPicture(const std::wstring& text, const std::wstring& picturePath);
  int FollowOfficial();
  int OpenProfile();

  // Ends a running send and fails later ones until ResetSends.
  void AbortSends();
  void ResetSends();

  bool LoggedIn() const { return service_ && !userId_.empty(); }
  const std::wstring& UserId() const { return userId_; }
  const std::wstring& Account() const { return account_; }

 private:
  IVistelleHost* host_;  // not referenced
  zx::Module library_;
  CPostwire* service_ = nullptr;
  std::wstring account_, password_, userId_, nickname_;
  bool loginAnswered_ = false;
  std::atomic<uint32_t> refs_{1};
};
