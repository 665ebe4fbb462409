// The application's messages: forwarded command lines, cancel records,
// progress arithmetic, the host program's record and the autostart entry.
#include <gtest/gtest.h>

#include <chrono>

#include "app/AppConfig.h"
#include "app/SingleInstance.h"
#include "platform/Endpoint.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "tests/UploadTestSupport.h"
#include "client/OPHistClient.h"
#include "upload/UploadContext.h"

namespace upload_test {
namespace {

using AskUserProc = COPHistApp::AskUserProc;

TEST(ProgressPercent, PackingAndUploadingShares) {
  // One resource: packing shows 0-20 %, the transfer starts at 36 %.
  EXPECT_EQ(PackingPercent(0, 0, 1), 1);
  // Packing is worth a fifth of a resource, so 100 * 0.2 gives 20. At 0 the result is raised to 1,
  // not left at 0.
  EXPECT_EQ(PackingPercent(100, 0, 1), 20);
  // A packed resource enters its transfer with 20 of its 100 points, and the points are scaled by
  // 0.8 above a base of 20: 20 * 0.8 + 20 = 36.
  EXPECT_EQ(UploadingPercent(0, 0, 1), 36);
  EXPECT_EQ(UploadingPercent(100, 0, 1), 100);
  // The second resource has 20 + 50 * 0.8 = 60 points and the finished first one adds 100, which
  // is the 160 that is scaled and halved.
  EXPECT_EQ(UploadingPercent(50, 1, 2), 84);  // trunc((60 + 100) * 0.8 / 2 + 20)
  EXPECT_EQ(PackingPercent(50, 1, 2), 15);    // trunc((10 + 20) / 2)
  EXPECT_EQ(PackingPercent(50, 0, 0), 10);    // no division by zero
}

// The record has a fixed size: 256 bytes for the id, padded with zeros, then the value as four
// little-endian bytes.
TEST(OrderProgressRecord, IdInUtf16ThenTheValue) {
  const std::string record = OrderProgressRecord(L"O1", -1);
  ASSERT_EQ(record.size(), 260u);
  // The length is passed because the text holds zero bytes. An octal escape takes at most three
  // digits, so \0001 is a zero byte followed by the character 1.
  EXPECT_EQ(record.substr(0, 6), std::string("O\0001\0\0\0", 6));
  EXPECT_EQ(record.substr(256), std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_EQ(OrderProgressRecord(L"", 101).substr(256), std::string("\x65\0\0\0", 4));
  // 200 units would need 400 bytes. The id is cut to its field, so the value stays at offset 256
  // and the size at 260.
  EXPECT_EQ(OrderProgressRecord(std::wstring(200, L'x'), 1).size(), 260u);
}

// The path of the program holds a space, so Exec needs the quotes. Path takes the folder as it is,
// without quotes and with its dollar sign untouched.
TEST(AutostartEntry, StartsThisProgramWithUpload) {
  const std::string entry = AutostartEntry(L"/opt/Z p/Ordaxis/Ordova", L"/home/u/$dir");
  EXPECT_NE(entry.find("Exec=\"/opt/Z p/Ordaxis/Ordova\" -upload\n"), std::string::npos);
  EXPECT_NE(entry.find("Path=/home/u/$dir\n"), std::string::npos);
  // A name that would start another key stays on its line.
  const std::string odd = AutostartEntry(L"/a\nExec=evil", L"/b");
  EXPECT_EQ(odd.find("\nExec=evil"), std::string::npos);
}

TEST(ForwardedCommandLine, NeedsAnEvenCountOfAtLeastOneUnit) {
  // Seven units and a terminating zero unit make 16 bytes. The count in the record is in bytes,
  // not in units.
  const std::string good = zx::WideToUtf16Le(L"-upload") + std::string(2, '\0');
  std::wstring text;
  struct Case {
    uint32_t cb;
    bool ok;
  } cases[] = {{0, false}, {1, false}, {3, false}, {2, true}, {static_cast<uint32_t>(good.size()), true}};
  // Half a unit can't be read, so 1 and 3 are refused. 2 is enough because the terminator need not
  // be within the count.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cb);
    zx::CopyDataStruct data{kCopyDataCommandLine, k.cb, good.data()};
    EXPECT_EQ(CSingleInstance::ReadCommandLine(&data, &text), k.ok);
  }
  zx::CopyDataStruct data{kCopyDataCommandLine, static_cast<uint32_t>(good.size()), good.data()};
  ASSERT_TRUE(CSingleInstance::ReadCommandLine(&data, &text));
  // The terminating unit was counted in the record but is not part of the text.
  EXPECT_EQ(text, L"-upload");
  // The same bytes under another record number are refused, so the number is checked as well as
  // the size.
  data.dwData = 1026;
  EXPECT_FALSE(CSingleInstance::ReadCommandLine(&data, &text));
}

class AppMessagesTest : public UploadFixture {};

TEST_F(AppMessagesTest, AForwardIsRefusedOnceTheExitIsDecided) {
  zx::Hwnd tray = zx::CreateMessageWindow(L"t", L"t", [](zx::Hwnd, uint32_t, uintptr_t, intptr_t) { return 0; });
  app->SetTray(tray);
  CSingleInstance instance;
  // What this callback returns becomes the answer that Forward gets, which is how a later start
  // learns whether its command line was taken.
  ASSERT_EQ(instance.Check(L"", [&](const std::wstring&) { return app->TakeForwarded(tray); }),
            CSingleInstance::Result::First);
  EXPECT_TRUE(CSingleInstance::Forward(L"-upload"));
  app->DoExitApp();
  EXPECT_FALSE(CSingleInstance::Forward(L"-upload"));
  EXPECT_EQ(zx::RunMessageLoop(), 0);  // the quit it posted
  instance.Release();
  zx::DestroyWindow(tray);
}

// An order is cancelled by a copy record whose kind is WM_CANCEL_ORDER and whose bytes are the id
// in UTF-16, at most 64 units, with or without a terminator.
TEST_F(AppMessagesTest, CancelRecordsNameTheirOrder) {
  zx::testing::WriteBytes(File("work/photo.jpg"), PackageBytes(1000, 5));
  Order o{.id = "O1"};
  o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = File("work/photo.jpg").string()}}}};
  WriteHistory({o});
  zx::Hwnd tray = zx::CreateMessageWindow(L"t", L"t", [](zx::Hwnd, uint32_t, uintptr_t, intptr_t) { return 0; });
  app->SetTray(tray);
  ASSERT_EQ(app->Manager().Refresh(tray), 1);
  // With the thread stopped, the order stays in the list for FindNextOrder below, and nothing else
  // works on it during the checks.
  app->Manager().Uploader().StopThread();
  COPHistClient* client = nullptr;
  IHistoryOrder* order = nullptr;
  std::wstring user, second;
  ASSERT_EQ(app->Manager().FindNextOrder(&client, &order, &user, &second), 1);
  // FindNextOrder hands out a reference to the order. Only the client is needed from here on, so
  // the reference is given back at once.
  order->Release();
  auto send = [&](const std::string& bytes, uintptr_t kind = WM_CANCEL_ORDER) {
    zx::CopyDataStruct data{kind, static_cast<uint32_t>(bytes.size()), bytes.data()};
    bool handled = false;
    app->HandleMessage(tray, zx::WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&data), &handled);
  };
  // A bare message carries no order.
  bool handled = false;
  app->HandleMessage(tray, WM_CANCEL_ORDER, reinterpret_cast<uintptr_t>(L"O1"), 0, &handled);
  EXPECT_FALSE(client->IsCancelRequested(L"O1"));
  // 130 bytes are one unit over the limit. The id must not be shortened to 64 units either, or the
  // cancel would name another order.
  send(zx::WideToUtf16Le(std::wstring(65, L'O')));  // 65 units: refused
  EXPECT_FALSE(client->IsCancelRequested(std::wstring(65, L'O')));
  EXPECT_FALSE(client->IsCancelRequested(std::wstring(64, L'O')));
  // Three bytes are the O and half of the next unit.
  send(zx::WideToUtf16Le(L"O1").substr(0, 3));  // odd count
  EXPECT_FALSE(client->IsCancelRequested(L"O1"));
  send(zx::WideToUtf16Le(L"O1"), 1025);  // another record
  EXPECT_FALSE(client->IsCancelRequested(L"O1"));
  // 128 bytes are the longest id taken. No such order is in the history, so a request is kept by
  // its id alone.
  send(zx::WideToUtf16Le(std::wstring(64, L'Q')));
  EXPECT_TRUE(client->IsCancelRequested(std::wstring(64, L'Q')));
  send(zx::WideToUtf16Le(L"O1") + std::string(2, '\0'));
  EXPECT_TRUE(client->IsCancelRequested(L"O1"));
  EXPECT_FALSE(client->IsCancelRequested(L"O2"));
  app->ExitInstance();
  zx::DestroyWindow(tray);
}

