/*
 * Runs the frame's share, gift and plug-in buttons with their menus, and carries out what is
 * chosen there: upload to the web site, mail, gift pages and plug-in programs. Menu items carry a
 * value that leads back to a share code or a list index. Gift lists arrive through a mailbox
 * shared with the request's callback and are picked up on a window message, so the callback never
 * touches this object. Start belongs after construction; the destructor closes the mailbox first,
 * then unbinds the handlers and takes down the menus, the animation and the tip.
 */
#include "share/VistelleShare.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/MailSender.h"
#include "platform/MessageLoop.h"
#include "platform/PathCheck.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/vortal/Animation.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Pointer.h"
#include "platform/vortal/Window.h"
#include "share/ShareRules.h"
#include "uilayer/SettingsIni.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "viewer/VistelleLocalText.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

constexpr wchar_t kMenuLayout[] = L"Menu.xml";
// buttons_ is filled in this order and read by MenuKind, so the names must stand in the order of
// that enumeration's values.
constexpr const wchar_t* kButtonNames[3] = {L"_btn_sharetofridends", L"_btn_gifts", L"_btn_plug"};
constexpr int64_t kMailFolderAgeSeconds = 24 * 60 * 60;

// The upload animation starts once in the process's life.
bool g_uploadAnimationStarted = false;

Ref<Control> FindInFrame(IVistelleHost* host, const wchar_t* name) {
  zx::vortal::Ui* layout = host ? host->GetFrameLayout() : nullptr;
  Ref<Control> root = Ref<Control>::Adopt(layout ? layout->Root() : nullptr);
  return Ref<Control>::Adopt(root ? root->Find(name) : nullptr);
}

}  // namespace

CVistelleShare::CVistelleShare(IVistelleHost* host, ShareFrameServices services)
    : host_(host), services_(std::move(services)), mailbox_(std::make_shared<Mailbox>()) {
  // Gift lists are announced to this window. While it is null, the callback drops what it
  // receives.
  mailbox_->window = GetMsgWindow4Thread();
  for (int k = 0; k < 3; ++k) buttons_[k] = FindInFrame(host_, kButtonNames[k]);
  BindButtons(true);
  // Dialogs and message boxes show inside the frame; a host that already
  // has one stays.
  IUiLayerHost* current = GetUiLayerHost();
  Ref<Control> frame = Ref<Control>::Adopt(current ? current->GetFrameLayout() : nullptr);
  zx::vortal::Ui* layout = host_ ? host_->GetFrameLayout() : nullptr;
  Ref<Control> root = Ref<Control>::Adopt(layout ? layout->Root() : nullptr);
  // The host set here is put back by the destructor, so the object at current has to outlive this
  // one.
  if (!frame && root) {
    dialogHost_ = std::make_unique<CFrameUiHost>(root.get());
    previousDialogHost_ = current;
    SetUiLayerHost(dialogHost_.get());
  }
}

CVistelleShare::~CVistelleShare() {
  {
    // Under the lock a delivery has either posted its message already or will find no window and
    // stop. The callback may hold the mailbox a moment longer than this object lives.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->window = nullptr;
    mailbox_->waiting.clear();
  }
  // The handlers carry a raw this, so they go before the members they use.
  BindButtons(false);
  for (MenuKind kind : {kShareMenu, kGiftMenu, kPlugMenu}) DestroyMenu(kind);
  if (uploadAnimation_ && uploadAnimation_->Running()) uploadAnimation_->Stop();
  uploadAnimation_.Reset();
  if (tip_) {
    // The tip hides itself when destroyed and would report that to its sink, which is this object
    // in the middle of its destruction.
    tip_->SetSink(nullptr);
    tip_->Release();
    tip_ = nullptr;
  }
  // A dialog host that someone else has set in the meantime is left in place.
  if (dialogHost_ && GetUiLayerHost() == dialogHost_.get()) SetUiLayerHost(previousDialogHost_);
}

// The gift menu is not built here, because its entries are known only when a list reaches
// SetGiftModules.
void CVistelleShare::Start(bool requestGifts) {
  RemoveOldMailFolders(kMailFolderAgeSeconds);
  BuildShareMenu();
  BuildPlugMenu();
  if (requestGifts) RequestGiftModules();
}

// ---- Menus ----

