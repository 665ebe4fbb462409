// The request engine against the loopback server: progress stages and
// values, status handling, bad servers, stopping, cancelling and TLS.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "HttpOptionList.h"
#include "HttpReceiver.h"
#include "HttpSession.h"
#include "tests/TestSupport.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace webmule::testing {
namespace {

using namespace std::chrono_literals;
using zx::testing::LoggedRequest;
using zx::testing::Reply;
using zx::testing::TestHttpServer;

// ---- Progress ----

TEST_F(RequestTest, PostIntoMemoryReportsTheStagesAndValues) {
  // Block and reply are both 8192 bytes, two blocks of 4096 each way, so the stage list below can
  // be worked out by hand. A memory receiver gives sending a share of 80: 4096 / 8192 * 80 + 5 is
  // 45, and sending closes with share + 7, which is 87. Receiving gives 88 + 5.5, cut to 93, and
  // then 88 + 11, which is 99.
  std::string reply = Pattern(8192);
  server.Route("/post", Reply{.body = reply});
  ProgressLog log;
  Handle h(Make(L"/post", eHttpPost, eHttpContentMemory, eHttpReceiverMemory, nullptr, &log));
  std::string body = Pattern(8192);
  ASSERT_EQ(SetContent(h.get(), body.data(), int32_t(body.size())), 1);
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);

  // Sending: 5, then 45 after the first of two blocks; receiving starts at 88
  // and adds 4096 / 8192 * 11 per block.
  EXPECT_EQ(log.Stages(), (std::vector<Stage>{{1, 0}, {2, 5}, {2, 45}, {7, 200}, {2, 87}, {3, 93}, {3, 99}, {4, 100}}));
  EXPECT_EQ(Body(response.get()), reply);
  auto logged = server.requests().at(0);
  EXPECT_EQ(logged.body, body);
  EXPECT_EQ(logged.header("Content-Length"), "8192");
  // The engine adds no type of its own: a body set without a Content-Type header goes out without
  // one.
  EXPECT_FALSE(logged.header("Content-Type"));
}

// Receiving spans 18 to 99, that is 81 steps for 1048576 bytes. A block of 4096 moves the value by
// about 0.32, so several blocks in a row work out to the same whole number. The checks below
// require such repeats to be dropped, so that the callback sees a rising list without duplicates.
TEST_F(RequestTest, LargeReplyReportsRisingValuesUpTo99) {
  server.Route("/big", Reply{.body = Pattern(1 << 20)});
  ProgressLog log;
  Handle h(Make(L"/big", eHttpGet, eHttpContentNone, eHttpReceiverFile, zx::FromPath(File("big.bin")).c_str(), &log));
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  auto values = log.Values(eHttpProgressReceive);
  // This has to be an ASSERT, since front() and back() on an empty vector are undefined.
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), 18) << "file receiver: share 10, start 18";
  EXPECT_EQ(values.back(), 99);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end()) << "each value once";
  EXPECT_EQ(log.Stages().back(), Stage(4, 100));
  // Reading the file back also shows that dropping repeated progress values drops no data.
  EXPECT_EQ(zx::testing::ReadBytes(File("big.bin")), Pattern(1 << 20));
}

TEST_F(RequestTest, StatusesOtherThan200And206And304Fail) {
  // A Location that would lead to a good reply: redirects are not followed.
  server.Route("/elsewhere", Reply{.body = "followed"});
  for (int status : {201, 204, 301, 302, 303, 307, 404, 500}) {
    // The log is emptied for each status so that the count of one request further down belongs to
    // this run alone. A followed redirect would make it two.
    server.clearLog();
    server.Route("/s", Reply{.status = status, .headers = {{"Location", server.url("/elsewhere")}}, .body = "x"});
    ProgressLog log;
    auto target = File("s.bin");
    // A file left over from an earlier status would spoil the check that the receiver created
    // nothing.
    std::filesystem::remove(target);
    Handle h(Make(L"/s", eHttpGet, eHttpContentNone, eHttpReceiverFile, zx::FromPath(target).c_str(), &log));
    EXPECT_FALSE(Handle(ProcessRequest(h.get()))) << status;
    // Stage 7 carries the status itself. The closing send value (17 for a file receiver) is
    // missing, because the run fails on the status before it gets that far.
    EXPECT_EQ(log.Stages(), (std::vector<Stage>{{1, 0}, {2, 5}, {7, status}, {101, 0}})) << status;
    EXPECT_FALSE(std::filesystem::exists(target)) << "the receiver never began";
    EXPECT_EQ(server.requests().size(), 1u) << status;
  }
}

// Both ends of a byte range are inclusive, so bytes=2-5 selects four bytes, "2345", from the ten.
TEST_F(RequestTest, PartialContentIsASuccess) {
  server.Route("/range", Reply{.body = "0123456789", .ranges = true});
  Handle h(Make(L"/range"));
  AddHeader(h.get(), L"Range", L"bytes=2-5");
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  EXPECT_STREQ(GetHeaderValueByName(response.get(), L"StatusCode"), L"206");
  EXPECT_EQ(Body(response.get()), "2345");
}

