// Requests through the library's runners to the print-service simulator on
// ports 80 and 443 of a private network namespace: the envelope as it
// arrives, error answers, and the faults an exchange must survive.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "onlineprint/Corvel.h"
#include "request/RequestAgents.h"
#include "request/RequestEnvelope.h"
#include "settings/OPRSettings.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"
#include "testing/PrintServiceSim.h"

using namespace std::chrono_literals;
using zx::testing::PrintServiceSim;
using zx::testing::SimKnobs;

// This file's names stay its own: test programs compile several files as
// one unit.
namespace request_envelope_test {
namespace {

// The tests build request bodies from a real settings object, post them through the general agent
// and judge the exchange that comes back by its outcome and its parsed document or error. The
// simulator's log shows the same traffic from the server's side. Set-up writes the settings file
// before the settings object exists, so that both request addresses lead to this machine. Knobs
// and handlers set on a path shape the simulator's answer and must be in place before the post.
// The agents' port outlives a test, so a test that moves it puts it back.
constexpr const char* kCatalogPath = "/onlineprint/catalog.aspx";

class RequestEnvelopeTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    store_ = File("store");
    // The root element "catalog" is what the first test looks for in the parsed answer.
    zx::testing::WriteBytes(store_ / "onlineprint/catalog.aspx",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog version=\"2.0\"><product id=\"1\"/></catalog>\n");
    sim_ = std::make_unique<PrintServiceSim>(store_);
    // The folder is redirected and the file written before the object is created and initialised,
    // so whichever step reads the settings finds these addresses.
    COPRSettings::SetLibraryFolderForTests(File("program"));
    zx::testing::WriteBytes(File("program/ZirarOrire.set"),
                            "[ZozezevUzozu]\ncatalogsite=localhost\ncatalogurl=/onlineprint/catalog.aspx\n"
                            "orderstatussite=127.0.0.1\n");
    void* out = nullptr;
    ASSERT_EQ(CreateOPRObject(&CLSID_OPRSettings, &out), 0);
    // The cast goes back through the interface first, because a direct cast from void* to the
    // class would not adjust the pointer if the interface is not at its start.
    settings_ = static_cast<COPRSettings*>(static_cast<IOPRSettings*>(out));
    // Success is 1 here, unlike the 0 of the creation call above. The values come back in the
    // envelope: gm-7 as gmid, 4.5 as buildversion, S9 as StoreId.
    ASSERT_EQ(settings_->Init(L"App", nullptr, L"gm-7", L"Title", L"4.5", L"en", L"S9"), 1);
  }
  void TearDown() override {
    // Gives up the reference taken at creation. The base class goes last, since the simulator's
    // store lies under its folder.
    settings_->Release();
    COPRSettings::SetLibraryFolderForTests({});
    sim_.reset();
    RootedTest::TearDown();
  }

  // A catalogue request as the catalogue updater builds it.
  std::string CatalogRequest() {
    CRequestBuilder builder(*settings_, L"catalog");
    // EXPECT is used because a fatal ASSERT returns void and does not compile in a function that
    // returns a value.
    EXPECT_TRUE(builder.AddClientInfo(builder.Operation()));
    std::string body;
    EXPECT_TRUE(builder.Serialize(body));
    return body;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so it covers the
  // simulator's whole life.
  zx::testing::ScopedTestCaTrust trust_;
  std::filesystem::path store_;
  std::unique_ptr<PrintServiceSim> sim_;
  COPRSettings* settings_ = nullptr;
};

TEST_F(RequestEnvelopeTest, ACatalogRequestArrivesAsTheServiceExpects) {
  CExchange ex;
  PostAndRead(GeneralAgent(), *settings_, eUrlCatalog, CatalogRequest(), ex);  // port 443: HTTPS
  ASSERT_EQ(ex.outcome, EAnswer::Answer);
  EXPECT_TRUE(ex.doc.GetRoot().IsName(L"catalog"));
  const auto log = sim_->exchanges();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].envelopeOk);
  EXPECT_EQ(log[0].operation, "catalog");
  EXPECT_EQ(log[0].method, "POST");
  const std::string& body = log[0].request;
  // Searching backwards from position 0 can only match at position 0, so this is a test for how
  // the body starts.
  EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request>", 0), 0u) << body;
  EXPECT_NE(body.find("<catalog version=\"2.0\" language=\"en\">"), std::string::npos) << body;
  // The client information's children in order, directly under the operation.
  size_t at = 0;
  // Each search starts where the previous child was found, so a child out of order gives npos.
  // "<region " ends in a space because only the start of its tag is compared.
  for (const char* child : {"<gmid>gm-7</gmid>", "<softwaretitle>Title</softwaretitle>", "<buildversion>4.5</buildversion>",
                            "<language>en</language>", "<reqcurrency>en</reqcurrency>", "<region ", "<StoreId>S9</StoreId>"}) {
    const size_t found = body.find(child, at);
    ASSERT_NE(found, std::string::npos) << child << " in " << body;
    at = found;
  }
  EXPECT_EQ(body.find("<clientinfo"), std::string::npos);
}

