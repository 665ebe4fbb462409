// The checkout tests' fixture: the host's settings file, a submission and the
// scripted checkout plug-in loaded from where the checkout loads it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "onlineprint/CheckOut.h"
#include "onlineprint/Corvel.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"

namespace checkout_test {

namespace fs = std::filesystem;

// Prepares a checkout whose window is played by a scripted plug-in, and keeps what the host is
// told. A test first sets the plug-in's behaviour with Script, then calls Run, and afterwards
// compares Log, the entries in calls_ and the files under History. The fixture loads the plug-in
// from the same path that the checkout gets from the settings file and the plug-in folder, so both
// work with one loaded library and its script and log.
struct HostCall {
  int32_t code;
  std::wstring orderId;
};

// The context must be the address of a HostCall vector. A null order id is stored as empty text,
// so the tests can compare it directly.
inline int32_t RecordHost(int32_t code, const wchar_t* orderId, void* context) {
  static_cast<std::vector<HostCall>*>(context)->push_back({code, orderId ? orderId : L""});
  return 0;
}

// Two bundles with one order line each. Only the first line has a spec and a quantity of 2, which
// lets the tests tell the lines apart in the history file. The account and language reappear there
// too.
constexpr const char* kSubmission =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request><submitorder UID=\"u\"><clientinfo><language>zh</language>"
    "</clientinfo><account>ann</account><bundles><bundle id=\"1\" orderbundleid=\"0\"><resource type=\"jpg\" "
    "path=\"/a.jpg\"/></bundle><bundle id=\"2\"/></bundles><suborder><orderline productid=\"5\" bundleid=\"1\">"
    "<quantity>2</quantity><spec><s/></spec><customview><cv/></customview></orderline><orderline productid=\"6\" "
    "bundleid=\"2\"><quantity>1</quantity></orderline></suborder></submitorder></request>\n";

// The print service's answer to a submission; `transaction` and `total`
// are whole elements (or empty to leave them out).
inline std::string Answer(const std::string& id, const std::string& transaction = "<transactionid>T1</transactionid>",
                          const std::string& total = "<total>12.5</total>") {
  // The answer has three bundles for a submission of two: the third, with id 501 + 2 = 503 and
  // subtotal 5.00, belongs to the re-order, which brings its own resource and order line.
  return "<answer><randomnum>R9</randomnum><orderid>" + id + "</orderid>" + transaction +
         "<orderdatetime>2024-01-02 03:04:05</orderdatetime>" + total +
         "<address><name>Li</name><pickup>N</pickup></address><bundles><bundle SubTotal=\"3.00\" orderbundleid=\"501\"/>"
         "<bundle SubTotal=\"4.00\" orderbundleid=\"502\"/><bundle SubTotal=\"5.00\" orderbundleid=\"503\"/></bundles>"
         "<reorders><bundle><resource type=\"jpg\" path=\"/r.jpg\"/></bundle><orderline productid=\"7\"><quantity>3"
         "</quantity></orderline></reorders></answer>";
}

class CheckOutFixture : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    standIn_ = ZX_CHECKOUT_STANDIN;
    pluginFolder_ = zx::FromPath(standIn_.parent_path());
    settingsFile_ = File("host/ZirarOrire.set");
    // Only the plug-in's file name goes into the settings; its folder is passed to the checkout
    // separately by Run.
    zx::testing::WriteBytes(settingsFile_, "[ZozezevUzozu]\nport=80\nwebbillingsite=127.0.0.1\nplugin=" +
                                               standIn_.filename().string() + "\nuploadsite=up.example\n");
    submission_ = File("host/submit.xml");
    zx::testing::WriteBytes(submission_, kSubmission);
    module_ = zx::Module(zx::FromPath(standIn_));
    // Script and Log look up their functions in this module, so going on without it would make no
    // sense.
    ASSERT_TRUE(module_.loaded());
    void* out = nullptr;
    ASSERT_EQ(CreateOPRObject(&CLSID_CheckOut, &out), 0);
    checkout_ = static_cast<ICheckOut*>(out);
  }
  void TearDown() override {
    // The checkout is released while the module is still loaded. It can be null here if SetUp
    // stopped early.
    if (checkout_) checkout_->Release();
    // The script belongs to the library and not to the fixture, so it is cleared to keep it from
    // the next test.
    Script(nullptr);
    RootedTest::TearDown();
  }
  void Script(const char* text) { module_.function<void (*)(const char*)>("ZxCheckOutStandIn_SetScript")(text); }
  std::string Log() {
    auto get = module_.function<size_t (*)(char*, size_t)>("ZxCheckOutStandIn_GetLog");
    // The first call returns the length without the terminating zero, hence the extra character.
    // The second resize drops it again.
    std::string text(get(nullptr, 0) + 1, '\0');
    text.resize(get(text.data(), text.size()));
    return text;
  }
  int32_t Run() {
    // The converted strings are temporaries that last only until this call returns, so their
    // pointers are good for the length of the call.
    return checkout_->CheckOut(&RecordHost, &calls_, zx::FromPath(submission_).c_str(), nullptr, nullptr,
                               zx::FromPath(settingsFile_).c_str(), pluginFolder_.c_str());
  }
  // This is where the checkout keeps orderstats.xml and one file per order id, below the test's
  // own root.
  fs::path History() const { return root() / "AppData/Zentrix/CRF2/Craftory/history"; }

  fs::path standIn_;
  std::wstring pluginFolder_;
  fs::path settingsFile_, submission_;
  zx::Module module_;
  ICheckOut* checkout_ = nullptr;
  std::vector<HostCall> calls_;
};

}  // namespace checkout_test
