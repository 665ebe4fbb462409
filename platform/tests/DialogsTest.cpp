#include "platform/Dialogs.h"

#include <gtest/gtest.h>

#include <memory>

namespace zx {
namespace {

class ScriptedDialogs : public DialogProvider {
 public:
  std::optional<std::vector<std::wstring>> files;
  std::optional<std::wstring> folder;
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
  EXPECT_EQ(provider->calls, 3);
  SetDialogProvider(nullptr);
  EXPECT_FALSE(ShowChooseFolder(FolderRequest{}).has_value());
  EXPECT_EQ(provider->calls, 3);
}

}  // namespace
}  // namespace zx