TEST_F(AppMessagesTest, ProgressAndFinishedOrdersReachTheHostWindow) {
  std::vector<std::string> records;
  // The host is found by the class and caption set in the settings below, so both must match this
  // window.
  zx::Hwnd host = zx::CreateMessageWindow(L"HostClass", L"Host", [&](zx::Hwnd, uint32_t m, uintptr_t, intptr_t l) {
    if (m == zx::WM_COPYDATA) {
      auto* d = reinterpret_cast<const zx::CopyDataStruct*>(l);
      if (d->dwData == kCopyDataOrderProgress)
        records.emplace_back(static_cast<const char*>(d->lpData), d->cbData);
    }
    return intptr_t{1};
  });
  AppSettings().appClass = L"HostClass";
  AppSettings().appCaption = L"Host";
  {
    // WM_UPLOADED and WM_PACKAGED bring only numbers. The id in their records comes from this
    // report, which is shared and read under its lock.
    std::lock_guard lock(Report().lock);
    Report().currentOrderId = L"O7";
    Report().lastPercent = 0;
  }
  bool handled = false;
  app->HandleMessage(nullptr, WM_UPLOADED, 0, 1, &handled);
  EXPECT_TRUE(handled);
  app->HandleMessage(nullptr, WM_PACKAGED, 0, 1, &handled);
  app->HandleMessage(nullptr, WM_ORDER_UPLOADED, reinterpret_cast<uintptr_t>(L"O8"), 0, &handled);
  // The end with a hidden notice ends the program and tells the host.
  app->HandleMessage(nullptr, WM_UPLOADED_END, 0, 0, &handled);
  EXPECT_EQ(zx::RunMessageLoop(), 0);  // the quit is there
  ASSERT_EQ(records.size(), 4u);
  // The values are those of UploadingPercent(0, 0, 1) and PackingPercent(0, 0, 1). The 1 is sent
  // although it is lower than the 36 before it.
  EXPECT_TRUE(records[0] == OrderProgressRecord(L"O7", 36));
  EXPECT_TRUE(records[1] == OrderProgressRecord(L"O7", 1));
  // A finished order is told as 101, under the id from the message and not the one in the report.
  EXPECT_TRUE(records[2] == OrderProgressRecord(L"O8", 101));
  // The end of the program has no order, so its id is empty and its value is -1.
  EXPECT_TRUE(records[3] == OrderProgressRecord(L"", -1));
  app->HandleMessage(nullptr, 0x7777, 0, 0, &handled);
  EXPECT_FALSE(handled);
  zx::DestroyWindow(host);
}

