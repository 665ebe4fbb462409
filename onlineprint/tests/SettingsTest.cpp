// The print-service settings: the installation file, the URL file, folders,
// client information, the hosts answer setters and the name builders.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>

#include "onlineprint/Corvel.h"
#include "onlineprint/OPRSettings.h"
#include "platform/Folders.h"
#include "settings/ClientLocale.h"
#include "settings/OPRSettings.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

namespace {

// Runs the print-service settings on files written into a private root and checks where sites and
// paths come from. Built-in values give way to the installation file in the program folder, and
// for some entries that gives way to the URL file in the data folder. Init reads both files and
// makes the folders, so the files have to be in place before it; the setters change the table
// afterwards and SaveUrls writes it back. The two overrides made in SetUp outlive a settings
// object, so TearDown clears them.
class SettingsTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    libFolder_ = File("program");
    fs::create_directories(libFolder_);
    COPRSettings::SetLibraryFolderForTests(libFolder_);
    SetSystemLocaleFileForTests(File("etc/locale.conf"));
  }
  void TearDown() override {
    COPRSettings::SetLibraryFolderForTests({});
    SetSystemLocaleFileForTests({});
    if (settings_) settings_->Release();
    RootedTest::TearDown();
  }
  // The factory returns the IOPRSettings pointer as void*, so the cast goes through that interface
  // before it goes down to the class; a direct cast would skip any pointer adjustment. TearDown
  // releases only the last object made, so a test calls this once.
  COPRSettings& Make() {
    void* out = nullptr;
    EXPECT_EQ(CreateOPRObject(&CLSID_OPRSettings, &out), 0);
    settings_ = static_cast<COPRSettings*>(static_cast<IOPRSettings*>(out));
    return *settings_;
  }
  int Init(COPRSettings& s, const wchar_t* sub = L"Sub", const wchar_t* store = L"S1") {
    return s.Init(L"App", sub, L"gm-1", L"Title", L"1.2.3", L"en", store);
  }
  fs::path libFolder_;
  COPRSettings* settings_ = nullptr;
};

constexpr const char* kFixture =
    "[ZozezevUzozu]\r\n"
    "trackurl=/t/track.aspx\r\n"
    "accountinfourl=/a/info.aspx\r\n"
    "hostsite=hosts.example\r\n"
    "port=8080\r\n"
    "cataversionurl=/set/cv.aspx\r\n"
    "catalogurl=/set/cat.aspx\r\n"
    "modulename=libCorvel.so\r\n";

TEST_F(SettingsTest, InstallationFileEntries) {
  WriteBytes(libFolder_ / "ZirarOrire.set", kFixture);
  COPRSettings& s = Make();
  ASSERT_EQ(Init(s), 1);
  EXPECT_EQ(s.GetUrl(12), L"/t/track.aspx");
  EXPECT_EQ(s.GetUrl(13), L"/a/info.aspx");
  EXPECT_EQ(s.GetSite(3), L"hosts.example");
  EXPECT_EQ(s.GetSite(0), L"");
  EXPECT_EQ(s.GetUrl(18), L"");
  EXPECT_EQ(s.m_port, 8080);
  EXPECT_EQ(s.GetUrl(1), L"/set/cv.aspx");  // no URL file: from the installation file
  EXPECT_EQ(s.GetUrl(4), L"/onlineprint/submitcart.aspx");
  EXPECT_EQ(s.m_opHistory, L"Ordaxis/Ordova");
}

TEST_F(SettingsTest, DefaultsWithoutFiles) {
  COPRSettings& s = Make();
  ASSERT_EQ(Init(s, nullptr, nullptr), 1);
  EXPECT_EQ(s.GetSite(3), kDefaultOrderHost);
  EXPECT_EQ(s.GetUrl(3), L"/onlineprint/hosts.aspx");
  // Entries 1 and 2 have no built-in path, so without either file they stay empty, while entries 3
  // and 17 have one.
  EXPECT_EQ(s.GetUrl(1), L"");
  EXPECT_EQ(s.GetUrl(2), L"");
  EXPECT_EQ(s.GetUrl(17), L"/ZenOnlinePrint/v4/RePay.aspx");
  EXPECT_EQ(s.m_port, 443);
}