Control* CVistelleShare::Button(MenuKind kind) { return buttons_[kind].get(); }

void CVistelleShare::BindButtons(bool bind) {
  for (auto& button : buttons_) {
    if (!button) continue;
    for (uint32_t event : {zx::vortal::kEvNotify, zx::vortal::kEvClick}) {
      if (bind) button->Bind(event, this, ButtonThunk);
      else button->Unbind(event, this, ButtonThunk);
    }
  }
}

// Loads a fresh copy of the menu layout and adds one item for each entry. names may be shorter
// than entries or left out; such items get an empty name. On false the menu's state is empty
// again, so a later build can try once more.
bool CVistelleShare::StartMenu(MenuKind kind, const std::vector<std::pair<std::wstring, intptr_t>>& entries,
                               const std::vector<std::wstring>& names) {
  MenuState& m = menus_[kind];
  m.ui = Ref<zx::vortal::Ui>::Adopt(host_ ? host_->LoadLayout(kMenuLayout) : nullptr);
  Ref<Control> root = Ref<Control>::Adopt(m.ui ? m.ui->Root() : nullptr);
  m.menu = Ref<Control>::Adopt(root ? root->Find(L"menu") : nullptr);
  if (!m.menu || m.menu->GetKind() != zx::vortal::Kind::Menu) {
    m = MenuState{};
    return false;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const wchar_t* name = i < names.size() ? names[i].c_str() : L"";
    Ref<Control> item = Ref<Control>::Adopt(m.menu->MenuCreateItem(name, entries[i].first.c_str(), L"", L"", 0));
    // The value comes from the entry and not from the place in the menu. If the second of three
    // items cannot be made, the third still carries its own value.
    if (!item) continue;
    item->SetItemValue(entries[i].second);
    item->Bind(zx::vortal::kEvItemChosen, this, ItemThunk);
    item->Bind(zx::vortal::kEvNotify, this, ItemThunk);
    m.menu->MenuInsertItem(item.get(), -1);
    m.items.push_back(item);
  }
  return true;
}

// The page is asked which entries it allows only while the menu is built. To follow a change of
// page, the menu has to be destroyed and built again.
void CVistelleShare::BuildShareMenu() {
  if (menus_[kShareMenu].menu) return;
  std::vector<std::pair<std::wstring, intptr_t>> entries;
  for (const share::ShareMenuEntry& e : share::ShareMenuEntries(host_ ? host_->GetCurrentPage() : nullptr))
    entries.emplace_back(Text(e.itemId), e.value);
  StartMenu(kShareMenu, entries);
}

// A menu that exists is left as it is, so DestroyMenu must come before a new list can show.
void CVistelleShare::BuildGiftMenu() {
  if (menus_[kGiftMenu].menu) return;
  giftMenuRecords_ = share::GiftMenuRecords(giftModules_, share::kGiftPage);
  // The closing "more gifts" item in the frame's language.
  if (!giftMenuRecords_.empty()) {
    // GiftMenuRecords puts the closing entry last, so back() is that entry. Its own title is
    // handed along as the fallback.
    std::wstring& more = giftMenuRecords_.back().title;
    more = VistelleLocalText(host_, "IDD_MENU_MORE_GIFTS", more.c_str());
  }
  std::vector<std::pair<std::wstring, intptr_t>> entries;
  std::vector<std::wstring> names;
  for (size_t i = 0; i < giftMenuRecords_.size(); ++i) {
    // The value is the index into giftMenuRecords_, which OnGiftChoice looks up later. The records
    // must therefore keep their order for as long as the menu exists.
    entries.emplace_back(giftMenuRecords_[i].title, static_cast<intptr_t>(i));
    names.push_back(giftMenuRecords_[i].name);
  }
  if (!StartMenu(kGiftMenu, entries, names)) {
    // Without records a click on the gift button is left to the frame, as if there were no gifts.
    giftMenuRecords_.clear();
    return;
  }
  MenuState& m = menus_[kGiftMenu];
  Ref<Control> root = Ref<Control>::Adopt(m.ui->Root());
  Ref<Control> line = Ref<Control>::Adopt(root ? root->Find(L"spLine") : nullptr);
  if (line) {
    Ref<Control> copy = Ref<Control>::Adopt(line->Clone());
    copy->Show();
    // Kept among the items so that DestroyMenu takes the line out of the menu too.
    if (m.menu->MenuInsertItem(copy.get(), static_cast<int>(giftMenuRecords_.size()))) m.items.push_back(copy);
  }
}

