/*
 * Holds the decisions behind sharing that need no window: which menu entries show, how files and
 * mails are named, how large a shared picture may be, where the tip goes and what a progress value
 * means. It also writes the gift request and reads the reply with libxml2. The functions keep no
 * state between calls; they work on their arguments, so the window code fetches the inputs and
 * applies the results.
 */
#include "share/ShareRules.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cwctype>

#include "platform/Text.h"
#include "util/RectGeometry.h"

namespace share {

const wchar_t kSiteHome[] = L"https://www.craftory.com/";
const wchar_t kGiftPage[] = L"https://www.craftory.com/diygift.aspx";

namespace {

// The limit counts wchar_t units and applies both to what is sent and to what is read from the
// server.
std::wstring Cut(std::wstring text) {
  if (text.size() > kFieldChars) text.resize(kFieldChars);
  return text;
}

// Both texts must end together: ".jp" does not match ".jpg", because b still has a character left
// when a runs out.
bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return i == a.size() && !b[i];
}

// An absent attribute gives an empty text. xmlGetProp returns a copy that belongs to the caller,
// hence the xmlFree.
std::wstring Attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::wstring text = zx::Utf8ToWide(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return Cut(std::move(text));
}

std::wstring Escape(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'&': out += L"&amp;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Without a page all the entries are offered. The order of the table is the order in the menu.
std::vector<ShareMenuEntry> ShareMenuEntries(IVistellePage* page) {
  static constexpr ShareMenuEntry kAll[] = {{"IDD_SHARE_SHARE2CRF", kShareToSite},
                                            {"IDD_SHARE_UPLOAD2MICROBLOG", kShareToBlog},
                                            {"IDD_SHARE_SENDEMAIL", kShareByMail}};
  std::vector<ShareMenuEntry> out;
  for (const ShareMenuEntry& e : kAll)
    if (!page || page->IsShareItemEnabled(e.itemId)) out.push_back(e);
  return out;
}

// An empty list stays empty, without the closing entry, because the gift button's click handling
// takes empty records to mean that there are no gifts. Otherwise the closing entry must stay last:
// BuildGiftMenu retitles the last record.
std::vector<VistelleGiftModule> GiftMenuRecords(const std::vector<VistelleGiftModule>& modules,
                                                const std::wstring& giftPage) {
  std::vector<VistelleGiftModule> out;
  if (modules.empty()) return out;
  out = modules;
  out.push_back({L"MoreGifts", L"更多礼物...", giftPage});
  return out;
}

std::vector<std::wstring> PlugProgramArguments(const std::wstring& pageName, const std::wstring& picture) {
  return {L"/p", pageName, L"-AssetFilePath", picture};
}

// Only shrinks: a picture with both sides within kShareMaxSide keeps its size.
void ShareFitSize(int width, int height, int* outWidth, int* outHeight) {
  *outWidth = width;
  *outHeight = height;
  if (width > kShareMaxSide || height > kShareMaxSide)
    RT::GetFitInSize(kShareMaxSide, kShareMaxSide, width, height, *outWidth, *outHeight);
}

std::wstring LastComponent(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The result includes the dot. A last dot with a space after it is taken as part of the name:
// "cat.jpg" gives ".jpg", but "Dr. Smith" gives nothing.
std::wstring NameExtension(const std::wstring& name) {
  const std::wstring leaf = LastComponent(name);
  const size_t dot = leaf.rfind(L'.');
  if (dot == std::wstring::npos || leaf.find(L' ', dot) != std::wstring::npos) return {};
  return leaf.substr(dot);
}

// The local time goes between name and extension, padded to two digits a field, so "cat.jpg"
// becomes "cat", fourteen digits and ".jpg". Two calls for one picture within the same second give
// the same name.
std::wstring ShareJpegName(const std::wstring& picturePath, const zx::SystemTime& t) {
  const std::wstring leaf = LastComponent(picturePath);
  const std::wstring extension = NameExtension(leaf);
  std::wstring name = leaf.substr(0, leaf.size() - extension.size());
  wchar_t stamp[64];
  swprintf(stamp, 64, L"%d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  name += stamp;
  if (!extension.empty() && NameExtension(name).empty()) name += extension;
  return name;
}

// "scan.png" becomes "scan.jpg", "cat.JPEG" keeps its own spelling, and an empty path gives
// "picture.jpg".
std::wstring MailAttachmentName(const std::wstring& picturePath) {
  std::wstring leaf = LastComponent(picturePath);
  const std::wstring extension = NameExtension(leaf);
  leaf.resize(leaf.size() - extension.size());
  if (leaf.empty()) leaf = L"picture";
  // The attachment holds JPEG data whatever the picture was: a mail program
  // and its reader go by the name.
  const bool jpeg = EqualNoCase(extension, L".jpg") || EqualNoCase(extension, L".jpeg");
  return leaf + (jpeg ? extension : L".jpg");
}

std::wstring MailSubject(const std::wstring& title) { return title + L" "; }

// Puts count in place of the first %d, %i or %u and turns %% into a single sign. With count 1, "%d
// of %d, 100%%" becomes "1 of %d, 100%". The format never reaches a printf function, so any other
// specifier is copied as plain text.
std::wstring MailNote(const std::wstring& format, int count) {
  std::wstring out;
  bool used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size()) {
      const wchar_t next = format[i + 1];
      if (next == L'%') {
        out += L'%';
        ++i;
        continue;
      }
      if (!used && (next == L'd' || next == L'i' || next == L'u')) {
        out += std::to_wstring(count);
        used = true;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return Cut(std::move(out));
}

std::wstring ModuleSupportRequest(const ClientInfo& info) {
  // Cutting comes before escaping: the other way round, the limit could split an entity such as
  // &amp; and break the XML.
  auto element = [](const wchar_t* name, const std::wstring& text) {
    return std::wstring(L"<") + name + L">" + Escape(Cut(text)) + L"</" + name + L">";
  };
  return L"<request><clientinfo>" + element(L"gmid", info.gmid) + element(L"softwaretitle", info.softwareTitle) +
         element(L"buildversion", info.buildVersion) + element(L"language", L"cs") + L"</clientinfo></request>";
}

// True means that the reply was well-formed XML, even if it held no modules. The old content of
// modules is dropped in either case.
bool ParseModuleSupportReply(const std::wstring& reply, std::vector<VistelleGiftModule>* modules) {
  modules->clear();
  const std::string bytes = zx::WideToUtf8(reply);
  // The bytes have just been encoded as UTF-8, so an encoding named in the reply's own declaration
  // no longer holds and is ignored. The parser is also kept from loading anything over the
  // network.
  xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
  if (!doc) return false;
  xmlNode* root = xmlDocGetRootElement(doc);
  for (xmlNode* list = root ? root->children : nullptr; list; list = list->next) {
    if (list->type != XML_ELEMENT_NODE) continue;
    if (!EqualNoCase(zx::Utf8ToWide(reinterpret_cast<const char*>(list->name)), L"modules")) continue;
    for (xmlNode* item = list->children; item; item = item->next) {
      if (item->type != XML_ELEMENT_NODE) continue;
      // An element of any name counts as a module. A missing attribute leaves its field empty and
      // the record is still kept.
      modules->push_back({Attribute(item, "name"), Attribute(item, "title"), Attribute(item, "interface")});
    }
  }
  xmlFreeDoc(doc);
  return true;
}

// From 1 to 100 the indicator shows with its percentage; 0 sets the text but stays hidden; -2
// shows it with the tip and leaves the text alone. Any other value hides it.
IndicatorState ShareIndicator(int value) {
  IndicatorState s;
  s.visible = (value >= 1 && value <= 100) || value == -2;
  s.setText = value >= 0 && value <= 100;
  s.showTip = value == -2;
  return s;
}

std::wstring PercentText(int value) { return std::to_wstring(value) + L"%"; }

// Places the tip to the left of the anchor and below it. A tip of 200 by 100 beside an anchor at
// left 700, top 20, height 30 lands at 480, 60. A tip or bounds without size return false and
// leave x and y untouched.
bool UploadTipPosition(double tipWidth, double tipHeight, const TipBox& anchor, const TipBox& bounds, int* x,
                       int* y) {
  const int w = static_cast<int>(tipWidth), h = static_cast<int>(tipHeight);
  if (w == 0 || h == 0) return false;
  int px = static_cast<int>(anchor.left) - w - 20;
  int py = static_cast<int>(anchor.top) + static_cast<int>(anchor.height) + 10;
  const int left = static_cast<int>(bounds.left), top = static_cast<int>(bounds.top);
  const int right = static_cast<int>(bounds.left + bounds.width), bottom = static_cast<int>(bounds.top + bounds.height);
  if (right - left == 0 || bottom - top == 0) return false;
  if (px + w > right) px = right - w - 5;
  if (py + h > bottom) py = py - h - 25;
  *x = px;
  *y = py;
  return true;
}

}  // namespace share