TEST_F(SettingsTest, UrlFileWinsForItsEntries) {
  WriteBytes(libFolder_ / "ZirarOrire.set", kFixture);
  const fs::path data = root() / "AllUsers" / "Zentrix" / "OnlinePrint" / "App" / "Sub";
  fs::create_directories(data);
  // The file name is made of the store id S1 and the language en that Init is given below. The
  // trackurl here must have no effect: the URL file is not used for entry 12, so the installation
  // file's path stays.
  WriteBytes(data / "S1_enweburl.set",
             "[ZozezevUzozu]\r\ncatalogsite=cat.example\r\ncataversionurl=/u/1\r\ncatalogurl=/u/2\r\n"
             "orderstatusurl=/u/6\r\ndeleteurl=/u/7\r\nwebbillingsite=bill.example\r\nwebbillingurl=/u/9\r\n"
             "webbillingcnurl=/u/10\r\ntrackurl=/ignored\r\n");
  COPRSettings& s = Make();
  ASSERT_EQ(Init(s), 1);
  EXPECT_EQ(s.GetUrl(1), L"/u/1");
  EXPECT_EQ(s.GetUrl(2), L"/u/2");
  EXPECT_EQ(s.GetSite(2), L"cat.example");
  EXPECT_EQ(s.GetUrl(6), L"/u/6");
  EXPECT_EQ(s.GetUrl(7), L"/u/7");
  EXPECT_EQ(s.GetUrl(9), L"/u/9");
  EXPECT_EQ(s.GetSite(10), L"bill.example");
  EXPECT_EQ(s.GetUrl(10), L"/u/10");
  EXPECT_EQ(s.GetUrl(12), L"/t/track.aspx");  // from the installation file
}

TEST_F(SettingsTest, InitMakesTheFolders) {
  COPRSettings& s = Make();
  ASSERT_EQ(Init(s), 1);
  EXPECT_TRUE(fs::is_directory(root() / "AppData/Zentrix/OnlinePrint/App/Sub/history"));
  EXPECT_TRUE(fs::is_directory(root() / "AllUsers/Zentrix/OnlinePrint/resources"));
  EXPECT_TRUE(fs::is_directory(root() / "AllUsers/Zentrix/OnlinePrint/App/Sub"));
  EXPECT_EQ(zx::ToPath(s.m_userFolder), root() / "AppData/Zentrix/OnlinePrint/App/Sub");
  EXPECT_EQ(zx::ToPath(s.m_dataFolder), root() / "AllUsers/Zentrix/OnlinePrint/App/Sub");
  // An empty sub-folder is no sub-folder.
  ASSERT_EQ(Init(s, L""), 1);
  EXPECT_EQ(zx::ToPath(s.m_userFolder), root() / "AppData/Zentrix/OnlinePrint/App");
}

TEST_F(SettingsTest, RequiredArgumentsAndOverlongStoreIds) {
  COPRSettings& s = Make();
  EXPECT_EQ(s.Init(nullptr, nullptr, L"g", L"t", L"b", L"en", nullptr), 0);
  EXPECT_EQ(s.Init(L"A", nullptr, L"g", L"t", L"b", nullptr, nullptr), 0);
  // A store id shares 260 characters with its terminator, so 259 is the longest accepted and 260
  // makes Init fail.
  const std::wstring longStore(260, L's');
  EXPECT_EQ(s.Init(L"A", nullptr, L"g", L"t", L"b", L"en", longStore.c_str()), 0);
  // The failed calls leave nothing behind, neither a clientinfo node nor the language.
  EXPECT_FALSE(s.GetClientInfo().IsValid());
  EXPECT_TRUE(s.m_language.empty());
  ASSERT_EQ(s.Init(L"A", nullptr, L"g", L"t", L"b", L"en", std::wstring(259, L's').c_str()), 1);
  s.SetCatalogStore(longStore.c_str());
  EXPECT_TRUE(s.CatalogStore().empty());
  wchar_t name[260];
  EXPECT_EQ(s.CatalogStoreFileName(name), 0);  // no catalogue store yet
  EXPECT_EQ(s.CatalogFileName(name), 0);       // would not fit in 260
}