// The value is the index in the host's plug-in list, which OnPlugChoice fetches anew, so that list
// must keep its order while the menu exists. A null page still gets an untitled item, so that the
// indexes after it stay right.
void CVistelleShare::BuildPlugMenu() {
  if (menus_[kPlugMenu].menu) return;
  std::vector<IVistellePage*> pages;
  if (host_) host_->GetPlugins(&pages);
  std::vector<std::pair<std::wstring, intptr_t>> entries;
  for (size_t i = 0; i < pages.size(); ++i) {
    const wchar_t* name = pages[i] ? pages[i]->GetDisplayName() : nullptr;
    entries.emplace_back(name ? name : L"", static_cast<intptr_t>(i));
  }
  StartMenu(kPlugMenu, entries);
  if (pages.empty() && buttons_[kPlugMenu]) buttons_[kPlugMenu]->Hide();
}

// Handlers are unbound before the items leave the menu, since the engine may hold on to an item
// longer than this object does. For the gift menu the lists go as well, so SetGiftModules has to
// supply them again before the next build.
void CVistelleShare::DestroyMenu(MenuKind kind) {
  MenuState& m = menus_[kind];
  if (m.menu) {
    for (auto& item : m.items) {
      item->SetItemValue(0);
      item->Unbind(zx::vortal::kEvItemChosen, this, ItemThunk);
      item->Unbind(zx::vortal::kEvNotify, this, ItemThunk);
      m.menu->MenuRemoveItem(item.get());
    }
    m.menu->MenuDestroy();
  }
  m = MenuState{};
  if (kind == kGiftMenu) {
    giftModules_.clear();
    giftMenuRecords_.clear();
  }
}

void CVistelleShare::SetGiftModules(std::vector<VistelleGiftModule> modules) {
  giftModules_ = std::move(modules);
  BuildGiftMenu();
}

void CVistelleShare::RequestGiftModules() {
  // The callback gets only a weak reference. If the frame has gone by the time the reply arrives,
  // lock() comes back empty and the list is dropped.
  std::weak_ptr<Mailbox> box = mailbox_;
  auto* task = new CPzModuleSupportTask(services_.server ? services_.server() : ShareServer{},
                                        share::ReadClientInfo(host_),
                                        [box](std::vector<VistelleGiftModule> modules) {
                                          std::shared_ptr<Mailbox> mailbox = box.lock();
                                          if (!mailbox) return;
                                          // The window is tested and the message posted under one
                                          // lock. The destructor clears the window under the same
                                          // lock, so it cannot vanish between the two steps.
                                          std::lock_guard lock(mailbox->mutex);
                                          if (!mailbox->window) return;
                                          mailbox->waiting.push_back(std::move(modules));
                                          zx::PostMessage(mailbox->window, WM_SHARE_GIFTS, 0, 0);
                                        });
  if (services_.runRequest) services_.runRequest(task);
  else CPz4WebXmlCommunicationMgr::Inst().AsynWebXmlCommunication(task, 0);
  // Gives up the creator's reference. A runner that works after returning must hold one of its
  // own.
  task->Release();
}

// One message may bring in several lists, and a later message then finds nothing waiting, which is
// harmless.
LRESULT CVistelleShare::OnMsgWndMessage(HWND, uint32_t message, WPARAM, LPARAM, BOOL* handled) {
  if (message != WM_SHARE_GIFTS) return 0;
  if (handled) *handled = 1;
  std::vector<std::vector<VistelleGiftModule>> lists;
  {
    std::lock_guard lock(mailbox_->mutex);
    // The lists are taken out under the lock and handled after it, so building a menu does not
    // hold up a delivery, and a host that calls back here cannot block on the mutex.
    lists.swap(mailbox_->waiting);
  }
  // Through the host: the frame keeps its own copy of the records.
  for (auto& modules : lists) {
    if (host_) host_->SetGiftModules(modules);
    else SetGiftModules(std::move(modules));
  }
  return 0;
}

