/*
 * Drives CEmbedWebView with no browser: each test plays the browser's part by calling the view's
 * On... methods and then looks at what reached the panel and the sink. PanelRecorder keeps the
 * requests sent and which parts are shown, SinkRecorder the codes and states reported. Order
 * matters: nothing is sent before OnControlReady, and a page's own failure report only settles the
 * state once OnDocumentComplete follows.
 */
#include "webacct/EmbedWebView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/Fixtures.h"
#include "tests/PanelRecorder.h"

namespace webacct {
namespace {

constexpr wchar_t kHost[] = L"http://127.0.0.1:8123";
constexpr wchar_t kPage[] = L"http://127.0.0.1:8123/ZenOnlinePrint/v4/userfeedback.aspx";

struct SinkRecorder {
  std::vector<std::pair<int, int>> events;
  // The returned function holds a pointer to this recorder, so the tests declare the recorder
  // before the view that calls it.
  CEmbedWebView::Sink Sink() {
    return [this](int code, int state, ScriptCall*) { events.emplace_back(code, state); };
  }
};

// The defaults make a call the view accepts once kHost is trusted: the top-level page, with its
// full address as origin. Tests change one part at a time.
ScriptCall FromPage(const wchar_t* name, int flags, std::wstring origin = kPage, bool top = true) {
  ScriptCall call;
  call.name = name;
  call.flags = flags;
  call.origin = std::move(origin);
  call.topLevel = top;
  return call;
}

// The closing zero byte is appended as a counted string, because a plain literal would end at it
// and lose it.
const std::string kPost = std::string("<Feedback/>") + std::string(1, '\0');

TEST(EmbedWebView, ARequestBeforeReadyIsSentOnceWhenReady) {
  PanelRecorder panel;
  SinkRecorder sink;
  // Start frame 7 of 12: five steps give 8, 9, 10, 11 and then 0.
  CEmbedWebView view(panel, sink.Sink(), 7, 12);
  EXPECT_EQ(view.Navigate(kPage, true, 1, kPost, true), 1);
  EXPECT_TRUE(panel.sent.empty());
  EXPECT_EQ(panel.frames, std::vector<int>{7});  // the animation starts where the clock said
  EXPECT_TRUE(panel.timer);
  view.OnControlReady();
  // The first ready call uses up the waiting request, so a second one must not post it again.
  view.OnControlReady();
  ASSERT_EQ(panel.sent.size(), 1u);
  EXPECT_EQ(panel.sent[0].url, kPage);
  EXPECT_EQ(panel.sent[0].flags, 1);
  EXPECT_EQ(panel.sent[0].post, kPost);
  EXPECT_FALSE(panel.web);
  EXPECT_EQ(sink.events.back(), std::make_pair(kWebControlReady, 0));
  // The animation wraps at its frame count.
  for (int i = 0; i < 5; ++i) view.AnimationStep();
  EXPECT_EQ(panel.frames, (std::vector<int>{7, 8, 9, 10, 11, 0}));
}

TEST(EmbedWebView, RepeatsAreSkippedUnlessForcedOrFailed) {
  PanelRecorder panel;
  SinkRecorder sink;
  CEmbedWebView view(panel, sink.Sink(), 0, 12);
  view.SetTrustedOrigin(kHost);
  view.OnControlReady();
  ASSERT_EQ(view.Navigate(kPage, false, 1, kPost, true), 1);
  // The rows build on each other, since each is compared with the last request sent. Address case
  // does not count, but a different post does: the first empty post is sent, the second is a
  // repeat.
  struct Case {
    std::wstring url;
    std::string post;
    bool force;
    int result;
  } cases[] = {
      {kPage, kPost, false, 0},
      {L"HTTP://127.0.0.1:8123/ZENONLINEPRINT/v4/userfeedback.aspx", kPost, false, 0},
      {kPage, kPost, true, 1},
      {kPage, std::string("<Other/>") + std::string(1, '\0'), false, 1},
      {kPage, "", false, 1},
      {kPage, "", false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(view.Navigate(c.url, c.force, 1, c.post, false), c.result);
  const size_t before = panel.sent.size();
  ScriptCall fail = FromPage(L"IE_SetHtmlLoadFail", kCallMethod);
  view.OnScriptCall(fail);
  view.OnDocumentComplete();
  EXPECT_EQ(view.GetState(), kStateFailed);
  // Same address and post as the last row, which gave 0 there; only the failed state makes it 1
  // here.
  EXPECT_EQ(view.Navigate(kPage, false, 1, "", true), 1);  // a failed page is asked again
  EXPECT_EQ(panel.sent.size(), before + 1);
}

TEST(EmbedWebView, APageThatReportsFailureEndsOffline) {
  PanelRecorder panel;
  SinkRecorder sink;
  CEmbedWebView view(panel, sink.Sink(), 0, 12);
  view.SetTrustedOrigin(kHost);
  view.OnControlReady();
  view.Navigate(kPage, true, 1, kPost, true);
  EXPECT_TRUE(panel.loading);
  EXPECT_EQ(view.IsPageOk(), 1);
  // Lower case on purpose: the view matches script names without regard to case.
  ScriptCall fail = FromPage(L"ie_sethtmlloadfail", kCallMethod);
  view.OnScriptCall(fail);
  // The call clears the page's good mark at once, while the panel changes only when the document
  // completes.
  EXPECT_EQ(view.IsPageOk(), 0);
  view.OnDocumentComplete();
  EXPECT_EQ(view.GetState(), kStateFailed);
  EXPECT_TRUE(panel.offline);
  EXPECT_FALSE(panel.loading);
  EXPECT_FALSE(panel.web);
  EXPECT_FALSE(panel.timer);
  // Ticks after the page left loading do not move the animation.
  const size_t frames = panel.frames.size();
  view.AnimationStep();
  EXPECT_EQ(panel.frames.size(), frames);
  view.OnErrorButton();
  EXPECT_EQ(sink.events.back(), std::make_pair(kWebErrorButton, kStateFailed));

  // A good page shows the web control only.
  view.Navigate(kPage, true, 1, kPost, true);
  // No failure call came during this load, so the earlier page's failure must not carry over.
  view.OnDocumentComplete();
  EXPECT_EQ(view.GetState(), kStateLoaded);
  EXPECT_TRUE(panel.web);
  EXPECT_FALSE(panel.offline);
  EXPECT_FALSE(panel.loading);
  EXPECT_EQ(sink.events.back(), std::make_pair(kWebDocumentComplete, 0));
}

TEST(EmbedWebView, PropertyReadsAnswerTheDeclaredValues) {
  PanelRecorder panel;
  SinkRecorder sink;
  CEmbedWebView view(panel, sink.Sink(), 0, 12);
  view.SetTrustedOrigin(kHost);
  for (const wchar_t* name : {L"IE_IsOurCustomBrowser", L"IE_SetHtmlLoadFail"}) {
    // The same name can be a method or a property; the flags decide, so this read must not count
    // as a failure report.
    ScriptCall read = FromPage(name, kCallPropertyRead);
    view.OnScriptCall(read);
    ASSERT_TRUE(std::holds_alternative<bool>(read.result)) << name;
    EXPECT_TRUE(std::get<bool>(read.result));
  }
  EXPECT_EQ(view.IsPageOk(), 1);  // reading the name is no failure
  // Reads are still passed on to the sink, one event for each name.
  EXPECT_EQ(sink.events.size(), 2u);
}

TEST(EmbedWebView, CallsFromOtherOriginsOrFramesAreDropped) {
  PanelRecorder panel;
  SinkRecorder sink;
  CEmbedWebView view(panel, sink.Sink(), 0, 12);
  view.SetTrustedOrigin(kHost);
  // Must exist before the calls, so that it catches the notes written while they are dropped.
  zx::testing::DebugNotes notes;
  // Each call breaks one rule only: this one has another port, the next has the right origin but
  // comes from a frame.
  ScriptCall otherPort = FromPage(L"IE_LoginCallBack", kCallMethod, L"http://127.0.0.1:8124/");
  ScriptCall frame = FromPage(L"IE_SetHtmlLoadFail", kCallMethod, kPage, false);
  view.OnScriptCall(otherPort);
  view.OnScriptCall(frame);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(view.IsPageOk(), 1);
  const std::string lines = notes.Take();
  EXPECT_NE(lines.find("IE_LoginCallBack"), std::string::npos);
  EXPECT_NE(lines.find("dropped"), std::string::npos);
}

TEST(EmbedWebView, AnEndedBrowserOrAPageThatDidNotLoadLeavesTheOfflinePanel) {
  struct Case {
    const char* name;
    void (CEmbedWebView::*fail)();
    bool askedAgain;  // whether the page can be asked for again
  };
  const Case cases[] = {
      // Nothing is left to send it to.
      {"browser ended", &CEmbedWebView::OnBrowserGone, false},
      // The page, not the browser, failed: the error button asks again.
      {"page did not load", &CEmbedWebView::OnLoadFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelRecorder panel;
    SinkRecorder sink;
    CEmbedWebView view(panel, sink.Sink(), 0, 12);
    view.OnControlReady();
    view.Navigate(kPage, true, 1, kPost, true);
    (view.*c.fail)();
    EXPECT_EQ(view.GetState(), kStateFailed);
    EXPECT_TRUE(panel.offline);
    EXPECT_FALSE(panel.web);
    EXPECT_FALSE(panel.timer);
    EXPECT_EQ(sink.events.back(), std::make_pair(kWebStateChanged, kStateFailed));
    const size_t sent = panel.sent.size();
    // Not forced and equal to the request that failed, so it goes out only if the failure lifted
    // the repeat check and a browser is left to take it.
    view.Navigate(kPage, false, 1, kPost, true);
    EXPECT_EQ(panel.sent.size(), c.askedAgain ? sent + 1 : sent);
  }
}

}  // namespace
}  // namespace webacct