TEST_F(RequestEnvelopeTest, ErrorAnswersGiveTheirCodeAndMessage) {
  sim_->SetKnobs(kCatalogPath, SimKnobs{.errorCode = 5, .errorMessage = "m"});
  CExchange ex;
  PostAndRead(GeneralAgent(), *settings_, eUrlCatalog, CatalogRequest(), ex);
  ASSERT_EQ(ex.outcome, EAnswer::Error);
  EXPECT_EQ(ex.error.GetCode(), 5);
  EXPECT_STREQ(ex.error.GetMessage(), L"m");

  // Without a code attribute the code is -1.
  sim_->ClearKnobs();
  sim_->Handle(kCatalogPath, [](const zx::testing::SimExchange&) {
    return std::optional<std::string>("<error message=\"no code\"/>");
  });
  // A fresh exchange, so that the 5 and "m" of the first answer cannot be mistaken for this one's.
  CExchange noCode;
  PostAndRead(GeneralAgent(), *settings_, eUrlCatalog, CatalogRequest(), noCode);
  ASSERT_EQ(noCode.outcome, EAnswer::Error);
  EXPECT_EQ(noCode.error.GetCode(), -1);
  EXPECT_STREQ(noCode.error.GetMessage(), L"no code");
}

TEST_F(RequestEnvelopeTest, FaultsFailCleanly) {
  const std::string request = CatalogRequest();
  struct Case {
    const char* name;
    SimKnobs knobs;
    EAnswer expected;
  };
  // The expected outcomes separate two failures: a 503 or a body cut after 20 bytes is no answer
  // at all, while a body that arrives but does not parse is unreadable. The last two cases only
  // slow the answer and must still succeed.
  const Case cases[] = {
      {"server error", SimKnobs{.status = 503}, EAnswer::NoAnswer},
      {"cut body", SimKnobs{.cutAfter = 20}, EAnswer::NoAnswer},
      {"bad XML", SimKnobs{.badXml = true}, EAnswer::Unreadable},
      {"slow trickle", SimKnobs{.trickleBytes = 7, .trickleDelay = 1ms}, EAnswer::Answer},
      {"delayed", SimKnobs{.delay = 20ms}, EAnswer::Answer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The later cases expect an answer after failing ones, so they rely on nothing of the previous
    // knobs staying in force.
    sim_->SetKnobs(kCatalogPath, c.knobs);
    CExchange ex;
    PostAndRead(GeneralAgent(), *settings_, eUrlCatalog, request, ex);
    EXPECT_EQ(ex.outcome, c.expected);
  }
}

TEST_F(RequestEnvelopeTest, PlainHttpAndUnreadableEnvelopes) {
  SetAgentsPort(80);
  // The handler echoes the operation the simulator read from the envelope, so the op attribute
  // checked below proves that the server side understood the request.
  sim_->Handle("/onlineprint/orderstatus.aspx", [](const zx::testing::SimExchange& ex) {
    return std::optional<std::string>("<orderstatus op=\"" + ex.operation + "\"/>");
  });
  // No client information is added: the operation alone is enough for the simulator to name it.
  CRequestBuilder builder(*settings_, L"orderstatus");
  std::string body;
  ASSERT_TRUE(builder.Serialize(body));
  CExchange ex;
  PostAndRead(GeneralAgent(), *settings_, eUrlOrderStatus, body, ex);
  ASSERT_EQ(ex.outcome, EAnswer::Answer);
  std::wstring op;
  ex.doc.GetRoot().GetAttr(L"op", op);
  EXPECT_EQ(op, L"orderstatus");

  // A body that is no request envelope gets an error answer.
  CExchange junk;
  PostAndRead(GeneralAgent(), *settings_, eUrlOrderStatus, "<notarequest/>", junk);
  EXPECT_EQ(junk.outcome, EAnswer::Error);
  const auto log = sim_->exchanges();
  ASSERT_EQ(log.size(), 2u);
  // The refused body is logged as well, as the second exchange, but marked as no envelope.
  EXPECT_FALSE(log[1].envelopeOk);
  // Later tests in the same program expect the agents on the HTTPS port again.
  SetAgentsPort(443);
}

}  // namespace
}  // namespace request_envelope_test
