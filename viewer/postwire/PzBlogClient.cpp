/*
 * Talks to the micro-blog service through a library loaded at run time. Login sends the
 * credentials, takes the user id out of the "&"-separated reply and then asks for the user's XML
 * record to learn the nickname. That user id feeds the profile address, while sends and follows go
 * straight to the library object. Without that object the operations answer 0 or do nothing, and a
 * status of 200 is what counts as success for log-in and send.
 */
#include "blog/PzBlogClient.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "Postwire.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzPath.h"
#include "util/RectGeometry.h"
#include "util/VizXml.h"

namespace {

constexpr int kShortReply = 260;
constexpr int kLongReply = 26000;
constexpr int kFitSide = 1024;
// The limit counts UTF-8 bytes, not characters.
constexpr size_t kTextBytes = 259;

// A missing, unreadable or empty value gives the default alike, so callers can't tell these cases
// apart.
std::wstring Setting(const wchar_t* name, const wchar_t* deflt) {
  std::wstring value;
  if (zx::registry::ReadString(zx::registry::Hive::Machine, kPostwireKey, name, value) != zx::registry::Result::Ok ||
      value.empty())
    return deflt;
  return value;
}

// Empty items are kept: "a=1&&b=2" gives "a=1", "" and "b=2", and an empty text gives one empty
// item.
std::vector<std::wstring> SplitItems(const std::wstring& text) {
  std::vector<std::wstring> items;
  size_t at = 0;
  while (true) {
    const size_t end = text.find(L'&', at);
    items.push_back(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  return items;
}

// Forgets a credential's characters before its memory goes.
void Wipe(std::wstring& text) {
  // Overwritten first because clear() only resets the length and would leave the characters in the
  // buffer.
  std::fill(text.begin(), text.end(), L'\0');
  text.clear();
}
void Wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

BlogSettings ReadBlogSettings() {
  BlogSettings s;
  s.webSite = Setting(L"WebSite", L"");
  s.mainSite = Setting(L"MainSite", L"");
  s.blogSite = Setting(L"BlogSite", L"");
  s.loginSite = Setting(L"LoginSite", L"");
  s.mailDomain = Setting(L"MailDomain", L"");
  s.officialUid = Setting(L"OfficialUID", kDefaultOfficialUid);
  return s;
}

// The first item containing the key decides, even if nothing remains once the key is cut out:
// "x=1&user_id=42" gives "42". Items are copied because the erasing changes them.
std::wstring LoginReplyUserId(const std::wstring& reply) {
  static const std::wstring kKey = L"user_id=";
  for (std::wstring item : SplitItems(reply)) {
    if (item.find(kKey) == std::wstring::npos) continue;
    for (size_t at; (at = item.find(kKey)) != std::wstring::npos;) item.erase(at, kKey.size());
    return item;
  }
  return {};
}

// The whole item must match the wrong-password text, still percent-encoded; folding both sides
// lets "%e9" match "%E9". Anything else, an empty reply included, is an unknown error.
std::wstring LoginReplyError(const std::wstring& reply) {
  static const std::wstring kRefusal =
      zx::FoldCase(L"error_CN=%E9%94%99%E8%AF%AF%3A%E5%AF%86%E7%A0%81%E4%B8%8D%E6%AD%A3%E7%A1%AE");
  for (const std::wstring& item : SplitItems(reply)) {
    if (zx::FoldCase(item) == kRefusal) return L"错误:密码不正确";
  }
  return L"未知错误";
}

std::wstring UserInfoScreenName(const std::string& utf8) {
  VIZ::My_viz_DOM_Doc doc;
  const std::wstring xml = zx::Utf8ToWide(utf8);
  if (xml.empty() || doc.loadXml(xml.c_str()) != 0) return {};
  std::unique_ptr<VIZ::viz_DOM_Element> root(doc.documentElement());
  if (!root) return {};
  std::wstring name;
  for (VIZ::viz_DOM_Element* child : root->childElements()) {
    // Each child is owned here as soon as it is reached, so it is freed whether or not its name
    // matches. With several matches the last one wins.
    std::unique_ptr<VIZ::viz_DOM_Element> owned(child);
    if (zx::FoldCase(child->name()) == L"screen_name") name = child->text();
  }
  return name;
}

// Cuts between characters, never inside one: after 86 three-byte characters (258 bytes) another
// would make 261, so the text ends there. Nothing after the first character that doesn't fit is
// taken, even if it is shorter.
std::string LibraryText(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) {
    const std::string one = zx::WideToUtf8(std::wstring_view(&c, 1));
    if (out.size() + one.size() > kTextBytes) break;
    out += one;
  }
  return out;
}

CPzBlogClient::CPzBlogClient(IVistelleHost* host) : host_(host), library_(L"Postwire.dll") {
  if (!library_.loaded()) return;
  using Factory = int (*)(CPostwire**);
  if (auto make = library_.function<Factory>("fnPostwire")) make(&service_);
}

CPzBlogClient::~CPzBlogClient() {
  Wipe(password_);
  delete service_;
}

// Returns the local copy, since the member is gone once the object has deleted itself.
uint32_t CPzBlogClient::Release() {
  const uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Account, password and user id change only after a 200 reply that names a user, so a failed
// attempt leaves the earlier ones as they were. Any non-zero status marks the log-in as answered,
// refusals included.
int CPzBlogClient::Login(const std::wstring& account, const std::wstring& password, std::wstring* error) {
  loginAnswered_ = false;
  if (!service_) {
    if (error) *error = L"未知错误";
    return 0;
  }
  service_->ResetAbort();
  std::string name = LibraryText(account), secret = LibraryText(password);
  char reply[kShortReply] = {};
  const int status = service_->LoginIn(name.c_str(), secret.c_str(), reply, sizeof reply);
  loginAnswered_ = status != 0;
  Wipe(secret);
  const std::wstring text = zx::Utf8ToWide(reply);
  std::fill(std::begin(reply), std::end(reply), '\0');
  if (status != 200) {
    if (error) *error = LoginReplyError(text);
    return 0;
  }
  const std::wstring id = LoginReplyUserId(text);
  // A success that names no user is no log-in.
  if (id.empty()) {
    if (error) *error = L"未知错误";
    return 0;
  }
  account_ = account;
  // Wiped before the assignment, which could otherwise release or only partly overwrite the old
  // characters.
  Wipe(password_);
  password_ = password;
  userId_ = id;
  std::vector<char> info(kLongReply, '\0');
  service_->GetUserInfo(zx::WideToUtf8(userId_).c_str(), info.data(), kLongReply);
  const std::wstring name8 = UserInfoScreenName(info.data());
  // A failed name lookup doesn't undo the log-in; the nickname just keeps its previous value.
  if (!name8.empty()) nickname_ = name8;
  return 1;
}

int CPzBlogClient::Logout() {
  if (!service_) return 0;
  service_->LoginOut();
  userId_.clear();
  nickname_.clear();
  return 1;
}

// A picture with either side over 1024 is sent as a smaller JPEG copy: 2048 by 1536 takes that
// path, 1024 by 768 goes as it is.
int CPzBlogClient::SendTextAndPicture(const std::wstring& text, const std::wstring& picturePath) {
  if (!service_) return 0;
  std::wstring sendPath = picturePath;
  std::wstring temporary;
  int width = 0, height = 0;
  if (CPz4ImgFunc::GetImgFileDimension(picturePath.c_str(), width, height, 0) &&
      (width > kFitSide || height > kFitSide)) {
    if (CPzPath::CreateMyTmpFile(temporary, L".jpg", nullptr)) {
      int32_t fitW = 0, fitH = 0;
      RT::GetFitInSize(kFitSide, kFitSide, width, height, fitW, fitH);
      if (void* picture = CPz4ImgFunc::OpenImgThumbPic(picturePath.c_str(), fitW, fitH)) {
        // The path switches only once the copy is saved, so any earlier failure sends the original
        // picture.
        if (CPz4ImgFunc::SaveLumoPic2File(temporary.c_str(), picture)) sendPath = temporary;
        CPz4ImgFunc::DestroyLumoPicture(picture);
      }
    }
  }
  char reply[kShortReply] = {};
  const int status =
      service_->SendTxtAndPic(LibraryText(text).c_str(), zx::WideToUtf8(sendPath).c_str(), reply, sizeof reply);
  // Removed only after the send has returned, because the library is given the path and not the
  // data.
  if (!temporary.empty()) {
    std::error_code ignored;
    std::filesystem::remove(zx::ToPath(temporary), ignored);
  }
  return status == 200 ? 1 : 0;
}

int CPzBlogClient::FollowOfficial() {
  if (!LoggedIn()) return 0;
  std::vector<char> reply(kLongReply, '\0');
  service_->AttchUserWithUID(zx::WideToUtf8(ReadBlogSettings().officialUid).c_str(), reply.data(), kLongReply);
  return 1;
}

int CPzBlogClient::OpenProfile() {
  if (!LoggedIn()) return 0;
  const std::wstring site = ReadBlogSettings().webSite;
  if (site.empty()) return 0;  // nowhere to go until the service's site is configured
  std::wstring address = site + L"/" + userId_ + L"/profile";
  if (address.size() > 259) address.resize(259);
  zx::OpenWebAddress(address);
  return 1;
}

void CPzBlogClient::AbortSends() {
  if (service_) service_->Abort();
}

void CPzBlogClient::ResetSends() {
  if (service_) service_->ResetAbort();
}
