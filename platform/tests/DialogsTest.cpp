/*
 * Checks what the dialog functions return with no provider installed, with a scripted provider,
 * and with a provider that handles only some kinds of dialog. A test installs a provider through
 * SetDialogProvider, calls a Show function, and compares the answer with what the provider was
 * told to give and what it noted of the request. The installed provider is state shared by all the
 * Show functions, so each test that installs one puts null back at its end.
 */
#include "platform/Dialogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"

namespace zx {
namespace {

// Answers file and folder dialogs from preset fields; an unset optional plays a cancelled dialog.
// It overrides neither the save dialog nor the message box, so tests can also see what happens
// when a provider leaves those out.
class ScriptedDialogs : public DialogProvider {
 public:
  std::optional<std::vector<std::wstring>> files;
  std::optional<std::wstring> folder;
  // Counts both kinds of dialog together, so a test can tell whether a request reached the
  // provider at all.
  int calls = 0;
  std::optional<std::vector<std::wstring>> OpenFiles(const OpenFileRequest& r) override {
    ++calls;
    lastTitle = r.title;
    return files;
  }
  std::optional<std::wstring> ChooseFolder(const FolderRequest& r) override {
    ++calls;
    lastTitle = r.title;
    return folder;
  }
  std::wstring lastTitle;
};

TEST(DialogsTest, WithoutProviderEveryDialogIsCancelled) {
  SetDialogProvider(nullptr);
  EXPECT_FALSE(ShowOpenFiles(OpenFileRequest{}).has_value());
  EXPECT_FALSE(ShowChooseFolder(FolderRequest{}).has_value());
  EXPECT_FALSE(ShowSaveFile(SaveFileRequest{}).has_value());
}

TEST(DialogsTest, SaveGoesToTheProviderAndAnEmptyNameIsNoChoice) {
  struct Saver : ScriptedDialogs {
    std::optional<std::wstring> answer;
    std::wstring proposed;
    std::optional<std::wstring> SaveFile(const SaveFileRequest& r) override {
      proposed = r.proposedName;
      return answer;
    }
  };
  auto provider = std::make_shared<Saver>();
  SetDialogProvider(provider);
  SaveFileRequest save;
  save.proposedName = L"photo.jpg";
  provider->answer = L"/pics/photo.jpg";
  EXPECT_EQ(ShowSaveFile(save), std::optional<std::wstring>(L"/pics/photo.jpg"));
  EXPECT_EQ(provider->proposed, L"photo.jpg");
  provider->answer = L"";
  EXPECT_FALSE(ShowSaveFile(save).has_value());
  // A provider that shows no save dialog cancels it.
  SetDialogProvider(std::make_shared<ScriptedDialogs>());
  EXPECT_FALSE(ShowSaveFile(save).has_value());
  SetDialogProvider(nullptr);
}

TEST(DialogsTest, ProviderAnswers) {
  auto provider = std::make_shared<ScriptedDialogs>();
  SetDialogProvider(provider);
  provider->files = std::vector<std::wstring>{L"/a.jpg"};
  provider->folder = L"/pics";
  OpenFileRequest open;
  open.title = L"Open";
  EXPECT_EQ(ShowOpenFiles(open), provider->files);
  EXPECT_EQ(provider->lastTitle, L"Open");
  EXPECT_EQ(ShowChooseFolder(FolderRequest{}), std::optional<std::wstring>(L"/pics"));
  // An empty choice is no choice.
  provider->files = std::vector<std::wstring>{};
  EXPECT_FALSE(ShowOpenFiles(open).has_value());
  // Two ShowOpenFiles calls and one ShowChooseFolder call make 3: the empty selection did come
  // from the provider and was turned into no choice afterwards.
  EXPECT_EQ(provider->calls, 3);
  SetDialogProvider(nullptr);
  // The test's own shared_ptr keeps the provider alive after it is uninstalled, so its counter can
  // still be read; staying at 3 shows this call did not reach it.
  EXPECT_FALSE(ShowChooseFolder(FolderRequest{}).has_value());
  EXPECT_EQ(provider->calls, 3);
}

class ScriptedMessageBoxes : public ScriptedDialogs {
 public:
  std::optional<int> MessageBox(const MessageBoxRequest& r) override {
    shown.push_back(r.caption + L"|" + r.text);
    return answer;
  }
  std::optional<int> answer;
  std::vector<std::wstring> shown;
};

TEST(DialogsTest, MessageBoxesNeverBlockWithoutAProvider) {
  std::vector<std::wstring> lines;
  // The sink writes into a local vector by reference, so it has to be taken out again before that
  // vector goes out of scope.
  SetDebugSink([&](std::wstring_view line) { lines.emplace_back(line); });
  SetDialogProvider(nullptr);
  EXPECT_EQ(ShowMessageBox({nullptr, L"File read error", L"Craftory", 0}), kIdOk);
  EXPECT_EQ(ShowMessageBox({nullptr, L"find a jpeg3", L"", 0}), kIdOk);
  // A provider for file dialogs only leaves message boxes to the fallback.
  SetDialogProvider(std::make_shared<ScriptedDialogs>());
  EXPECT_EQ(ShowMessageBox({nullptr, L"third", L"", 0}), kIdOk);
  SetDebugSink(nullptr);
  // Each box that fell back gave exactly one debug line, two without a provider and one with a
  // provider for other dialogs. This must be an ASSERT, since the checks below index into the
  // vector.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(L"File read error"), std::wstring::npos);
  EXPECT_NE(lines[0].find(L"Craftory"), std::wstring::npos);
  EXPECT_NE(lines[1].find(L"find a jpeg3"), std::wstring::npos);

  auto provider = std::make_shared<ScriptedMessageBoxes>();
  provider->answer = kIdNo;
  SetDialogProvider(provider);
  EXPECT_EQ(ShowMessageBox({nullptr, L"Go on?", L"Craftory", 4}), kIdNo);
  ASSERT_EQ(provider->shown.size(), 1u);
  EXPECT_EQ(provider->shown[0], L"Craftory|Go on?");
  SetDialogProvider(nullptr);
}

}  // namespace
}  // namespace zx
