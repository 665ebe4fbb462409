// The checkout with the scripted checkout plug-in: the calls in order, the
// answer taken from the reply, both history files, the start of the order
// upload manager and what the host is told.
#include <gtest/gtest.h>

#include "history/HistoryFiles.h"
#include "platform/xml/XmlHelper.h"
#include "platform/Process.h"
#include "tests/CheckOutSupport.h"
#include "tests/HistoryTestSupport.h"

using namespace checkout_test;
using history_test::Attr;
using history_test::FindEntry;
using history_test::W;
using zx::testing::ReadBytes;

namespace {

using CheckOutTest = CheckOutFixture;

// Every element child named `name`, in order.
std::vector<CXmlNode> Children(CXmlNode parent, const wchar_t* name) {
  // Only direct children are looked at, and an invalid node ends the walk, so a parent without
  // children gives an empty list.
  std::vector<CXmlNode> out;
  for (CXmlNode c = parent.FirstChild(); c.IsValid(); c = c.NextSibling())
    if (c.IsName(name)) out.push_back(c);
  return out;
}

TEST_F(CheckOutTest, AConfirmedOrderIsRecordedAndUploaded) {
  Script(("reply=" + Answer("O100") + "\nevent=1283\n").c_str());
  // The recorder has to exist before Run, because the upload manager is started from within it.
  zx::ScopedLaunchRecorder recorder;
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].code, 0);
  EXPECT_EQ(calls_[0].orderId, L"O100");

  // The plug-in's calls in order, with the indented UTF-8 submission.
  const std::string log = Log();
  // Each search starts where the previous call was found, so the calls must come in this order,
  // though other log lines may stand between them.
  size_t at = 0;
  for (const char* call : {"Initialize", "SetHostObject 0", "SetHostObject2 0", "SetReplyBuffer text size",
                           "SetUIFolder \"\"", "SetLanguage \"cs\"", "SetCallback callback context",
                           "Run \"http://127.0.0.1/onlineprint/CheckOut_Signin.aspx\" 1 \"<?xml version=\\\"1.0\\\" "
                           "encoding=\\\"UTF-8\\\"?>\\n<request>\\n  <submitorder UID=\\\"u\\\">\\n    <clientinfo>",
                           "Event 1283 0 -> 0"}) {
    const size_t found = log.find(call, at);
    ASSERT_NE(found, std::string::npos) << call << " in\n" << log;
    at = found;
  }

  ASSERT_TRUE(fs::exists(History() / "O100.xml"));
  CXmlDoc stats;
  ASSERT_EQ(stats.LoadFile(W(History() / "orderstats.xml").c_str()), 1);
  const auto entries = Children(stats.GetRoot(), L"order");
  ASSERT_EQ(entries.size(), 1u);
  CXmlNode e = entries[0];
  // Neither the submission, the answer nor the settings file names a currency, so this code and
  // symbol are supplied by the checkout.
  EXPECT_EQ(Attr(e, L"code"), L"CHN");
  EXPECT_EQ(Attr(e, L"symbol"), L"\uFFE5");
  // Checked in the raw bytes as well: U+FFE5 must be written as the three UTF-8 bytes EF BF A5,
  // which a parsed document could not tell from a character reference.
  EXPECT_NE(ReadBytes(History() / "orderstats.xml").find("symbol=\"\xEF\xBF\xA5\""), std::string::npos);
  EXPECT_EQ(Attr(e, L"state"), L"submited");
  // The answer says 12.5; the history stores two decimals.
  EXPECT_EQ(Attr(e, L"total"), L"12.50");
  EXPECT_EQ(Attr(e, L"random"), L"R9");
  EXPECT_EQ(Attr(e, L"transactionid"), L"T1");
  // Language and account are taken from the submission, the upload site and port below from the
  // host's settings file. The rest of the entry comes from the answer.
  EXPECT_EQ(Attr(e, L"language"), L"zh");
  // The answer's N is stored as 0.
  EXPECT_EQ(Attr(e, L"pickup"), L"0");
  EXPECT_EQ(history_test::Text(e, L"account"), L"ann");
  EXPECT_EQ(history_test::Text(e, L"uploadsite"), L"up.example");
  EXPECT_EQ(history_test::Text(e, L"Port"), L"80");
  CXmlNode address;
  EXPECT_TRUE(e.FindChild(L"address", address));
  // Two submission bundles get the answer's first ids; the re-order bundle is number 3.
  CXmlNode bundles;
  ASSERT_TRUE(e.FindChild(L"bundles", bundles));
  const auto b = Children(bundles, L"bundle");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(Attr(b[0], L"orderbundleid"), L"501");
  EXPECT_EQ(Attr(b[1], L"orderbundleid"), L"502");
  EXPECT_EQ(Attr(b[2], L"id"), L"3");
  EXPECT_EQ(Attr(b[2], L"orderbundleid"), L"503");

  CXmlDoc file;
  ASSERT_EQ(file.LoadFile(W(History() / "O100.xml").c_str()), 1);
  CXmlNode order, items;
  ASSERT_TRUE(file.GetRoot().FindChild(L"order", order));
  ASSERT_TRUE(order.FindChild(L"cartitems", items));
  const auto lines = Children(items, L"cartitem");
  // Two lines come from the submission and one from the answer's re-order.
  ASSERT_EQ(lines.size(), 3u);
  CXmlNode product;
  ASSERT_TRUE(lines[0].FindChild(L"createdproduct", product));
  EXPECT_EQ(Attr(product, L"id"), L"5");
  EXPECT_EQ(Attr(product, L"copys"), L"2");
  // The line names bundle 1, and the first bundle of the answer carries the subtotal 3.00.
  EXPECT_EQ(Attr(product, L"subtotal"), L"3.00");
  CXmlNode spec;
  // The same variable is both the node searched and the output: it first holds custom and then the
  // spec inside it.
  EXPECT_TRUE(product.FindChild(L"custom", spec) && spec.FindChild(L"spec", spec));
  EXPECT_EQ(Attr(lines[2], L"id"), L"3");
  ASSERT_TRUE(lines[2].FindChild(L"createdproduct", product));
  EXPECT_EQ(Attr(product, L"id"), L"7");
  // The answer's re-order line has no bundle id. It gets 3, the number after the two submitted
  // bundles, and with it the third subtotal of 5.00.
  EXPECT_EQ(Attr(product, L"bundleid"), L"3");
  EXPECT_EQ(Attr(product, L"subtotal"), L"5.00");

  const auto launches = recorder.launches();
  ASSERT_EQ(launches.size(), 1u);
  ASSERT_EQ(launches[0].argv.size(), 2u);
  // Both paths are normalised, so a different spelling of the same place still matches.
  EXPECT_EQ(zx::ToPath(launches[0].argv[0]).lexically_normal(), (standIn_.parent_path() / "Ordaxis/Ordova").lexically_normal());
  EXPECT_EQ(launches[0].argv[1], L"-upload");
}