void CVistelleShare::PopUp(MenuKind kind) {
  Control* button = Button(kind);
  Control* menu = Menu(kind);
  if (!button || !menu) return;
  // Below the button, as a button's menu drops: the frame's buttons sit at
  // the top of its window, where a menu above them would have to cover them.
  menu->MenuPopupBelow(button);
}

void CVistelleShare::ButtonThunk(void* context, Control* sender, EventParam* param) {
  auto* self = static_cast<CVistelleShare*>(context);
  for (MenuKind kind : {kShareMenu, kGiftMenu, kPlugMenu}) {
    if (sender != self->Button(kind)) continue;
    if (param->id == zx::vortal::kEvNotify && param->code == zx::vortal::kNotifyHover) {
      // The hover notice comes when the pointer enters and when it leaves; only the pointer's
      // place tells which, and the menu opens on entering.
      if (sender->IsPointerOver()) self->PopUp(kind);
    } else if (param->id == zx::vortal::kEvClick) {
      // The gift button without gifts opens the gift page; the frame does that.
      if (kind != kGiftMenu || !self->giftMenuRecords_.empty()) self->PopUp(kind);
    }
  }
}

void CVistelleShare::ItemThunk(void* context, Control* sender, EventParam* param) {
  static_cast<CVistelleShare*>(context)->OnItem(sender, param);
}

// All menus share this one handler, so the sender is looked up among their items to learn which
// choice handler its value is meant for. A sender that belongs to no menu is ignored.
void CVistelleShare::OnItem(Control* sender, EventParam* param) {
  for (MenuKind kind : {kShareMenu, kGiftMenu, kPlugMenu}) {
    MenuState& m = menus_[kind];
    bool mine = false;
    for (auto& item : m.items) mine = mine || item.get() == sender;
    if (!mine) continue;
    if (param->id == zx::vortal::kEvItemChosen) {
      const intptr_t value = sender->ItemValue();
      if (kind == kShareMenu) OnShareChoice(value);
      else if (kind == kGiftMenu) OnGiftChoice(value);
      else OnPlugChoice(value);
      // Neither m nor sender is used after the choice, which may have run a modal dialog in
      // between.
      return;
    }
    if (param->id != zx::vortal::kEvNotify || param->code != zx::vortal::kNotifyHover) return;
    // The pointer left the item: close unless it is over the menu or its
    // button. The menu goes where the screen has room (below the button, or
    // above it near the bottom), so its own window counts beside the
    // rectangle below the button.
    Control* button = Button(kind);
    zx::vortal::Window* frame = host_ ? host_->GetFrameWindow() : nullptr;
    if (!button || !frame || sender->IsPointerOver()) return;
    zx::vortal::ScreenPoint p;
    zx::vortal::GetCursorPos(&p);
    if (Ref<zx::vortal::Window> popup = Ref<zx::vortal::Window>::Adopt(m.menu->GetWindow());
        popup && popup.get() != frame) {
      int px = 0, py = 0, pw = 0, ph = 0;
      popup->GetRect(&px, &py, &pw, &ph);
      // The right and bottom edges are outside: a popup at 100 with a width of 50 covers 100 to
      // 149.
      if (p.x >= px && p.x < px + pw && p.y >= py && p.y < py + ph) return;
    }
    double bx, by, bw, bh;
    button->WindowRect(&bx, &by, &bw, &bh);
    const double menuW = m.menu->Width(), menuH = m.menu->Height();
    int wx = 0, wy = 0;
    frame->GetRect(&wx, &wy, nullptr, nullptr);
    // The cursor is in screen coordinates and the button in the layout's. Taking off the window's
    // corner and then converting brings both to one measure; without that the tests below would be
    // off in a moved or scaled window.
    double x = p.x - wx, y = p.y - wy;
    frame->WindowToLayout(&x, &y);
    const bool overButton = x >= bx && x < bx + bw && y >= by && y < by + bh;
    // The zone starts at the button's left edge and is as wide as the menu. For a button at 100,
    // 10 of 40 by 20 and a menu of 150 by 90 it runs from x 100 to 250 and y 30 to 120, so a
    // pointer at 240, 60 keeps the menu open.
    const bool belowButton = x >= bx && x < bx + menuW && y >= by + bh && y < by + bh + menuH;
    if (!overButton && !belowButton) m.menu->MenuClose();
    return;
  }
}