// The request sends back exactly the date the route reports as its last change, which makes the
// server answer 304 instead of the body.
TEST_F(RequestTest, NotModifiedGivesAResponseWithoutBody) {
  const std::string stamp = "Wed, 21 Oct 2015 07:28:00 GMT";
  server.Route("/cond", Reply{.body = "catalogue", .lastModified = stamp});
  ProgressLog log;
  Handle h(Make(L"/cond", eHttpGet, eHttpContentNone, eHttpReceiverMemory, nullptr, &log));
  AddHeader(h.get(), L"If-Modified-Since", zx::Utf8ToWide(stamp).c_str());
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  // A 304 passes over the receive stage and ends with stage 4 at value 0, where a full reply ends
  // with 100. Callers can tell the two apart by that value or by the StatusCode header.
  EXPECT_EQ(log.Stages(), (std::vector<Stage>{{1, 0}, {2, 5}, {7, 304}, {4, 0}}));
  EXPECT_STREQ(GetHeaderValueByName(response.get(), L"StatusCode"), L"304");
  // The response handle is valid but holds no memory block, so code that reads the content has to
  // allow for null after a 304.
  EXPECT_EQ(GetMemContentPtr(response.get(), nullptr), nullptr);
}

TEST_F(RequestTest, RawHeaderBlockComesFromTheRealReply) {
  // Bare line feeds and a reason phrase of the server's own.
  server.Route("/raw", Reply{.raw = std::string("HTTP/1.1 200 Fine Thanks\nX-Note: a: b\nContent-Length: 2\n\nok")});
  Handle h(Make(L"/raw", eHttpGet, eHttpContentNone, eHttpReceiverCustom, L""));
  // A receiver that keeps the header block and agrees to everything else. Each method returns 1 to
  // let the run go on, apart from IsDone, which returns 0, and IsBuiltIn, which returns 2.
  struct Capture : IHttpReceiver {
    std::string block;
    // The comma operator copies the block first and then yields 1. The copy uses the given length,
    // so the block need not end in a null.
    int32_t OnHeaders(const char* b, uint32_t n) override { return block.assign(b, n), 1; }
    int32_t OnData(const char*, uint32_t) override { return 1; }
    int32_t Begin(const wchar_t*) override { return 1; }
    int32_t End(const wchar_t*) override { return 1; }
    // Fills all three out parameters before reporting success; the engine has nothing else to take
    // these values from with a custom receiver.
    int32_t GetDefaults(int32_t* s, uint32_t* t, int32_t* o) override { return *s = 0, *t = 5000, *o = 0, 1; }
    int32_t IsDone() override { return 0; }
    int32_t IsBuiltIn() override { return 2; }
  } capture;
  SetCustomReceiver(h.get(), &capture);
  ProcessRequest(h.get());
  // The server's own reason phrase survives, while every bare line feed, the one of the closing
  // blank line included, arrives as a carriage return and line feed.
  EXPECT_EQ(capture.block, "HTTP/1.1 200 Fine Thanks\r\nX-Note: a: b\r\nContent-Length: 2\r\n\r\n");

  server.Route("/raw2", Reply{.status = 200, .reason = "Fine", .headers = {{"X-Note", "a: b"}}, .body = "ok"});
  Handle h2(Make(L"/raw2"));
  Handle response(ProcessRequest(h2.get()));
  ASSERT_TRUE(response);
  // A field is split at its first colon, so the second one stays in the value.
  EXPECT_STREQ(GetHeaderValueByName(response.get(), L"X-Note"), L"a: b");
  EXPECT_STREQ(GetHeaderValueByName(response.get(), L"StatusCode"), L"200");
}