TEST_F(SettingsTest, HostsAnswersAndStoreIdsChangeWhileOtherThreadsRead) {
  // The update thread applies hosts answers and the host sets store ids
  // while carts and the history read the table on their threads.
  COPRSettings& s = Make();
  ASSERT_EQ(Init(s), 1);
  const std::wstring hosts[] = {L"a.example", L"bb.example"};
  const std::wstring dirs[] = {L"/x", L"/yy"};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The two values of each pair differ in length, so a read that mixed an old and a new value
    // would show up as a string outside the allowed lists.
    for (int i = 0; i < 2000; ++i) {
      s.SetWebHost(hosts[i % 2].c_str());
      s.SetUploadHost(hosts[(i + 1) % 2].c_str());
      s.SetWebDir(dirs[i % 2].c_str());
      s.SetCatalogStore(i % 2 ? L"C1" : L"C22");
      s.SetMergeStore(i % 2 ? L"M1" : L"M22");
    }
    done = true;
  });
  auto oneOf = [](const std::wstring& v, std::initializer_list<std::wstring> allowed) {
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
  };
  int odd = 0;
  while (!done) {
    const std::wstring site = s.GetSite(eUrlCatalog), upload = s.GetSite(eUrlUpload), url = s.GetUrl(eUrlUpload);
    if (!oneOf(site, {kDefaultOrderHost, hosts[0], hosts[1]}) || !oneOf(upload, {kDefaultOrderHost, hosts[0], hosts[1]}))
      ++odd;
    if (!oneOf(url, {L"/onlineprint/fileuploader.aspx", L"/x/onlineprint/fileuploader.aspx",
                     L"/yy/onlineprint/fileuploader.aspx"}))
      ++odd;
    wchar_t name[260] = {};
    if (s.CatalogStoreFileName(name)) {
      const std::wstring file = fs::path(name).filename().wstring();
      if (!oneOf(file, {L"C1_encatalog.xml", L"C22_encatalog.xml"})) ++odd;
    }
  }
  writer.join();
  // Mismatches are only counted inside the loop and judged after join, because leaving the test
  // with the thread still joinable would end the process.
  EXPECT_EQ(odd, 0);
}

