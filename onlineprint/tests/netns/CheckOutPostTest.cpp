// The checkout plug-in posts the submission to the web-billing page of the
// simulated print service (port 80) and the checkout records its answer.
#include <gtest/gtest.h>

#include "platform/xml/XmlHelper.h"
#include "platform/Process.h"
#include "testing/PrintServiceSim.h"
#include "tests/CheckOutSupport.h"

using namespace checkout_test;
using zx::testing::PrintServiceSim;

namespace {

TEST_F(CheckOutFixture, TheSubmissionIsPostedToTheBillingPage) {
  PrintServiceSim sim(File("store"), PrintServiceSim::Options{.httpPort = 80, .https = false});
  sim.Handle("/onlineprint/CheckOut_Signin.aspx",
             [](const zx::testing::SimExchange&) { return std::optional<std::string>(Answer("W1")); });
  Script("post=1\nevent=1283\n");
  zx::ScopedLaunchRecorder recorder;
  EXPECT_EQ(Run(), 0);
  const auto log = sim.exchanges();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  // The submission file, serialised indented in UTF-8.
  xmlDoc* doc = XmlParseString(kSubmission);
  char* bytes = nullptr;
  int length = 0;
  ASSERT_EQ(XmlDumpDoc(doc, &bytes, &length, nullptr), 1);
  EXPECT_EQ(log[0].request, std::string(bytes, static_cast<size_t>(length)));
  XmlFreeMem(bytes);
  XmlFreeDoc(doc);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].orderId, L"W1");
  EXPECT_TRUE(fs::exists(History() / "W1.xml"));
  EXPECT_EQ(recorder.launches().size(), 1u);
}

}  // namespace