// Raw replies from the server: the status line and the fields are read as
// HTTP defines them, and what the body used is what the header list finds.
TEST_F(RequestTest, RepliesAreReadAsHttpDefinesThem) {
  struct Case {
    const char* what;
    std::string raw;
    // Names are spelled in another case than on the wire in some rows, which makes the lookup
    // prove that it ignores case: content-length has to find Content-Length.
    std::vector<std::pair<const wchar_t*, const wchar_t*>> found;  // empty: the run fails
  };
  // The folded field joins its two lines with a single space, giving "a b". In the version row the
  // literal is split before "1.1" because a hex escape takes in every hex digit after it, and \xa6
  // would otherwise swallow the 1.
  const Case cases[] = {
      {"no space after the colons", "HTTP/1.1 200 OK\r\nContent-Length:2\r\nX-Tight:v\r\n\r\nok",
       {{L"content-length", L"2"}, {L"X-TIGHT", L"v"}, {L"StatusCode", L"200"}}},
      {"white space around a value", "HTTP/1.1 200 OK\r\nX-Ows: \t v \t\r\nContent-Length: 2\r\n\r\nok",
       {{L"X-Ows", L"v"}}},
      {"an empty reason", "HTTP/1.0 200 \r\nContent-Length: 2\r\n\r\nok", {{L"StatusCode", L"200"}}},
      {"no reason and no space before it", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", {{L"StatusCode", L"200"}}},
      {"a folded field", "HTTP/1.1 200 OK\r\nX-Fold: a\r\n b\r\nContent-Length: 2\r\n\r\nok", {{L"X-Fold", L"a b"}}},
      {"junk inside the version", "HTTP/W\xe2\x80\xa6" "1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", {}},
      {"a four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok", {}},
      {"two spaces before the status", "HTTP/1.1  200 OK\r\nContent-Length: 2\r\n\r\nok", {}},
      {"a line that is no field", "HTTP/1.1 200 OK\r\nBad Line\r\nContent-Length: 2\r\n\r\nok", {}},
      {"a space before a colon", "HTTP/1.1 200 OK\r\nX-A : 1\r\nContent-Length: 2\r\n\r\nok", {}},
  };
  for (const Case& c : cases) {
    server.Route("/head", Reply{.raw = c.raw});
    ProgressLog log;
    Handle h(Make(L"/head", eHttpGet, eHttpContentNone, eHttpReceiverMemory, nullptr, &log));
    SetTimeOut(h.get(), 60000);  // a bound for a stuck run: each case ends when the server closes
    Handle response(ProcessRequest(h.get()));
    // One comparison covers both kinds of row: those with expected fields must succeed, and those
    // without must give no handle.
    EXPECT_EQ(bool(response), !c.found.empty()) << c.what;
    if (!response) {
      EXPECT_EQ(log.Stages().back(), Stage(101, 0)) << c.what;
      // A failed run has no response to look into, so the remaining checks are passed over.
      continue;
    }
    // The body must be exactly two bytes long in each accepted row, which shows that
    // Content-Length was read correctly in every spelling used above.
    EXPECT_EQ(Body(response.get()), "ok") << c.what;
    for (auto [name, value] : c.found) {
      const wchar_t* found = GetHeaderValueByName(response.get(), name);
      EXPECT_STREQ(found, value) << c.what << ": " << zx::WideToUtf8(name);
    }
  }
}

// ---- Servers that misbehave ----

TEST_F(RequestTest, BadServersEndTheRunWithStage101) {
  struct Case {
    const char* what;
    Reply reply;
  };
  std::vector<Case> cases;
  // HTTP lets a body without a length run until the connection closes. The engine does not accept
  // that and treats a missing Content-Length as a failure.
  cases.push_back({"no Content-Length", Reply{.body = "body", .contentLength = false}});
  // The server announces 10000 bytes and closes after 6000. The run must not pass the shorter body
  // off as a complete one.
  cases.push_back({"longer Content-Length, then close", Reply{.body = Pattern(10000), .dropAfter = 6000}});
  cases.push_back({"Content-Length that is not a number",
                   Reply{.raw = std::string("HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n0123456789")}});
  cases.push_back({"garbage", Reply{.raw = std::string("\x16\x03\x01 this is not http\r\n\r\n")}});
  // An empty raw reply means that the connection closes without a status line.
  cases.push_back({"closed before any reply", Reply{.raw = std::string()}});
  // The head stops in the middle of a field name and its blank line never comes, so the 200
  // already read must not count as a success.
  cases.push_back({"headers cut short", Reply{.raw = std::string("HTTP/1.1 200 OK\r\nContent-Len")}});
  cases.push_back({"chunked instead of a length",
                   Reply{.headers = {{"Transfer-Encoding", "chunked"}}, .body = "4\r\nbody\r\n0\r\n\r\n"}});
  for (auto& c : cases) {
    server.Route("/bad", c.reply);
    ProgressLog log;
    Handle h(Make(L"/bad", eHttpGet, eHttpContentNone, eHttpReceiverMemory, nullptr, &log));
    SetTimeOut(h.get(), 60000);  // a bound for a stuck run: each case ends when the server closes
    EXPECT_FALSE(Handle(ProcessRequest(h.get()))) << c.what;
    auto stages = log.Stages();
    // Calling back() on an empty list would be undefined, so the test has to leave here if nothing
    // was reported.
    ASSERT_FALSE(stages.empty()) << c.what;
    EXPECT_EQ(stages.back(), Stage(101, 0)) << c.what;
  }
}

// The bounds on what a reply may make us hold: past each the run fails, and
// up to it the reply is taken whole.
TEST_F(RequestTest, InputLimitsFailTheRunNeverATruncatedSuccess) {
  // Both bounds are taken from the classes that enforce them, so the cases move along when a bound
  // is changed.
  constexpr size_t kHead = CHttpSession::kMaxHeaderBlock;
  constexpr uint64_t kMemory = CHttpBuiltinReceiver::kMaxMemoryReply;
  // Builds a reply that announces any length but carries just the three bytes "abc". Lengths at
  // and beyond the memory bound can thus be tried without moving that much data.
  auto announcing = [](uint64_t length) {
    return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\nabc"};
  };
  struct Case {
    const char* what;
    Reply reply;
    bool ok;
    const wchar_t* line;  // the debug line the failure leaves, or null
  };
  // The last length, 1 << 32, is 4294967296. Cut to 32 bits it would become 0 and slip under the
  // bound, so this row fails if the length is narrowed before it is compared.
  const Case cases[] = {
      {"a head just inside the bound", Reply{.body = "ok", .headerFlood = kHead - 4096}, true, nullptr},
      {"a header flood", Reply{.body = "ok", .headerFlood = kHead}, false, L"the reply head is larger than allowed"},
      {"a far larger flood", Reply{.body = "ok", .headerFlood = 4 * kHead}, false,
       L"the reply head is larger than allowed"},
      // Three bytes of an announced body come: the bound is not what fails it.
      {"a memory reply announced at the bound", announcing(kMemory), false, nullptr},
      // The refusal comes from the announced length, before any body: no
      // body is sent that a loaded machine would be slow to move.
      {"a memory reply past the bound", announcing(kMemory + 1), false,
       L"the reply announces more than a memory reply may hold"},
      {"a memory reply announced past 32 bits", announcing(uint64_t(1) << 32), false,
       L"the reply announces more than a memory reply may hold"},
  };
  std::vector<std::wstring> lines;
  std::mutex mutex;
  // The sink captures both locals by reference and locks for each line, so lines reported from
  // another thread cannot collide with the search further down.
  zx::SetDebugSink([&](std::wstring_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  for (const Case& c : cases) {
    lines.clear();
    server.Route("/limit", c.reply);
    ProgressLog log;
    Handle h(Make(L"/limit", eHttpGet, eHttpContentNone, eHttpReceiverMemory, nullptr, &log));
    // A bound for a stuck run only: every case ends when the server closes.
    SetTimeOut(h.get(), 60000);
    Handle response(ProcessRequest(h.get()));
    EXPECT_EQ(bool(response), c.ok) << c.what;
    if (response) {
      EXPECT_EQ(Body(response.get()), "ok") << c.what;
    } else {
      EXPECT_EQ(log.Stages().back(), Stage(101, 0)) << c.what;
    }
    std::lock_guard lock(mutex);
    // The test for null comes first because find must not be given a null pointer.
    const bool said = c.line && std::any_of(lines.begin(), lines.end(), [&](const std::wstring& l) {
                        return l.find(c.line) != std::wstring::npos;
                      });
    EXPECT_EQ(said, c.line != nullptr) << c.what;
  }
  // The sink refers to lines and mutex, which end with this function. It has to be taken out
  // before they go, or the next debug line would write to dead objects.
  zx::SetDebugSink(nullptr);
}

// The connection is reset once before any reply byte and once after 30000 of 100000 body bytes.
// Both moments are tried with the memory and the file receiver, so a reset must fail the run
// whichever one holds the partial data.
TEST_F(RequestTest, AResetIsAFailure) {
  const Reply cases[] = {
      Reply{.raw = std::string(), .reset = true},
      Reply{.body = Pattern(100000), .dropAfter = 30000, .reset = true},
  };
  for (const Reply& reply : cases) {
    server.Route("/reset", reply);
    for (int32_t receiver : {eHttpReceiverMemory, eHttpReceiverFile}) {
      ProgressLog log;
      Handle h(Make(L"/reset", eHttpGet, eHttpContentNone, receiver, zx::FromPath(File("reset.bin")).c_str(), &log));
      SetTimeOut(h.get(), 60000);  // a bound for a stuck run: each case ends when the server closes
      EXPECT_FALSE(Handle(ProcessRequest(h.get()))) << reply.dropAfter << " " << receiver;
      ASSERT_FALSE(log.Stages().empty());
      EXPECT_EQ(log.Stages().back(), Stage(101, 0));
    }
  }
}

// A server that takes the request in a byte at a time holds the upload
// back; the receive time-out ends the run.
TEST_F(RequestTest, SlowReadingServerEndsTheRunWithinTheTimeOut) {
  // One byte is read and then the server pauses for an hour, so the upload cannot finish while the
  // test runs.
  TestHttpServer slow(TestHttpServer::Options{.readBytes = 1, .readPause = 1h});
  slow.Route("/up", Reply{.body = "ok"});
  ProgressLog log;
  Handle h(CreatRequestWithPort(L"127.0.0.1", L"/up", 0, slow.port(), eHttpPost, eHttpContentMemory,
                                eHttpReceiverMemory, nullptr, &ProgressLog::Proc, &log, 0));
  // 32 << 20 is 33554432 bytes, which still fits the int32_t length that SetContent takes.
  const std::string body(32 << 20, 'u');  // far more than the socket buffers hold
  ASSERT_EQ(SetContent(h.get(), body.data(), int32_t(body.size())), 1);
  ASSERT_EQ(SetTimeOut(h.get(), 300), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Handle(ProcessRequest(h.get())));
  // Ten seconds leave plenty of room above the 300 ms time-out on a busy machine, yet lie far
  // below the server's pause of an hour, so only an ended wait can meet the bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(log.Stages().back(), Stage(101, 0));
  // The server never got the request complete, so its log must hold nothing.
  EXPECT_TRUE(slow.requests().empty());
}

// The 9000 bytes are two full blocks of 4096 and a rest of 808. The file must hold the rest as
// well, so the last short piece is written even though the run fails.
TEST_F(RequestTest, FileKeepsWhatArrivedBeforeTheServerClosed) {
  std::string body = Pattern(20000);
  server.Route("/cut", Reply{.body = body, .dropAfter = 9000});
  auto target = File("cut.bin");
  Handle h(Make(L"/cut", eHttpGet, eHttpContentNone, eHttpReceiverFile, zx::FromPath(target).c_str()));
  EXPECT_FALSE(Handle(ProcessRequest(h.get())));
  EXPECT_EQ(zx::testing::ReadBytes(target), body.substr(0, 9000));
}

// The server answers after 5 s, the time-out is 200 ms and the check allows 3 s. Since 3 s is less
// than the delay, a run that had waited for the reply would not pass.
TEST_F(RequestTest, SilentServerTimesOut) {
  server.Route("/slow", Reply{.body = "late", .delay = 5s});
  ProgressLog log;
  Handle h(Make(L"/slow", eHttpGet, eHttpContentNone, eHttpReceiverMemory, nullptr, &log));
  ASSERT_EQ(SetTimeOut(h.get(), 200), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Handle(ProcessRequest(h.get())));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(log.Stages().back(), Stage(101, 0));
}

TEST_F(RequestTest, RefusedConnectionFails) {
  // A server is started just to obtain a free port and is destroyed at the end of the block. The
  // port then has no listener, and connecting to it is refused.
  uint16_t closedPort;
  {
    TestHttpServer gone;
    closedPort = gone.port();
  }
  ProgressLog log;
  Handle h(CreatRequestWithPort(L"127.0.0.1", L"/", 0, closedPort, 1, 1, 7, nullptr, &ProgressLog::Proc, &log, 0));
  EXPECT_FALSE(Handle(ProcessRequest(h.get())));
  // Stage 2 is missing: sending is not reported until there is a connection.
  EXPECT_EQ(log.Stages(), (std::vector<Stage>{{1, 0}, {101, 0}}));
}

// In a URL, what stands before an @ is user information, so this string pasted into one would name
// evil.invalid as the host. The port belongs to the running test server, whose empty log shows
// that the part before the @ was not contacted either.
TEST_F(RequestTest, InvalidHostIsRefusedBeforeConnecting) {
  ProgressLog log;
  Handle h(CreatRequestWithPort(L"127.0.0.1@evil.invalid", L"/", 0, server.port(), 1, 1, 7, nullptr, &ProgressLog::Proc,
                                &log, 0));
  EXPECT_FALSE(Handle(ProcessRequest(h.get())));
  EXPECT_EQ(log.Stages().back(), Stage(101, 0));
  EXPECT_TRUE(server.requests().empty());
}

// The parent folder is not created for the path, so opening the file fails. That happens after the
// status (7, 200) and the closing send value of 10 + 7 = 17, but before any receive stage.
TEST_F(RequestTest, FileThatCannotBeCreatedFailsTheRun) {
  server.Route("/f", Reply{.body = "data"});
  ProgressLog log;
  auto target = zx::FromPath(root() / "missing-folder" / "f.bin");
  Handle h(Make(L"/f", eHttpGet, eHttpContentNone, eHttpReceiverFile, target.c_str(), &log));
  EXPECT_FALSE(Handle(ProcessRequest(h.get())));
  EXPECT_EQ(log.Stages(), (std::vector<Stage>{{1, 0}, {2, 5}, {7, 200}, {2, 17}, {101, 0}}));
}

// On Linux /dev/full can be opened, but writing to it fails as if the disk were full. If writes
// are buffered, an error for 100 bytes may not show until the file is flushed or closed, while
// 300000 bytes are more likely to hit it during the transfer. Both must fail the run.
TEST_F(RequestTest, FileThatCannotBeWrittenFailsTheRun) {
  for (size_t size : {size_t(100), size_t(300000)}) {
    server.Route("/w", Reply{.body = Pattern(size)});
    ProgressLog log;
    Handle h(Make(L"/w", eHttpGet, eHttpContentNone, eHttpReceiverFile, L"/dev/full", &log));
    EXPECT_FALSE(Handle(ProcessRequest(h.get()))) << size;
    EXPECT_EQ(log.Stages().back(), Stage(101, 0)) << size;
    // The done stage must not have been reported before the write error came to light, or a caller
    // would take the file for complete.
    EXPECT_TRUE(log.Values(eHttpProgressDone).empty()) << size;
  }
}

// ---- Cancelling and stopping ----

TEST_F(RequestTest, CallbackCancelsAtStages1To3) {
  struct Case {
    int32_t stage;
    bool sent;  // whether the request reached the server
  };
  for (Case c : {Case{1, false}, Case{2, true}, Case{3, true}}) {
    // Each case has its own server, so its request log starts empty and the check for "not sent"
    // cannot be upset by the case before.
    TestHttpServer own;
    own.Route("/c", Reply{.body = Pattern(20000)});
    ProgressLog log;
    log.cancelAtStage = c.stage;
    auto target = File("c.bin");
    Handle h(CreatRequestWithPort(L"127.0.0.1", L"/c", 0, own.port(), 1, 1, 5, zx::FromPath(target).c_str(),
                                  &ProgressLog::Proc, &log, 0));
    EXPECT_FALSE(Handle(ProcessRequest(h.get()))) << c.stage;
    auto stages = log.Stages();
    EXPECT_EQ(stages.back(), Stage(101, 0)) << c.stage;
    // The stage that was refused appears once: after the callback cancels, the engine goes
    // straight to stage 101 and does not report that stage again.
    EXPECT_EQ(std::count_if(stages.begin(), stages.end(), [&](Stage s) { return s.first == c.stage; }), 1);
    if (c.sent) {
      // The server logs on its own time and the client may be gone first, so the test waits for
      // the entry rather than reading the log at once.
      EXPECT_TRUE(own.waitForRequests(1, 5s)) << c.stage;
    } else {
      EXPECT_TRUE(own.requests().empty());
    }
    if (c.stage == 3) {
      // The first block of 4096 bytes is already in the file when stage 3 is reported for it, and
      // cancelling does not remove it.
      EXPECT_EQ(zx::testing::ReadBytes(target), Pattern(20000).substr(0, 4096)) << "the received block stays";
    }
  }
}

TEST_F(RequestTest, StopEndsATrickledBodyAtOnceAndKeepsTheFile) {
  std::string body = Pattern(40 * 4096);
  // The next piece would come only after an hour: a run that ends within
  // seconds was ended by the stop, however loaded the machine is.
  server.Route("/trickle", Reply{.body = body, .trickleBytes = 4096, .trickleDelay = 1h});
  auto target = File("trickle.bin");
  ProgressLog log;
  // The promise tells the main thread that a block has arrived, so the stop falls in the middle of
  // the body and not before it.
  std::promise<void> receiving;
  std::once_flag once;
  log.onReport = [&](int32_t stage, int32_t) {
    // A promise can be set once and throws on a second attempt. The once_flag guards against
    // further receive reports.
    if (stage == eHttpProgressReceive) std::call_once(once, [&] { receiving.set_value(); });
  };
  Handle h(Make(L"/trickle", eHttpGet, eHttpContentNone, eHttpReceiverFile, zx::FromPath(target).c_str(), &log));
  std::chrono::steady_clock::time_point returned;
  std::thread runner([&] {
    HttpHandle response = ProcessRequest(h.get());
    // Written on the runner thread and read by the main thread after join(), which orders the two
    // accesses, so no atomic is needed.
    returned = std::chrono::steady_clock::now();
    EXPECT_EQ(response, nullptr);
  });
  ASSERT_EQ(receiving.get_future().wait_for(10s), std::future_status::ready);
  auto stopped = std::chrono::steady_clock::now();
  // StopProcess returns 1 when it finds a run to end. The same call after the join returns 0.
  EXPECT_EQ(StopProcess(h.get()), 1);
  runner.join();
  EXPECT_LT(returned - stopped, 30s);
  EXPECT_EQ(StopProcess(h.get()), 0) << "nothing runs any more";
  EXPECT_EQ(log.Stages().back(), Stage(101, 0));

  std::string kept = zx::testing::ReadBytes(target);
  // At least the first block must be there, but less than the 163840 bytes of the whole body, and
  // what is there must match its beginning without gaps.
  EXPECT_GE(kept.size(), 4096u);
  EXPECT_LT(kept.size(), body.size());
  EXPECT_EQ(kept, body.substr(0, kept.size()));
}

TEST_F(RequestTest, StopEndsARunWaitingForTheServer) {
  server.Route("/wait", Reply{.body = "late", .delay = 10s});
  ProgressLog log;
  std::promise<void> sent;
  log.onReport = [&](int32_t stage, int32_t value) {
    // The pair 2 and 5 marks the start of sending and comes once in a GET, so the promise is set a
    // single time. From then on the run is waiting for the delayed reply.
    if (stage == 2 && value == 5) sent.set_value();
  };
  Handle h(Make(L"/wait", eHttpGet, eHttpContentNone, eHttpReceiverMemory, nullptr, &log));
  // The async policy forces a thread of its own. A deferred call would not start until get() and
  // the wait for the promise would run out.
  auto result = std::async(std::launch::async, [&] { return ProcessRequest(h.get()); });
  ASSERT_EQ(sent.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(StopProcess(h.get()), 1);
  // One second is well under the server's delay of 10 s, so the result can be ready in time only
  // because of the stop.
  ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(result.get(), nullptr);
}

TEST_F(RequestTest, StopRacingTheEndOfRunsIsSafe) {
  server.Route("/quick", Reply{.body = "q"});
  // Thirty short runs, with stops arriving without a pause from another thread, let a stop land
  // before, during and after a run. Either outcome is accepted, but a response that does come back
  // must have its full body.
  for (int i = 0; i < 30; ++i) {
    Handle h(Make(L"/quick"));
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      while (!done) StopProcess(h.get());
    });
    Handle response(ProcessRequest(h.get()));
    done = true;
    // The stopper uses the raw handle, so it has to be joined before h is released at the end of
    // the loop body.
    stopper.join();
    if (response) {
      EXPECT_EQ(Body(response.get()), "q");
    }
  }
}

// ---- Verbs and bodies on the wire ----

TEST_F(RequestTest, MethodsSendTheirVerbAndBody) {
  struct Case {
    int32_t method;
    std::string body;
    const char* verb;
  };
  // The unknown method 99 goes out as PUT. A GET may carry a body too, and the rows with an empty
  // body never call SetContent.
  const Case cases[] = {
      {eHttpGet, "", "GET"},  {eHttpPost, "", "POST"}, {eHttpPost, "payload", "POST"},  {eHttpPut, "payload", "PUT"},
      {99, "payload", "PUT"}, {eHttpPut, "", "PUT"},   {eHttpGet, "query body", "GET"},
  };
  server.Route("/m", Reply{.body = "ok"});
  for (const Case& c : cases) {
    server.clearLog();
    Handle h(Make(L"/m", c.method, eHttpContentMemory));
    if (!c.body.empty()) SetContent(h.get(), c.body.data(), int32_t(c.body.size()));
    Handle response(ProcessRequest(h.get()));
    ASSERT_TRUE(response) << c.verb << " " << c.body;
    auto logged = server.requests().at(0);
    EXPECT_EQ(logged.method, c.verb);
    EXPECT_EQ(logged.body, c.body);
    // The length is sent for an empty body as well, as "0", even with GET.
    EXPECT_EQ(logged.header("Content-Length"), std::to_string(c.body.size())) << c.verb;
    // Headers are counted by hand because a lookup by name would not reveal a second
    // Content-Length.
    int lengths = 0;
    for (auto& [name, value] : logged.headers) lengths += name == "Content-Length";
    EXPECT_EQ(lengths, 1) << c.verb;
    EXPECT_FALSE(logged.header("Content-Type")) << c.verb;
    // An Expect header would ask the server for an interim answer before the body is sent, so none
    // may appear.
    EXPECT_FALSE(logged.header("Expect")) << c.verb;
  }
}

TEST_F(RequestTest, MultipartPostSendsItsFraming) {
  for (int32_t kind : {eHttpContentMultipart, eHttpContentMultipartRelated}) {
    server.clearLog();
    server.Route("/mp", Reply{.body = "ok"});
    Handle h(Make(L"/mp", eHttpPost, kind));
    Handle part(CreatePartMemContent(h.get()));
    ASSERT_TRUE(part);
    AddHeader(part.get(), L"Content-Disposition", L"form-data; name=\"doc\"");
    ASSERT_EQ(SetContent(part.get(), "abc", 3), 1);
    Handle response(ProcessRequest(h.get()));
    ASSERT_TRUE(response);

    auto logged = server.requests().at(0);
    // A missing header becomes an empty string, which fails the prefix check below in a readable
    // way.
    auto type = logged.header("Content-Type").value_or("");
    std::string prefix =
        kind == eHttpContentMultipart ? "multipart/form-data; boundary=" : "multipart/related; boundary=";
    ASSERT_EQ(type.substr(0, prefix.size()), prefix);
    // The boundary is chosen by the engine, so the test reads it from the Content-Type header. B
    // includes the two leading dashes that mark a delimiter in the body; the closing delimiter has
    // two more after it.
    std::string B = "--" + type.substr(prefix.size());
    EXPECT_EQ(logged.body, B + "\r\nContent-Disposition: form-data; name=\"doc\"\r\n\r\nabc\r\n" + B + "--\r\n");
    // The length covers the whole framing, not just the three bytes of the part.
    EXPECT_EQ(logged.header("Content-Length"), std::to_string(logged.body.size()));
  }
}

TEST_F(RequestTest, MultipartParametersBecomeParts) {
  auto file = File("photo.jpg");
  zx::testing::WriteBytes(file, "JPEGDATA");
  std::wstring path = zx::FromPath(file);
  server.Route("/up", Reply{.body = "ok"});
  Handle h(Make(L"/up", eHttpPost, eHttpContentMultipart));
  // The fourth argument selects what the value is: 1 sends it as text, 2 takes it as the path of a
  // file to send, and 3 is refused with 0 and leaves no part behind. With a file, a fifth argument
  // of 1 adds the application/octet-stream type and 0 leaves it out.
  EXPECT_EQ(AddRequestParam(h.get(), L"title", L"caf\u00e9", 1, 0), 1);
  EXPECT_EQ(AddRequestParam(h.get(), L"file", path.c_str(), 2, 1), 1);
  EXPECT_EQ(AddRequestParam(h.get(), L"raw", path.c_str(), 2, 0), 1);
  EXPECT_EQ(AddRequestParam(h.get(), L"bad", L"x", 3, 0), 0);
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);

  auto logged = server.requests().at(0);
  std::string B = "--" + logged.header("Content-Type")->substr(std::string("multipart/form-data; boundary=").size());
  std::string p = zx::WideToUtf8(path);
  EXPECT_EQ(logged.body, B + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\ncaf\xc3\xa9\r\n" + B +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + p +
                             "\"\r\nContent-Type: application/octet-stream\r\n\r\nJPEGDATA\r\n" + B +
                             "\r\nContent-Disposition: form-data; name=\"raw\"; filename=\"" + p +
                             "\"\r\n\r\nJPEGDATA\r\n" + B + "--\r\n");
}

TEST_F(RequestTest, LargeUploadReportsEachBlockButTheLast) {
  server.Route("/bulk", Reply{.body = "ok"});
  ProgressLog log;
  Handle h(Make(L"/bulk", eHttpPut, eHttpContentMemory, eHttpReceiverFile, zx::FromPath(File("r")).c_str(), &log));
  // 41060 bytes make ten full blocks and a rest of 100. The rest gets no value of its own; the
  // closing 17 stands for it.
  std::string body = Pattern(10 * 4096 + 100);
  SetContent(h.get(), body.data(), int32_t(body.size()));
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  auto sending = log.Values(eHttpProgressSend);
  ASSERT_EQ(sending.size(), 1u + 10u + 1u) << "5, ten blocks, share + 7";
  // The cast cuts off the fraction: block 1 gives 40960 / 41060 + 5, about 5.998, so 5 is reported
  // a second time, and block 10 gives 14. Unlike receive values, send values may therefore repeat.
  for (size_t i = 1; i <= 10; ++i) EXPECT_EQ(sending[i], int32_t(double(i * 4096) * 10 / double(body.size()) + 5)) << i;
  EXPECT_EQ(sending.back(), 17);
  EXPECT_EQ(server.requests().at(0).body, body);
}

// ---- TLS ----

class TlsTest : public RequestTest {
 protected:
  // Requests go to localhost by name, since the certificate is checked against the host name.
  // Without a log the callback is null too, so the callback is not called with a null context.
  HttpHandle MakeTls(TestHttpServer& tls, uint32_t flags = 0, ProgressLog* log = nullptr) {
    tls.Route("/secure", Reply{.body = "secret"});
    return CreatRequestWithPort(L"localhost", L"/secure", 1, tls.port(), 1, 1, 7, nullptr,
                                log ? &ProgressLog::Proc : nullptr, log, flags);
  }
  const zx::testing::TestCertificates& certs = zx::testing::TestCertificates::Get();
};

TEST_F(TlsTest, TrustedCaSucceedsAndOtherHostNameFails) {
  // The test CA is trusted but relaxing is not allowed, so the second half can show that the host
  // name is checked separately from the issuer.
  zx::SetTlsSettings({certs.caFile, false});
  TestHttpServer good(TestHttpServer::Options{.tls = true});
  Handle h(MakeTls(good));
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  EXPECT_EQ(Body(response.get()), "secret");

  TestHttpServer wrongName(TestHttpServer::Options{.tls = true, .otherHostCertificate = true});
  ProgressLog log;
  Handle h2(MakeTls(wrongName, kHttpFlagRetryCertificate, &log));
  EXPECT_FALSE(Handle(ProcessRequest(h2.get()))) << "the retry flag does not relax by itself";
  // The run ends before stage 2: the certificate is judged during the handshake, and no request
  // byte goes to a server that fails it.
  EXPECT_EQ(log.Stages(), (std::vector<Stage>{{1, 0}, {101, 0}}));
  EXPECT_TRUE(wrongName.requests().empty());
}

// A server that never answers the hello: the connect time-out (shortened
// here through the option) ends the run.
TEST_F(TlsTest, StalledHandshakeFailsWithinTheConnectTimeOut) {
  zx::SetTlsSettings({certs.caFile, false});
  TestHttpServer stalled(TestHttpServer::Options{.tls = true, .stallTlsHandshake = true});
  ProgressLog log;
  Handle h(MakeTls(stalled, 0, &log));
  // The option takes its value through a pointer and a size, so the variable must have exactly the
  // width that is meant, here four bytes.
  const uint32_t connectMs = 300;
  ASSERT_EQ(AddOption(h.get(), kOptionConnectTimeout, 3, &connectMs, sizeof connectMs), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Handle(ProcessRequest(h.get())));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(log.Stages(), (std::vector<Stage>{{1, 0}, {101, 0}}));
  EXPECT_TRUE(stalled.requests().empty());
}

TEST_F(TlsTest, UnknownAuthorityFailsUnlessRelaxedTlsIsAllowed) {
  TestHttpServer tls(TestHttpServer::Options{.tls = true});
  // Empty settings mean no extra CA, so the issuer of the test certificate is unknown for the rest
  // of this test.
  zx::SetTlsSettings({});
  Handle plain(MakeTls(tls, kHttpFlagRetryCertificate));
  EXPECT_FALSE(Handle(ProcessRequest(plain.get())));

  // Relaxing takes two consents, the setting and the request's flag. The flag alone failed above,
  // the setting alone fails next, and the third request has both.
  zx::SetTlsSettings({.extraCaFile = {}, .allowRelaxedTls = true});
  Handle noFlag(MakeTls(tls, 0));
  EXPECT_FALSE(Handle(ProcessRequest(noFlag.get()))) << "relaxing needs the request's flag too";
  ProgressLog log;
  Handle retried(MakeTls(tls, kHttpFlagRetryCertificate, &log));
  Handle response(ProcessRequest(retried.get()));
  ASSERT_TRUE(response);
  EXPECT_EQ(Body(response.get()), "secret");
  // The second attempt belongs to the same run: the callback sees one start even though the
  // connection is made twice.
  EXPECT_EQ(log.Values(eHttpProgressStart).size(), 1u);
  EXPECT_EQ(tls.requests().size(), 1u) << "exactly one more send";
}

TEST_F(TlsTest, SettingsComeFromTheRegistry) {
  using namespace zx::registry;
  // The registry is consulted as long as no settings were set in code, so this test must not call
  // SetTlsSettings before its last step.
  ASSERT_EQ(WriteString(Hive::Machine, L"SOFTWARE\\Zentrix\\Network", L"ExtraCAFile", zx::FromPath(certs.caFile)),
            Result::Ok);
  EXPECT_EQ(zx::CurrentTlsSettings().extraCaFile, certs.caFile);
  EXPECT_FALSE(zx::CurrentTlsSettings().allowRelaxedTls);
  TestHttpServer tls(TestHttpServer::Options{.tls = true});
  Handle h(MakeTls(tls));
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);

  ASSERT_EQ(WriteNumber(Hive::Machine, L"SOFTWARE\\Zentrix\\Network", L"AllowRelaxedTls", 1), Result::Ok);
  // The earlier call did not fix the settings: a value written since then is seen by the next
  // call, without any reload step.
  EXPECT_TRUE(zx::CurrentTlsSettings().allowRelaxedTls);
  // Even empty settings count as set. They hide both registry values rather than falling back to
  // them.
  zx::SetTlsSettings({});
  EXPECT_TRUE(zx::CurrentTlsSettings().extraCaFile.empty()) << "the override wins";
}