TEST_F(SettingsTest, WebDirDoesNotStack) {
  COPRSettings& s = Make();
  ASSERT_EQ(Init(s), 1);
  s.SetWebDir(L"/x");
  EXPECT_EQ(s.GetUrl(8), L"/x/onlineprint/fileuploader.aspx");
  s.SetWebDir(L"/x");
  // The prefix goes before the entry's own path and not before the current result, so setting /x
  // twice gives /x once.
  EXPECT_EQ(s.GetUrl(8), L"/x/onlineprint/fileuploader.aspx");
  EXPECT_EQ(s.GetUrl(5), L"/x/onlineprint/completeorder.aspx");
  EXPECT_EQ(s.GetUrl(3), L"/onlineprint/hosts.aspx");  // not a web-dir entry
  s.SetOrderStatusUrl(L"/new/status.aspx");
  // A new path replaces the entry's own path and shows without the current /x; the next SetWebDir
  // puts its prefix on the new path.
  EXPECT_EQ(s.GetUrl(6), L"/new/status.aspx");
  s.SetWebDir(L"/y");
  EXPECT_EQ(s.GetUrl(6), L"/y/new/status.aspx");
  // Too long for the field: the entry stays as it was.
  s.SetWebDir(std::wstring(500, L'd').c_str());
  // 500 characters plus the 30 of /onlineprint/fileuploader.aspx make 530, more than the entry
  // holds, so /y from the call before stays.
  EXPECT_EQ(s.GetUrl(8), L"/y/onlineprint/fileuploader.aspx");
  // Entry 2's own path is empty, so the long dir alone fits there.
  EXPECT_EQ(std::wstring(s.GetUrl(2)), std::wstring(500, L'd'));
  s.SetCatalogUrl(std::wstring(512, L'p').c_str());
  EXPECT_EQ(std::wstring(s.GetUrl(2)), std::wstring(500, L'd'));
  // A host name may have 31 characters; 32 are refused and the default host stays.
  s.SetWebHost(std::wstring(32, L'h').c_str());
  EXPECT_EQ(s.GetSite(1), kDefaultOrderHost);
  s.SetWebHost(std::wstring(31, L'h').c_str());
  EXPECT_EQ(std::wstring(s.GetSite(10)), std::wstring(31, L'h'));
  s.SetUploadHost(L"up.example");
  EXPECT_EQ(s.GetSite(11), L"up.example");
  EXPECT_EQ(s.GetSite(9), std::wstring(31, L'h'));
}

TEST_F(SettingsTest, SaveUrlsWritesTheLoadEntriesBack) {
  WriteBytes(libFolder_ / "ZirarOrire.set", kFixture);
  COPRSettings& s = Make();
  ASSERT_EQ(Init(s), 1);
  s.SetWebHost(L"web.example");
  s.SetCatalogUrl(L"/c.aspx");
  // The URL file does not exist until this call. It gets the installation file's entries as well
  // as the values changed by the setters.
  s.SaveUrls();
  wchar_t name[260];
  ASSERT_EQ(s.UrlFileName(name), 1);
  const std::string saved = ReadBytes(zx::ToPath(name));
  EXPECT_NE(saved.find("catalogsite=web.example"), std::string::npos) << saved;
  EXPECT_NE(saved.find("catalogurl=/c.aspx"), std::string::npos);
  EXPECT_NE(saved.find("trackurl=/t/track.aspx"), std::string::npos);  // copied from the installation file
  // This is the same object under another name. Its second Init meets the URL file just saved, so
  // /c.aspx from there wins over /set/cat.aspx in the installation file.
  COPRSettings& again = s;
  ASSERT_EQ(Init(again), 1);
  EXPECT_EQ(again.GetUrl(2), L"/c.aspx");
  EXPECT_EQ(again.GetSite(6), L"web.example");
}

