// The sharing rules of the viewer apart from the windows: which items the
// share, gift and plug-in menus hold, the names of the shared JPEG, the
// e-mail's texts, the product program's arguments, the module-support
// request and its reply, and where the upload tip goes. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "viewer/VistellePage.h"

namespace share {

// Record fields hold at most this many characters; longer ones are cut.
inline constexpr size_t kFieldChars = 259;
// Pictures shared or mailed are fitted into this square.
inline constexpr int kShareMaxSide = 1800;

// ---- Menus ----
struct ShareMenuEntry {
  const char* itemId;
  int value;
};
inline constexpr int kShareToSite = 0, kShareToBlog = 1, kShareByMail = 2;
// The share menu's entries in order; a page (may be null) drops the ones it
// disables.
std::vector<ShareMenuEntry> ShareMenuEntries(IVistellePage* page);

// The gift menu's records: with at least one module, the modules, then the
// "more gifts" record (the site's gift page). The separator goes in at
// the index equal to the number of records returned.
std::vector<VistelleGiftModule> GiftMenuRecords(const std::vector<VistelleGiftModule>& modules,
                                                const std::wstring& giftPage);
// The product web site: its home and its gift page.
extern const wchar_t kSiteHome[];
extern const wchar_t kGiftPage[];

// The product program's arguments after the program: "/p", the page name,
// "-AssetFilePath", the picture; each one argument whatever it holds.
std::vector<std::wstring> PlugProgramArguments(const std::wstring& pageName, const std::wstring& picture);

// ---- Pictures ----
// The size a picture is written at: fitted into 1800 x 1800 when a side is
// larger, else unchanged.
void ShareFitSize(int width, int height, int* outWidth, int* outHeight);

// Last component of a path ('/' or '\' separate); the whole text without one.
std::wstring LastComponent(const std::wstring& path);
// The extension of a name with its dot, or empty, by the shell's rule: from
// the last dot of the last component, when no blank follows it.
std::wstring NameExtension(const std::wstring& name);
// The shared JPEG's file name for the current picture path at that local
// time: the picture's name without extension, "%d%02d%02d%02d%02d%02d" of
// the time, then the picture's extension unless the name already has one.
std::wstring ShareJpegName(const std::wstring& picturePath, const zx::SystemTime& localTime);

// ---- E-mail ----
// The attached picture's file name: the picture's name with the extension
// of what it holds, JPEG (".jpg" unless it already ends in ".jpg" or
// ".jpeg", either case); "picture.jpg" for a path without a name.
std::wstring MailAttachmentName(const std::wstring& picturePath);
// The subject: the title text and one blank.
std::wstring MailSubject(const std::wstring& title);
// The note: the text with its first "%d" (or "%i", "%u") replaced by the
// number; every other '%' stays as written ("%%" is one '%'). Cut to 259.
std::wstring MailNote(const std::wstring& format, int count);

// ---- The module-support request ----
inline constexpr wchar_t kModuleSupportPath[] = L"/Web_Share/req-modulesupport.aspx";
struct ClientInfo {
  std::wstring gmid, softwareTitle, buildVersion;
};
// The request document, without declaration.
std::wstring ModuleSupportRequest(const ClientInfo& info);
// The records of the reply: one per child element of every "modules"
// element under the root (name without regard to case); fields cut to 259.
// False with no records when the reply does not parse.
bool ParseModuleSupportReply(const std::wstring& reply, std::vector<VistelleGiftModule>* modules);

// ---- Upload progress ----
struct IndicatorState {
  bool visible = false;
  bool setText = false;  // the text becomes "%d%%" of the value
  bool showTip = false;
};
IndicatorState ShareIndicator(int value);
std::wstring PercentText(int value);

struct TipBox {
  double left = 0, top = 0, width = 0, height = 0;
};
// Where the tip's root goes beside its anchor inside the bounds (the owner,
// or the desktop). False when nothing is to be moved.
bool UploadTipPosition(double tipWidth, double tipHeight, const TipBox& anchor, const TipBox& bounds, int* x,
                       int* y);

}  // namespace share