// What is trusted follows the extra CA file from request to request: a CA
// that did not sign the server's certificate is refused, the test CA is
// taken, and a connection one CA verified is never reused under another.
TEST_F(TlsTest, TheExtraCaFileDecidesEachRequestAsItChanges) {
  // The first certificate of the system bundle serves as a genuine CA that did not sign the test
  // server's certificate. Cutting right after its end mark keeps the file well-formed.
  const std::string system = zx::testing::ReadBytes(zx::kSystemCaBundle);
  const std::string endMark = "-----END CERTIFICATE-----";
  const size_t end = system.find(endMark);
  ASSERT_NE(end, std::string::npos);
  const std::filesystem::path other = root() / "other-ca.pem";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // any request reads the file.
  std::ofstream(other) << system.substr(0, end + endMark.size()) << "\n";

  TestHttpServer tls(TestHttpServer::Options{.tls = true});
  struct Case {
    // A reference, so the paths must outlive the table: other is a local declared earlier and
    // caFile belongs to the fixture's certificates.
    const std::filesystem::path& ca;
    bool trusted;
  };
  // The refusal in fourth place follows two successes on purpose: a connection kept from those
  // would let it through. The last row shows that a refusal does not stick either.
  const Case cases[] = {
      {other, false}, {certs.caFile, true}, {certs.caFile, true}, {other, false}, {certs.caFile, true}};
  size_t answered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ca.string());
    zx::SetTlsSettings({c.ca, false});
    Handle h(MakeTls(tls));
    Handle response(ProcessRequest(h.get()));
    EXPECT_EQ(bool(response), c.trusted);
    if (response) {
      EXPECT_EQ(Body(response.get()), "secret");
    }
    answered += c.trusted ? 1 : 0;
    // The expected counts run 0, 1, 2, 2, 3, rising with the trusted rows and standing still on
    // the others.
    EXPECT_EQ(tls.requests().size(), answered) << "a refused server is sent nothing";
  }
}

TEST_F(TlsTest, CombinedBundleHoldsTheSystemStoreAndTheExtraCa) {
  // Null means that there is nothing to add to the system store. A file that cannot be read gives
  // the same result as no file at all.
  EXPECT_EQ(zx::CombinedCaBundle({}), nullptr);
  EXPECT_EQ(zx::CombinedCaBundle({.extraCaFile = root() / "missing.pem"}), nullptr);
  auto bundle = zx::CombinedCaBundle({.extraCaFile = certs.caFile});
  ASSERT_TRUE(bundle);
  std::string extra = zx::testing::ReadBytes(certs.caFile);
  std::string system = zx::testing::ReadBytes(zx::kSystemCaBundle);
  // The system store comes first and the extra CA last. The two checks look at the ends only, so a
  // separator between them would be accepted.
  EXPECT_EQ(bundle->substr(0, system.size()), system);
  EXPECT_EQ(bundle->substr(bundle->size() - extra.size()), extra);
  // This compares pointers, not contents: asking again with the same file must return the very
  // same object.
  EXPECT_EQ(zx::CombinedCaBundle({.extraCaFile = certs.caFile}), bundle) << "built once";
}

}  // namespace
}  // namespace webmule::testing