TEST_F(SettingsTest, ClientInformationAndNameBuilders) {
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  WriteBytes(File("etc/locale.conf"), "LANG=\"fr_FR.UTF-8\"\n");
  COPRSettings& s = Make();
  // Init has to run while LC_ALL is set: the user's region DEU is taken from it here and stays
  // after the variable is gone. The FRA of all users comes from the locale file written above.
  ASSERT_EQ(Init(s), 1);
  ::unsetenv("LC_ALL");
  CXmlNode info = s.GetClientInfo();
  ASSERT_TRUE(info.IsName(L"clientinfo"));
  std::vector<std::wstring> names;
  for (CXmlNode c = info.FirstChild(); c.IsValid(); c = c.NextSibling()) names.push_back(c.GetName());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"gmid", L"softwaretitle", L"buildversion", L"language",
                                               L"reqcurrency", L"region", L"StoreId"}));
  CXmlNode child;
  std::wstring text;
  ASSERT_EQ(info.FindChild(L"region", child), 1);
  child.GetAttr(L"curuser", text);
  EXPECT_EQ(text, L"DEU");
  child.GetAttr(L"alluser", text);
  EXPECT_EQ(text, L"FRA");
  ASSERT_EQ(info.FindChild(L"reqcurrency", child), 1);
  child.GetText(text);
  // Until SetReqCurrency is called, the element holds the language code passed to Init.
  EXPECT_EQ(text, L"en");
  s.SetReqCurrency(L"EUR");
  // The node found earlier shows the new text, so it refers to the live document and is not a
  // copy.
  child.GetText(text);
  EXPECT_EQ(text, L"EUR");

  wchar_t name[260];
  const std::wstring data = s.m_dataFolder;
  ASSERT_EQ(s.CatalogFileName(name), 1);
  EXPECT_EQ(std::wstring(name), data + L"/S1_encatalog.xml");
  ASSERT_EQ(s.NewResVersionFileName(name), 1);
  EXPECT_EQ(std::wstring(name), data + L"/S1_enresversionnew.xml");
  EXPECT_EQ(s.MergeStoreFileName(name), 0);
  s.SetMergeStore(L"M");
  ASSERT_EQ(s.NewMergeStoreFileName(name), 1);
  EXPECT_EQ(std::wstring(name), data + L"/M_encatalognew.xml");
}

TEST_F(SettingsTest, PluginPathsAreBesideTheNamedModule) {
  WriteBytes(libFolder_ / "ZirarOrire.set",
             "[ZozezevUzozu]\nmodulename=libzxplatform.so\nui=checkout\\ui\nplugin=checkout\\libpay.so\n");
  COPRSettings& s = Make();
  ASSERT_EQ(Init(s), 1);
  Dl_info info{};
  // dladdr gives the path of the library that holds KnownFolder, which is the module the settings
  // name, so the expected folder is where the loader really found it.
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&zx::KnownFolder), &info), 0);
  const std::wstring folder = zx::FromPath(fs::path(info.dli_fname).parent_path());
  wchar_t out[260];
  // The plug-in getters return 0 on success and 1 on failure, the reverse of the file-name
  // builders. The backslashes in the settings become slashes, and the folder gets one at its end.
  ASSERT_EQ(s.GetPluginFolder(out), 0);
  EXPECT_EQ(std::wstring(out), folder + L"/checkout/ui/");
  ASSERT_EQ(s.GetPluginPath(out), 0);
  EXPECT_EQ(std::wstring(out), folder + L"/checkout/libpay.so");
  EXPECT_EQ(s.GetPluginPath(nullptr), 1);
  s.m_moduleName = L"libNotLoaded.so";
  // The folder is taken from a loaded module, so a name the process has not loaded has no answer.
  EXPECT_EQ(s.GetPluginFolder(out), 1);
}

// The real library finds "ZirarOrire.set" beside itself.
TEST_F(SettingsTest, TheLibraryReadsTheFileBesideItself) {
  const fs::path copy = File("install/libCorvel.so");
  fs::copy_file(CORVEL_TEST_LIBRARY, copy);
  WriteBytes(copy.parent_path() / "ZirarOrire.set", "[ZozezevUzozu]\nport=80\nhostsite=beside.example\n");
  void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto create = reinterpret_cast<int (*)(const GUID*, void**)>(dlsym(lib, "CreateOPRObject"));
  void* out = nullptr;
  ASSERT_EQ(create(&CLSID_OPRSettings, &out), 0);
  auto* settings = static_cast<IOPRSettings*>(out);
  EXPECT_EQ(settings->Init(L"Beside", nullptr, L"g", L"t", L"b", L"en", L"S"), 1);
  EXPECT_TRUE(fs::is_directory(root() / "AppData/Zentrix/OnlinePrint/Beside/history"));
  // The object's code lives in the library, so the last reference has to go before dlclose unmaps
  // it.
  EXPECT_EQ(settings->Release(), 0u);
  dlclose(lib);
}

}  // namespace