void CVistelleShare::OnShareChoice(intptr_t value) {
  switch (value) {
    case share::kShareToSite: {
      const std::wstring email = services_.webLoginEmail ? services_.webLoginEmail() : std::wstring();
      // An empty address means that there is no login to share under, so nothing is uploaded.
      if (!email.empty()) UploadToShare(email);
      break;
    }
    case share::kShareToBlog:
      if (services_.shareToBlog) services_.shareToBlog();
      break;
    case share::kShareByMail: SendPictureByMail(); break;
    default: break;
  }
}

void CVistelleShare::OnGiftChoice(intptr_t index) {
  // The value is checked against the records as they are now, since they can be cleared apart from
  // the item that carries it.
  if (index < 0 || static_cast<size_t>(index) >= giftMenuRecords_.size()) return;
  const std::wstring& address = giftMenuRecords_[static_cast<size_t>(index)].interfaceUrl;
  // The address comes from the server: only web pages are opened.
  if (!zx::IsWebAddress(address)) {
    zx::DebugOutput("Vistelle: a gift address that is not a web page is not opened: " + zx::WideToUtf8(address));
    return;
  }
  OpenGiftPage(address);
}

void CVistelleShare::OpenGiftPage(const std::wstring& address) {
  // Without a web browser the opener fails on its own: the person hears why nothing opened.
  zx::ShellOpen(address, [this] {
    std::wstring text = Text("IDD_NO_WEB_BROWSER");
    if (text.empty()) text = L"没有找到网页浏览器，无法打开网页。";
    ShowMessage(text.c_str());
  });
}

void CVistelleShare::OnPlugChoice(intptr_t index) {
  std::vector<IVistellePage*> pages;
  if (host_) host_->GetPlugins(&pages);
  // From here on host_ is not null: without a host the list stays empty and this line returns.
  if (index < 0 || static_cast<size_t>(index) >= pages.size() || !pages[static_cast<size_t>(index)]) return;
  IVistellePage* page = pages[static_cast<size_t>(index)];
  const wchar_t* pageName = page->GetPageName();
  const std::wstring program = host_->GetProductPath(pageName ? pageName : L"");
  const wchar_t* picture = host_->GetCurrentPicturePath();
  if (program.empty()) return;
  std::vector<std::wstring> argv{program};
  for (std::wstring& a : share::PlugProgramArguments(pageName ? pageName : L"", picture ? picture : L""))
    argv.push_back(std::move(a));
  // The program runs with its own folder as the working folder.
  zx::StartProcess(argv, zx::ProgramPath(program).parent_path());
}

// ---- Sharing to the web site ----

int CVistelleShare::UploadToShare(const std::wstring& email) {
  // Each path returns 0, so the result does not tell whether anything was shared. The steps run in
  // a fixed order: fit the picture, ask for the note, write the JPEG, then leave the task.
  if (email.empty() || !host_) return 0;
  IVistellePage* page = host_->GetCurrentPage();
  if (!page) return 0;
  std::wstring catalogue, type;
  if (!page->GetShareCategory(&catalogue, &type)) return 0;
  IPzDib* result = page->GetResultDib();
  if (!result) return 0;
  IPzDib* picture = share::FitSharePicture(result);
  // picture may be this very bitmap under a second reference, so result is released once and
  // picture separately on each way out below.
  result->Release();
  if (!picture) return 0;

  auto* dialog = new CPzShareSiteDlg();
  dialog->SetDib(picture);
  const int end = dialog->DoModal(nullptr, nullptr);
  // Copied before Release, which may delete the dialog along with its note.
  const std::wstring note = dialog->GetNote();
  dialog->Release();
  if (end != kDlgOk) {
    picture->Release();
    return 0;
  }

  const std::wstring current = host_->GetCurrentPicturePath() ? host_->GetCurrentPicturePath() : L"";
  const std::wstring name = share::ShareJpegName(current, zx::LocalTime());
  const std::wstring folder = share::PicShareFolder();
  // The name is made of the picture's own name and a date: one plain name.
  if (!zx::IsPlainName(name)) {
    picture->Release();
    return 0;
  }
  const std::wstring path = zx::FromPath(zx::ToPath(folder) / zx::ToPath(name));
  // This turns the bitmap's rows over in place, so it must come after the dialog, whose preview
  // uses the same bitmap.
  const int written = share::WriteShareJpeg(picture, path);
  picture->Release();
  // A task for a picture that is not there would fail in the upload manager
  // again and again.
  if (!written) {
    zx::DebugOutput("Vistelle: the shared picture could not be written: " + zx::WideToUtf8(path));
    return 0;
  }
  // The task names two files: the path leads to the time-stamped JPEG, while the file name is the
  // one the picture had on the person's disk.
  const tagPicShareInfo info{path, email, catalogue, type, share::LastComponent(current), note};
  if (!job_) job_ = std::make_unique<CPzPicShareJob>();
  job_->Run(info);
  return 0;
}