// An end told by a run that a newer run has followed (a start handed over
// meanwhile) ends nothing: the newer run's work goes on, and its own end
// ends the program.
TEST_F(AppMessagesTest, AnEndHeardWhileANewerRunWorksEndsNothing) {
  zx::testing::WriteBytes(File("work/book.cftz"), "project");
  Order o{.id = "O1"};
  o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = File("work/book.cftz").string()}}}};
  WriteHistory({o});
  // The delay keeps the transfer going long enough for the timer to fire in the middle of it.
  sim->SetUploadKnobs({.blockDelay = std::chrono::milliseconds(20)});
  bool told = false;
  const uintptr_t stale = zx::SetTimer(nullptr, 0, 1, [&](zx::Hwnd, uint32_t, uintptr_t, uint32_t) {
    // Waiting for the first block request makes sure that a run is at work when the stale end
    // arrives, and the flag lets it be told only once.
    if (told || sim->UploadStats().blockRequests < 1) return;
    told = true;
    bool handled = false;
    app->HandleMessage(app->Tray(), WM_UPLOADED_END, 0, 0, &handled);
  });
  ASSERT_TRUE(RunUploads());
  zx::KillTimer(nullptr, stale);
  EXPECT_TRUE(told);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(AppMessagesTest, WithNobodyToAskLostFilesCancelTheOrder) {
  // Not 3: that would stop the uploader, and the same order would block
  // every later one at every start.
  struct Case {
    uintptr_t code;
    int32_t (*ask)(int32_t);
    int32_t want;
  } cases[] = {{1, nullptr, 2}, {2, nullptr, 7}, {1, [](int32_t) { return 4; }, 4}};
  // Code 1 is a question: without anyone to ask it is answered with 2, otherwise with what the
  // callback returns. Code 2 keeps the 7 set below.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    app->SetAskUser(k.ask ? AskUserProc(k.ask) : AskUserProc());
    auto* record = new AskUserRecord;
    record->answer = 7;  // a notice (code 2) asks nothing and leaves it
    bool handled = false;
    app->HandleMessage(nullptr, WM_ASK_USER, k.code, reinterpret_cast<intptr_t>(record), &handled);
    ASSERT_TRUE(record->Answered());  // the tray let go of it
    EXPECT_EQ(record->answer, k.want);
    // The tray has already given up its hold, so this release is the last one and says so.
    // Deleting the record is left to its caller.
    EXPECT_TRUE(record->Release());
    delete record;
  }
}

TEST_F(AppMessagesTest, TimeOutWritesTheAutostartEntryAndQuits) {
  bool handled = false;
  app->HandleMessage(nullptr, WM_UPLOAD_TIMEOUT, 0, 0, &handled);
  EXPECT_EQ(zx::RunMessageLoop(), 0);
  EXPECT_TRUE(app->Quitting());
  const std::string entry = zx::testing::ReadBytes(zx::KnownFolder(zx::Folder::Autostart) / "CRF_Upload.desktop");
  std::error_code ec;
  // The entry must name the running program, which is the test binary here, so the expected path
  // is read from the process itself.
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  EXPECT_NE(entry.find("Exec=\"" + self + "\" -upload\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Path=" + fs::current_path().string() + "\n"), std::string::npos) << entry;
}

}  // namespace
}  // namespace upload_test