TEST_F(CheckOutTest, IncompleteAnswers) {
  // The host value is expected twice, as the result of Run and as the code passed to the callback.
  // A null state means that no entry is expected.
  struct Case {
    const char* name;
    std::string reply;
    int32_t host;
    bool recorded;
    const wchar_t* state;
  };
  // A missing transaction id and an empty one are different cases: without the element the order
  // is refused with 2, while an empty element records it as waiting and still starts the upload.
  const Case cases[] = {
      {"no total", Answer("N1", "<transactionid>T</transactionid>", ""), -10, false, nullptr},
      {"no transaction id", Answer("N2", ""), 2, false, nullptr},
      {"empty transaction id", Answer("N3", "<transactionid/>"), 0, true, L"Wait trans id"},
      {"an id that is no file name", Answer("../N4"), -1, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback appends to this list, so without clearing it the count of one would fail from
    // the second case on.
    calls_.clear();
    Script(("reply=" + c.reply + "\nevent=1283\n").c_str());
    zx::ScopedLaunchRecorder recorder;
    EXPECT_EQ(Run(), c.host);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].code, c.host);
    EXPECT_EQ(recorder.launches().size(), c.recorded ? 1u : 0u);
    CXmlDoc doc;
    // The tag is 9 characters long and the two after it are the id, such as N1. For ../N4 this
    // yields two dots, for which neither an entry nor a file may exist.
    const std::string id = c.reply.substr(c.reply.find("<orderid>") + 9, 2);
    CXmlNode entry = FindEntry(doc, History() / "orderstats.xml", id);
    EXPECT_EQ(entry.IsValid(), c.recorded);
    EXPECT_EQ(fs::exists(History() / (id + ".xml")), c.recorded);
    if (c.state) {
      EXPECT_EQ(Attr(entry, L"state"), c.state);
    }
  }
  // Used unchecked as a file name, ../N4 would have landed one folder above the history.
  EXPECT_FALSE(fs::exists(History().parent_path() / "N4.xml"));
}