// ---- E-mail ----

std::wstring CVistelleShare::MailFolderBase() {
  // Folders below this one are deleted by age at start, so nothing that has to last may be kept
  // here.
  return zx::FromPath(zx::KnownFolder(zx::Folder::Temp) / "VistelleMail");
}

void CVistelleShare::RemoveOldMailFolders(int64_t ageSeconds) {
  const std::filesystem::path base = zx::ToPath(MailFolderBase());
  std::error_code ec;
  const int64_t now = zx::FileTimeToUnixSeconds(zx::FileTimeNow());
  // A base folder that does not exist yet sets ec and the loop has no turns.
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    struct stat st {};
    // lstat does not follow links, so a link to a folder is not taken for one and is left alone.
    // Loose files stay too.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A folder has to be older than the limit: with 86400 seconds, one of exactly that age stays
    // and one of 86401 goes.
    if (now - static_cast<int64_t>(st.st_mtime) <= ageSeconds) continue;
    std::error_code removeError;
    std::filesystem::remove_all(entry.path(), removeError);
  }
}

// Returns 1 only when the mail composer has started. That does not mean a mail was sent, and a
// failure may still be reported afterwards.
int CVistelleShare::SendPictureByMail() {
  IVistellePage* page = host_ ? host_->GetCurrentPage() : nullptr;
  if (!page) return 0;
  IPzDib* result = page->GetResultDib();
  if (!result) return 0;
  IPzDib* picture = share::FitSharePicture(result);
  result->Release();
  if (!picture) return 0;
  std::wstring folder;
  const std::wstring base = MailFolderBase();
  if (!CPzPath::CreateMyTmpDir(folder, base.c_str())) {
    picture->Release();
    return 0;
  }
  const std::wstring current = host_->GetCurrentPicturePath() ? host_->GetCurrentPicturePath() : L"";
  std::wstring leaf = share::MailAttachmentName(current);
  // An unusable name is replaced here, where the web upload gives up, because the attachment's
  // name matters only to its reader.
  if (!zx::IsPlainName(leaf)) leaf = L"picture.jpg";
  const std::wstring path = zx::FromPath(zx::ToPath(folder) / zx::ToPath(leaf));
  const int written = share::WriteShareJpeg(picture, path);
  picture->Release();
  // The folder stays behind on this path as well and is removed with the old ones.
  if (!written) return 0;

  const zx::MailMessage message{share::MailSubject(Text("IDD_TITLE_EMAIL")),
                                share::MailNote(Text("IDD_CONTENT_EMAIL"), 1), {zx::ToPath(path)}};
  zx::DebugOutput("Vistelle: handing the picture to the mail program");
  // The composer may find only seconds later that there is no mail program;
  // it tells the loop then, when this frame may be gone.
  std::weak_ptr<Mailbox> box = mailbox_;
  // box tells whether this object still lives, as mailbox_ goes with it; a late failure then finds
  // lock() empty and this is not touched. The test is enough only while the callback runs on the
  // thread that destroys the object.
  const zx::MailResult sent = zx::CurrentMailSender().Send(message, [this, box](zx::MailResult failure) {
    if (box.lock()) ReportMailFailure(failure);
  });
  // A failure known at once is reported here, one found later through the callback above.
  if (sent != zx::MailResult::Started) {
    ReportMailFailure(sent);
    return 0;
  }
  // The mail program reads the file after the composer has started; the
  // folder goes at a later start of the viewer.
  return 1;
}