TEST_F(CheckOutTest, AClosedWindowLeavesAPendingOrder) {
  Script(("reply=" + Answer("P7", "<transactionid/>") + "\n").c_str());
  zx::ScopedLaunchRecorder recorder;
  EXPECT_EQ(Run(), 1);  // no event: the result is unchanged
  EXPECT_TRUE(calls_.empty());
  // Run has returned, but the plug-in is still there, so the submission can be sent again, this
  // time through Post.
  EXPECT_EQ(checkout_->ReSubmit(), 0);
  EXPECT_NE(Log().find("Post 1 \"<?xml"), std::string::npos);
  wchar_t id[32] = L"x";
  unsigned length = 32;
  // Asking for the id also completes the order: it is recorded as waiting and the plug-in is
  // closed and destroyed. The result is 1 when there is an id, the reverse of the string getters.
  EXPECT_EQ(checkout_->GetOrderId(id, &length), 1);
  EXPECT_STREQ(id, L"P7");
  CXmlDoc doc;
  EXPECT_EQ(Attr(FindEntry(doc, History() / "orderstats.xml", "P7"), L"state"), L"Wait trans id");
  EXPECT_NE(Log().find("Close\nDestroyed"), std::string::npos) << Log();
  // The length is both input and output, so the buffer size is set again. With the plug-in gone,
  // the second call answers 0 and an empty id.
  length = 32;
  EXPECT_EQ(checkout_->GetOrderId(id, &length), 0);
  EXPECT_STREQ(id, L"");
  EXPECT_EQ(checkout_->ReSubmit(), 1);  // no running plug-in
}

TEST_F(CheckOutTest, TheWindowClosedFromInsideRun) {
  // Neither the 1284 event nor the scripted -8 reaches the host as a failure: the reply is
  // recorded while Run is still going, and the host gets 0 with the order id.
  Script(("reply=" + Answer("Q1") + "\nevent=1284\nrun=-8\n").c_str());
  zx::ScopedLaunchRecorder recorder;
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].code, 0);  // recorded as pending, with a transaction id
  EXPECT_EQ(calls_[0].orderId, L"Q1");
  EXPECT_TRUE(fs::exists(History() / "Q1.xml"));
}

TEST_F(CheckOutTest, RepayStartsTheUploadManager) {
  // No reply is scripted, since a repayment succeeds on the event alone.
  Script("event=1283\n");
  zx::ScopedLaunchRecorder recorder;
  EXPECT_EQ(checkout_->DoRepay(&RecordHost, &calls_, L"INV 1", L"r&1", nullptr, nullptr,
                               zx::FromPath(settingsFile_).c_str(), pluginFolder_.c_str()),
            0);
  // The values are escaped for the query: the space becomes %20 and the ampersand %26, which would
  // otherwise start another parameter. No submission is passed along, hence the null.
  EXPECT_NE(Log().find("Run \"http://order.zentrix.com/ZenOnlinePrint/v4/RePay.aspx?InvoiceNo=INV%201&RandomNum=r%261\" 0 null 0"),
            std::string::npos)
      << Log();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].code, 0);
  EXPECT_EQ(recorder.launches().size(), 1u);
  // A repayment starts the upload manager but adds nothing to the history.
  EXPECT_FALSE(fs::exists(History() / "orderstats.xml"));
  EXPECT_EQ(checkout_->CheckOut(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(CheckOutTest, APluginThatCannotBeLoaded) {
  // The folder passed by Run stays valid, so only the library itself is missing. The failure shows
  // in the return value alone; the host's callback is not called.
  zx::testing::WriteBytes(settingsFile_, "[ZozezevUzozu]\nplugin=libMissing.so\n");
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