// Only the two failures have a text; any other result is passed over without a message. The
// built-in texts serve when the frame has none for the id.
void CVistelleShare::ReportMailFailure(zx::MailResult failure) {
  const bool none = failure == zx::MailResult::NoMailProgram;
  if (!none && failure != zx::MailResult::Failed) return;
  std::wstring text = Text(none ? "IDD_EMAIL_NO_PROGRAM" : "IDD_EMAIL_FAILED");
  if (text.empty()) text = none ? L"Load MAPI dll failure!" : L"Get the function address failure!";
  ShowMessage(text.c_str());
}

// ---- Upload progress ----

void CVistelleShare::OnShareProgress(int value) {
  // The value is a percentage or a code. 45 shows the element, writes "45%" and may start the
  // animation; 0 writes "0%" but keeps the element hidden; -2 shows the element and the tip.
  const share::IndicatorState state = share::ShareIndicator(value);
  if (Ref<Control> element = FindInFrame(host_, L"ele_uploadex")) element->SetVisible(state.visible);
  Ref<Control> button = FindInFrame(host_, L"btn_uploadex");
  // A button that was found also proves that host_ is not null, which the direct uses below rely
  // on.
  if (!button) return;
  if (state.showTip) {
    // The tip is made at the first need and then kept, so a later upload shows the same one again.
    if (!tip_) {
      zx::vortal::Ui* layout = host_->GetFrameLayout();
      Ref<Control> owner = Ref<Control>::Adopt(layout ? layout->Root() : nullptr);
      tip_ = new CPzUploadTips(owner.get(), button.get());
      tip_->SetText(Text("IDD_UPLOAD_END_TEXT").c_str());
      tip_->SetSink(this);
    }
    tip_->Show(true);
  }
  if (state.setText) {
    // The button's text element carries the percentage.
    Ref<Control> label = Ref<Control>::Adopt(button->Find(L"text"));
    (label ? label.get() : button.get())->SetText(share::PercentText(value).c_str());
  }
  // The flag is set once the icon is found, even if the animation resource is missing, so that is
  // not tried again. Without the icon the next progress value makes another attempt.
  if (state.visible && !g_uploadAnimationStarted) {
    zx::vortal::Application* app = host_->GetEngineApp();
    Ref<Control> icon = Ref<Control>::Adopt(button->Find(L"Icon"));
    Ref<zx::vortal::Animation> resource =
        Ref<zx::vortal::Animation>::Adopt(app ? app->FindAnimation(L"uploading_anom") : nullptr);
    if (icon) {
      // Played as the named-animation helper plays it, but kept, so that a
      // run still going when the frame goes is stopped rather than left
      // holding the frame's controls.
      uploadAnimation_ = Ref<zx::vortal::Animation>::Adopt(resource ? resource->Instance() : nullptr);
      if (uploadAnimation_) uploadAnimation_->Start(icon.get());
      g_uploadAnimationStarted = true;
    }
  }
}

// Reached from the tip's own hiding, so the indicator stays visible until the person has answered
// the tip.
void CVistelleShare::OnTipsClosed() {
  if (Ref<Control> element = FindInFrame(host_, L"ele_uploadex")) element->Hide();
}

void CVistelleShare::OnTipsYes() {
  std::wstring address = share::kSiteHome;
  IVistellePage* page = host_ ? host_->GetCurrentPage() : nullptr;
  const wchar_t* pageName = page ? page->GetPageName() : nullptr;
  if (CPz4SettingsIni* settings = host_ ? host_->GetSettings() : nullptr; settings && pageName && *pageName) {
    wchar_t buffer[260] = {};
    // The settings may hold an address of their own for each page, under the page's name. The
    // site's home is the default when there is no entry.
    settings->ReadString(L"user", pageName, share::kSiteHome, buffer, 260);
    address = buffer;
  }
  // The settings file is anyone's to edit: a web page or the site's home.
  zx::OpenWebAddress(address, share::kSiteHome);
}

// ---- Texts and messages ----

std::wstring CVistelleShare::Text(const char* id) {
  // Zeroed so that a missing host gives an empty text, which callers test for before they fall
  // back on a built-in one.
  wchar_t buffer[520] = {};
  if (host_) host_->GetText(id, buffer, 260, nullptr);
  return buffer;
}

void CVistelleShare::ShowMessage(const wchar_t* text) {
  // No caption of its own: the box's default names the product.
  ShowMessageBox(nullptr, nullptr, text, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}
