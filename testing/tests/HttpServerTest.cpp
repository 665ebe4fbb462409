/*
 * Starts real loopback servers and checks both ends of each exchange: what a client received and
 * what the server logged. A typical test builds a TestHttpServer, hands a Reply or a handler to
 * Route, sends a request, then compares the result with the reply and with server.requests().
 * CurlClient shows how a real HTTP library judges the reply, through its error code and connection
 * reuse, while RawClient sends and reads exact bytes for cases curl would not produce or would
 * hide. Ending the server is itself under test, so several tests keep it in an optional or a
 * unique_ptr and destroy it while a connection is still busy.
 */
#include "testing/HttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/Clients.h"

namespace zx::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// The mt19937 sequence is fixed by the C++ standard, so the same length and seed give the same
// bytes on every run and a failure can be repeated. Each draw keeps only its low eight bits. The
// result can contain NUL bytes, so it must be handled by length and not as a C string.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

// ---- Ranges ----

TEST(TestHttpServer, ServesAFileInFiveRangesThatReassembleExactly) {
  const std::string file = RandomBytes(3 << 20, 1);
  TestHttpServer server;
  Reply reply;
  reply.body = file;
  reply.ranges = true;
  server.Route("/big.bin", reply);

  CurlClient client;
  // For 3145728 bytes the piece is 629146. Four of them end at 2516584, which leaves 629144 bytes
  // for the fifth, two fewer than the others.
  const size_t piece = file.size() / 5 + 1;  // uneven pieces, the last one open-ended
  std::string joined;
  for (int i = 0; i < 5; ++i) {
    const size_t from = i * piece;
    // Both ends of an HTTP byte range are inclusive, hence the minus one: the first request asks
    // for 0-629145 and the second starts at 629146. An end that was one too high would duplicate a
    // byte at each seam of the joined text.
    const std::string range = i < 4 ? std::to_string(from) + "-" + std::to_string(from + piece - 1)
                                   : std::to_string(from) + "-";
    const FetchResult r = client.Fetch(server.url("/big.bin"), {"Range: bytes=" + range});
    ASSERT_EQ(r.code, CURLE_OK) << i;
    EXPECT_EQ(r.status, 206);
    // Only the last piece needs the limit: 2516584 + 629146 is 3145730, two past the file, so the
    // last index becomes 3145727.
    const size_t last = std::min(from + piece, file.size()) - 1;
    EXPECT_EQ(r.header("Content-Range"),
              "bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" + std::to_string(file.size()));
    EXPECT_EQ(r.header("Content-Length"), std::to_string(last - from + 1));
    // The client lives outside the loop, so its connection can be reused. Only the first request
    // may open one; a server that closed after a 206 would show up here as a second connection.
    EXPECT_EQ(r.newConnections, i == 0 ? 1 : 0) << "ranged replies keep the connection";
    joined += r.body;
  }
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both multi-megabyte binary strings
  // on a failure.
  EXPECT_TRUE(joined == file) << "reassembled " << joined.size() << " of " << file.size() << " bytes";
  ASSERT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(server.requests()[4].header("range"), "bytes=" + std::to_string(4 * piece) + "-");
}

// Large bodies go out from the stored reply, shared between requests: each
// request still gets exactly its own bytes, however the reply was routed.
TEST(TestHttpServer, SharedLargeBodiesArriveExactlyWholeRangedAndCut) {
  const std::string file = RandomBytes(700000, 7);
  // One request and what must come back. The expected body is always the slice of the file given
  // by from and size, even for a cut reply, where the slice is the part sent before the drop.
  struct Case {
    const char* what;
    const char* range;  // nullptr: none
    size_t dropAfter;
    long status;
    size_t from, size;  // the bytes expected
    CURLcode code;
  };
  // The middle range has 600000 - 65535 + 1 = 534466 bytes, since both ends count. The suffix
  // range -100 starts at 699900. The cut reply still answers 200 for 700000 bytes but ends after
  // 300001, which curl reports as a partial file. SIZE_MAX lies beyond any body here, so those
  // cases are never cut.
  const Case cases[] = {
      {"whole", nullptr, SIZE_MAX, 200, 0, file.size(), CURLE_OK},
      {"middle range", "bytes=65535-600000", SIZE_MAX, 206, 65535, 600000 - 65535 + 1, CURLE_OK},
      {"small range", "bytes=-100", SIZE_MAX, 206, file.size() - 100, 100, CURLE_OK},
      {"cut past the copied size", nullptr, 300001, 200, 0, 300001, CURLE_PARTIAL_FILE},
  };
  for (bool tls : {false, true}) {
    TestHttpServer server(TestHttpServer::Options{.tls = tls});
    for (bool handler : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(tls ? "TLS, " : "plain, ") + (handler ? "handler, " : "reply, ") + c.what);
        Reply reply{.ranges = true, .dropAfter = c.dropAfter};
        if (handler) {
          // The handler owns a share of the file, because it stays routed after this block has
          // ended. Each call copies the small Reply and the pointer, not the 700000 bytes, and
          // leaves body unset so that the bytes come from sharedBody.
          auto shared = std::make_shared<const std::string>(file);
          server.Route("/f", [reply, shared](const LoggedRequest&) {
            Reply r = reply;
            r.sharedBody = shared;
            return r;
          });
        } else {
          reply.body = file;
          server.Route("/f", reply);
        }
        CurlClient client;
        // The CA file lets curl verify the test server's certificate. It is set for the plain
        // server too, where it has no effect, so that one call serves both.
        const FetchResult r = client.Fetch(
            server.url("/f"), c.range ? std::vector<std::string>{std::string("Range: ") + c.range}
                                      : std::vector<std::string>{},
            [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_CAINFO, TestCertificates::Get().caFile.c_str()); });
        EXPECT_EQ(r.code, c.code) << curl_easy_strerror(r.code);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.body == file.substr(c.from, c.size)) << r.body.size() << " bytes";
      }
    }
  }
}

// Sends each Range header to two routes with the same ten-byte body, one that serves ranges and
// one that does not. A range that can be read but lies outside the body gives 416, while one that
// cannot be read is ignored and gives the whole body with 200.
TEST(TestHttpServer, AnswersEachKindOfRange) {
  struct Case {
    const char* range;
    long status;
    const char* body;
    const char* contentRange;  // nullptr: none
  };
  // The body's digits equal their own offsets, so each expected text can be read off its range: -3
  // means the last three bytes, from 10 - 3 = 7 to 9. The 416 replies carry the form with a star,
  // which tells the client the full size without naming a range.
  const Case cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},  // an end past the body is cut to it
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=0-0", 206, "0", "bytes 0-0/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=5-2", 200, "0123456789", nullptr},      // unreadable: the whole body
      {"bytes=0-1,4-5", 200, "0123456789", nullptr},  // lists are not served
      {"pages=1-2", 200, "0123456789", nullptr},
  };
  TestHttpServer server;
  Reply reply;
  reply.body = "0123456789";
  reply.ranges = true;
  server.Route("/r", reply);
  // The same Reply object is changed and routed again, so the expectations for /r hold only if the
  // earlier route is unaffected by this change.
  reply.ranges = false;
  server.Route("/plain", reply);

  CurlClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const FetchResult r = client.Fetch(server.url("/r"), {std::string("Range: ") + c.range});
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // Comparing optionals also checks absence: where the case has nullptr, the header must be
    // missing, not merely empty.
    EXPECT_EQ(r.header("Content-Range"), c.contentRange ? std::optional<std::string>(c.contentRange) : std::nullopt);
    // The length is that of the part sent, not of the whole body: 3 for bytes=2-4, and 0 for the
    // 416 replies.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(std::string_view(c.body).size()));
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");

    const FetchResult whole = client.Fetch(server.url("/plain"), {std::string("Range: ") + c.range});
    EXPECT_EQ(whole.status, 200) << "without ranges the header is ignored";
    EXPECT_EQ(whole.body, "0123456789");
    EXPECT_FALSE(whole.header("Accept-Ranges"));
  }
}

// ---- Timing and failures ----

TEST(TestHttpServer, TrickledBodyArrivesInPiecesOverTime) {
  TestHttpServer server;
  Reply reply;
  // 512 bytes in pieces of 64 make eight pieces with seven pauses of 40 ms between them, so the
  // last piece cannot arrive before 280 ms.
  reply.body = RandomBytes(8 * 64, 2);
  reply.trickleBytes = 64;
  reply.trickleDelay = 40ms;
  server.Route("/slow", reply);

  CurlClient client;
  const auto start = Clock::now();
  const FetchResult r = client.Fetch(server.url("/slow"));
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.body, reply.body);
  // Guards the front and back checks below: with a single piece both would look at the same entry
  // and show nothing about pacing.
  ASSERT_GE(r.pieces.size(), 2u);
  // Seven pauses lie between the first piece and the last. Counted from the
  // request: a client slow to read the first piece sees a shorter gap.
  EXPECT_GE(r.pieces.back().first - start, 7 * 40ms);
  // Room for two pieces, since the client may read late and find the second already waiting with
  // the first.
  EXPECT_LE(r.pieces.front().second, 2 * 64u) << "the first piece came alone";
}

TEST(TestHttpServer, DelayHoldsTheWholeReply) {
  TestHttpServer server;
  Reply reply;
  reply.body = "late";
  reply.delay = 150ms;
  server.Route("/late", reply);
  CurlClient client;
  // Taken before the request, so connecting counts as well. Only a lower bound is checked, which a
  // slow machine cannot break.
  const auto start = Clock::now();
  const FetchResult r = client.Fetch(server.url("/late"));
  EXPECT_GE(Clock::now() - start, 150ms);
  EXPECT_EQ(r.body, "late");
  EXPECT_EQ(server.requests().size(), 1u);
}

// The head promises 100000 bytes and the connection ends after 30000. Curl can tell the loss only
// from that promise, so Content-Length must keep the full size although less is sent.
TEST(TestHttpServer, DroppedConnectionLeavesTheClientAnErrorAndPartialData) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    TestHttpServer server(TestHttpServer::Options{.tls = tls});
    Reply reply;
    reply.body = RandomBytes(100000, 3);
    reply.dropAfter = 30000;
    server.Route("/cut", reply);
    CurlClient client;
    const FetchResult r = client.Fetch(server.url("/cut"), {}, [](CURL* c) {
      curl_easy_setopt(c, CURLOPT_CAINFO, TestCertificates::Get().caFile.c_str());
    });
    // Over TLS too the stream just ends (no close_notify), short of what the head promised.
    EXPECT_EQ(r.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), "100000");
    EXPECT_TRUE(r.body == reply.body.substr(0, 30000)) << r.body.size() << " bytes";
  }
}

// A held reply stops partway, at the same byte however it is paced, and
// sends nothing more before the server ends.
TEST(TestHttpServer, HeldReplyStopsAtItsMarkUntilTheServerEnds) {
  const std::string body = RandomBytes(100000, 5);
  // 30000 is not a multiple of 7000: four pieces reach 28000, so the fifth has to be shortened to
  // 2000 bytes to stop at the mark. Zero sends without pacing.
  for (size_t trickle : {size_t{0}, size_t{7000}}) {
    SCOPED_TRACE(trickle ? "trickled" : "at once");
    // An optional lets the test destroy the server while the client is still connected and can
    // look at what is left in the stream.
    std::optional<TestHttpServer> server(std::in_place);
    server->Route("/held", Reply{.body = body, .holdAfter = 30000, .trickleBytes = trickle});
    RawClient raw(server->port());
    raw.Send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_NE(raw.ReadThrough("\r\n\r\n").find("\r\nContent-Length: 100000\r\n"), std::string::npos);
    EXPECT_TRUE(raw.ReadExactly(30000) == body.substr(0, 30000));
    std::this_thread::sleep_for(100ms);  // time for the rest to arrive, were it sent
    // The server has to go before ReadToEnd, because a held connection stays open and the read
    // would have no end to find. Any byte sent past the mark, before or during the shutdown, would
    // then turn up in the result.
    server.reset();
    EXPECT_EQ(raw.ReadToEnd().size(), 0u);
  }
}

// A reset is what the client sees instead of the end of the stream.
TEST(TestHttpServer, ResetEndsTheConnectionWithAnErrorInsteadOfAClose) {
  // Pairs an orderly close with a reset at the same point of the exchange, so the two differ only
  // in the code curl reports: an empty or short reply for the close, a receive error for the
  // reset.
  struct Case {
    const char* what;
    Reply reply;
    CURLcode code;
    size_t bodyUpTo;  // at most this much of the body arrives
  };
  const std::string body = RandomBytes(100000, 4);
  const Case cases[] = {
      {"closed before any reply", Reply{.raw = ""s}, CURLE_GOT_NOTHING, 0},
      {"reset before any reply", Reply{.raw = ""s, .reset = true}, CURLE_RECV_ERROR, 0},
      {"closed after part of the body", Reply{.body = body, .dropAfter = 30000}, CURLE_PARTIAL_FILE, 30000},
      {"reset after part of the body", Reply{.body = body, .dropAfter = 30000, .reset = true}, CURLE_RECV_ERROR,
       30000},
  };
  for (const Case& c : cases) {
    TestHttpServer server;
    server.Route("/r", c.reply);
    CurlClient client;
    const FetchResult r = client.Fetch(server.url("/r"));
    EXPECT_EQ(r.code, c.code) << c.what << ": " << curl_easy_strerror(r.code);
    // An upper bound and not an exact size, because a reset can make the client's system discard
    // bytes that had arrived but were not yet read. Whatever did arrive must still be a prefix of
    // the body, as the next check shows.
    EXPECT_LE(r.body.size(), c.bodyUpTo) << c.what;
    EXPECT_TRUE(r.body == body.substr(0, r.body.size())) << c.what;
  }
}

// Filler lines between the status line and the reply's own headers.
TEST(TestHttpServer, HeaderFloodPrecedesTheRealHeaders) {
  TestHttpServer server;
  server.Route("/flood", Reply{.body = "ok", .headerFlood = 300000});
  RawClient raw(server.port());
  raw.Send("GET /flood HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string head = raw.ReadThrough("\r\n\r\n");
  // The flood size counts filler only. The status line and the reply's own headers come on top,
  // and the 200 bytes of slack below leave room for them.
  EXPECT_GE(head.size(), 300000u);
  EXPECT_LT(head.size(), 300000u + 200);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that does not scan the long head.
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\nX-Flood-0000000: fff", 0), 0u) << head.substr(0, 80);
  // Filler numbers start at 0, so 0002999 is the 3000th line: 300000 bytes at 100 bytes a line.
  EXPECT_NE(head.find("\r\nX-Flood-0002999: "), std::string::npos);
  EXPECT_NE(head.find("\r\nContent-Length: 2\r\n\r\n"), std::string::npos);
  EXPECT_EQ(raw.ReadExactly(2), "ok");
}

// A slow reader holds the client's upload back: a body larger than the
// socket buffers cannot be sent within a short time, and what is read at
// that pace still arrives whole.
TEST(TestHttpServer, SlowReadingHoldsBackTheClientsUpload) {
  {
    // At one byte an hour not even the request head gets read, so the log must stay empty. The
    // upload of 32 MiB is meant to fill the socket buffers and then block until curl's 300 ms are
    // over. The block around this server ends it before the second one starts, which also cuts the
    // hour's pause short.
    TestHttpServer server(TestHttpServer::Options{.readBytes = 1, .readPause = 1h});
    server.Route("/up", Reply{.body = "ok"});
    CurlClient client;
    const std::string body(32 << 20, 'u');
    // The empty Expect header stops curl from asking for a 100 Continue first. Otherwise it could
    // spend the time waiting for permission instead of pushing the body.
    const FetchResult r = client.Fetch(server.url("/up"), {"Expect:"}, [&body](CURL* c) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 300L);
    });
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(r.code);
    EXPECT_TRUE(server.requests().empty());
  }
  TestHttpServer server(TestHttpServer::Options{.readBytes = 4096, .readPause = 5ms});
  server.Route("/up", Reply{.body = "ok"});
  CurlClient client;
  const std::string body = RandomBytes(64 * 1024, 6);
  const auto start = Clock::now();
  const FetchResult r = client.Fetch(server.url("/up"), {"Expect:"}, [&body](CURL* c) {
    // Curl does not copy POSTFIELDS, so body must outlive the Fetch. The size on the next line is
    // needed because random bytes may contain NUL, where curl would otherwise end the data.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  });
  ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_EQ(r.body, "ok");
  // Sixteen reads of the body, each after a pause; a loaded machine only stretches them.
  EXPECT_GE(Clock::now() - start, 16 * 5ms);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].body == body);
}

// The TLS server can leave a client's hello unanswered: the client's own
// time-out ends the attempt, and the server still stops at once.
TEST(TestHttpServer, StalledTlsHandshakeLeavesTheClientWaiting) {
  auto server = std::make_unique<TestHttpServer>(TestHttpServer::Options{.tls = true, .stallTlsHandshake = true});
  server->Route("/r", Reply{.body = "x"});
  CurlClient client;
  const FetchResult r = client.Fetch(server->url("/r"), {}, [](CURL* c) {
    curl_easy_setopt(c, CURLOPT_CAINFO, TestCertificates::Get().caFile.c_str());
    // Curl's connect time-out covers the TLS handshake as well as the TCP connect, so it fires
    // even though the connection itself was accepted. No HTTP request is sent before the handshake
    // is done, hence the empty log.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 300L);
  });
  EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(r.code);
  EXPECT_TRUE(server->requests().empty());

  // The connection's thread still waits in the handshake the client gave up on.
  const auto start = Clock::now();
  server.reset();
  EXPECT_LT(Clock::now() - start, 1s);
}

// ---- Conditional requests, HEAD, keep-alive ----

TEST(TestHttpServer, NotModifiedWhenIfModifiedSinceMatches) {
  const std::string stamp = "Wed, 21 Oct 2015 07:28:00 GMT";
  TestHttpServer server;
  Reply reply;
  reply.body = "content";
  reply.headers = {{"ETag", "\"v1\""}};
  reply.lastModified = stamp;
  server.Route("/doc", reply);
  CurlClient client;

  const FetchResult first = client.Fetch(server.url("/doc"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Last-Modified"), stamp);
  EXPECT_EQ(first.body, "content");

  // Sends the exact stamp the first reply carried, as a caching client would. The 304 keeps the
  // ETag but has neither body nor Content-Length.
  const FetchResult same = client.Fetch(server.url("/doc"), {"If-Modified-Since: " + stamp});
  EXPECT_EQ(same.code, CURLE_OK);
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(same.header("ETag"), "\"v1\"");
  EXPECT_FALSE(same.header("Content-Length"));

  // One day before the stamp, so the document counts as changed since then and comes back whole.
  const FetchResult older = client.Fetch(server.url("/doc"), {"If-Modified-Since: Tue, 20 Oct 2015 07:28:00 GMT"});
  EXPECT_EQ(older.status, 200);
  EXPECT_EQ(older.body, "content");
  // The 304 carried no body: the connection stayed usable throughout.
  EXPECT_EQ(older.newConnections, 0);
}

TEST(TestHttpServer, HeadGetsTheHeadersOnly) {
  TestHttpServer server;
  Reply reply;
  reply.body = "twelve bytes";
  server.Route("/h", reply);
  CurlClient client;
  // NOBODY makes curl send HEAD. The reply states the length a GET would have, 12, while no body
  // follows.
  const FetchResult head = client.Fetch(server.url("/h"), {}, [](CURL* c) { curl_easy_setopt(c, CURLOPT_NOBODY, 1L); });
  EXPECT_EQ(head.code, CURLE_OK);
  EXPECT_EQ(head.header("Content-Length"), "12");
  EXPECT_EQ(head.body, "");
  // Body bytes left on the wire would corrupt the next reply on this connection.
  const FetchResult get = client.Fetch(server.url("/h"));
  EXPECT_EQ(get.newConnections, 0);
  EXPECT_EQ(get.body, "twelve bytes");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].method, "HEAD");
}

// Counts new connections after each step, so a wrong close or a wrong keep-alive shows in the
// request that follows it. All the requests share one client and therefore depend on their order.
TEST(TestHttpServer, KeepsConnectionsUnlessTheRequestOrReplyEndsThem) {
  TestHttpServer server;
  server.Route("/a", Reply{.body = "a"});
  Reply untilClose;
  untilClose.body = "ends at close";
  // Without a length only the end of the connection marks the end of the body. Curl accepts that
  // as complete, since nothing was promised, and the next request has to connect again.
  untilClose.contentLength = false;
  server.Route("/eof", untilClose);
  CurlClient client;

  EXPECT_EQ(client.Fetch(server.url("/a")).newConnections, 1);
  EXPECT_EQ(client.Fetch(server.url("/a")).newConnections, 0);
  const FetchResult closing = client.Fetch(server.url("/a"), {"Connection: close"});
  EXPECT_EQ(closing.header("Connection"), "close");
  EXPECT_EQ(client.Fetch(server.url("/a")).newConnections, 1);

  const FetchResult eof = client.Fetch(server.url("/eof"));
  EXPECT_EQ(eof.code, CURLE_OK);
  EXPECT_EQ(eof.body, "ends at close");
  EXPECT_FALSE(eof.header("Content-Length"));
  EXPECT_EQ(client.Fetch(server.url("/a")).newConnections, 1);
}

// ---- Routes ----

TEST(TestHttpServer, RoutesByPathWithoutQuery) {
  TestHttpServer server;
  server.Route("/x", Reply{.body = "first"});
  server.Route("/x", Reply{.status = 201, .body = "second"});  // replaces
  // The handler puts parts of the request into its reply, which shows that it gets the full target
  // with the query, although the route was chosen by the path alone.
  server.Route("/echo", [](const LoggedRequest& r) {
    return Reply{.status = 202, .reason = "Taken", .headers = {{"X-Echo", r.target}}, .body = r.method};
  });
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void and would not fit a handler. The exception must not end the server: it becomes a 500 with
  // its text as the body.
  server.Route("/throws", [](const LoggedRequest&) -> Reply { throw std::runtime_error("boom"); });
  CurlClient client;

  FetchResult r = client.Fetch(server.url("/x?q=1"));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "second");
  r = client.Fetch(server.url("/echo?a=b"), {}, [](CURL* c) { curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE"); });
  EXPECT_EQ(r.status, 202);
  EXPECT_NE(r.responseHead.find("HTTP/1.1 202 Taken\r\n"), std::string::npos);
  EXPECT_EQ(r.header("X-Echo"), "/echo?a=b");
  EXPECT_EQ(r.body, "DELETE");
  EXPECT_EQ(client.Fetch(server.url("/nowhere")).status, 404);
  EXPECT_EQ(client.Fetch(server.url("/X")).status, 404);  // paths match exactly
  r = client.Fetch(server.url("/throws"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "boom");
  EXPECT_EQ(server.requests().size(), 5u) << "unrouted requests are logged too";
}

// ---- The request log ----

TEST(TestHttpServer, LogHoldsExactlyWhatCurlSent) {
  TestHttpServer server;
  server.Route("/submit", Reply{.body = "ok"});
  CurlClient client;
  // The odd spacing around the value tests trimming: the outer blanks go and the one inside stays,
  // giving "a b". COPYPOSTFIELDS also turns the request into a POST, with a Content-Length of 14
  // for name=value&x=1.
  const FetchResult r = client.Fetch(server.url("/submit?x=1&y=%20"), {"X-Custom:  a b ", "x-lower: v"}, [](CURL* c) {
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, "name=value&x=1");
  });
  ASSERT_EQ(r.code, CURLE_OK);
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  const LoggedRequest req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/submit?x=1&y=%20");
  EXPECT_EQ(req.path(), "/submit");
  EXPECT_EQ(req.version, "HTTP/1.1");
  EXPECT_EQ(req.body, "name=value&x=1");
  EXPECT_EQ(req.rawHead, r.sentHead);  // byte for byte
  EXPECT_EQ(req.header("x-custom"), "a b");
  EXPECT_EQ(req.header("Content-Length"), "14");
  EXPECT_FALSE(req.header("Range"));
  // Looking a header up by name ignores case, so it cannot show how the name was spelled. The
  // stored pairs are searched directly instead.
  bool sawLower = false;
  for (const auto& [name, value] : req.headers) sawLower = sawLower || (name == "x-lower" && value == "v");
  EXPECT_TRUE(sawLower) << "names are kept as sent";
  EXPECT_EQ(req.headers.front().first, "Host");
}

TEST(TestHttpServer, LogsRawRequestsByteForByte) {
  // Keeps the head apart from the body on the wire because they are checked differently: the head
  // must be logged unchanged, the body only after its framing has been removed.
  struct Case {
    const char* name;
    std::string head;
    std::string bodyOnWire;
    std::string body;  // as logged
    const char* xA = nullptr;
  };
  // 0x1a is 26, written as 1A in the chunk header below, so a parser that read sizes as decimal or
  // rejected capitals would fail. With hello the logged body has 5 + 26 = 31 bytes, and neither
  // the extension nor the trailer becomes part of it.
  const std::string big(0x1a, 'z');
  const Case cases[] = {
      {"chunked with extension and trailer",
       "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
       "5;name=x\r\nhello\r\n1A\r\n" + big + "\r\n0\r\nX-Trailer: t\r\n\r\n", "hello" + big},
      {"content length", "PUT /up?k=v HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n", "abc", "abc"},
      {"bare line feeds", "GET /up HTTP/1.1\nHost: h\nX-A:  spaced  \n\n", "", "", "spaced"},
      {"folded header", "GET /up HTTP/1.1\r\nHost: h\r\nX-A: one\r\n two\r\n\r\n", "", "", "one two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.Route("/up", Reply{.body = "fine"});
    RawClient raw(server.port());
    raw.Send(c.head + c.bodyOnWire);
    const std::string response = raw.ReadResponse();
    EXPECT_EQ(response.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(response.substr(response.size() - 4), "fine");
    ASSERT_EQ(server.requests().size(), 1u);
    const LoggedRequest req = server.requests()[0];
    // The raw head keeps bare line feeds, spacing and folds as they were sent, while the parsed
    // value is cleaned up: the folded line joins to "one two" with a single space.
    EXPECT_EQ(req.rawHead, c.head);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("host"), "h");
    EXPECT_EQ(req.header("X-A"), c.xA ? std::optional<std::string>(c.xA) : std::nullopt);
  }
}

TEST(TestHttpServer, AnswersExpectContinueBeforeTheBody) {
  TestHttpServer server;
  server.Route("/up", Reply{.status = 201});
  RawClient raw(server.port());
  raw.Send("PUT /up HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // The client holds the body back until it has this interim reply. A server that read the body
  // first would leave both sides waiting for each other.
  EXPECT_EQ(raw.ReadThrough("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  raw.Send("hello");
  EXPECT_EQ(raw.ReadResponse().substr(0, 12), "HTTP/1.1 201");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "hello");
}

TEST(TestHttpServer, CurlChunkedUploadArrivesWhole) {
  TestHttpServer server;
  server.Route("/up", Reply{.body = "stored"});
  const std::string data = RandomBytes(200000, 4);
  // Read position for the callback below. Curl holds only a pointer to it, so it must stay alive
  // until Fetch returns.
  struct Source {
    const std::string* data;
    size_t at = 0;
  } source{&data};
  CurlClient client;
  const FetchResult r = client.Fetch(server.url("/up"), {"Transfer-Encoding: chunked"}, [&](CURL* c) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_READDATA, &source);
    // The plus sign turns the lambda into a plain function pointer. It is needed because
    // curl_easy_setopt takes variadic arguments, which would not convert a lambda by themselves.
    curl_easy_setopt(c, CURLOPT_READFUNCTION, +[](char* out, size_t, size_t n, void* user) -> size_t {
      auto* s = static_cast<Source*>(user);
      // At most 7777 bytes a call, so the 200000 bytes take at least 26 calls and the chunks do
      // not line up with round buffer sizes. Once everything is taken this gives 0, which tells
      // curl that the upload is complete.
      const size_t take = std::min({n, size_t(7777), s->data->size() - s->at});
      s->data->copy(out, take, s->at);
      s->at += take;
      return take;
    });
    // Without our 100 the client would stall here for the full wait.
    curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS, 15000L);
  });
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.body, "stored");
  EXPECT_NE(r.responseHead.find("HTTP/1.1 100 Continue"), std::string::npos);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].body == data);
}

TEST(TestHttpServer, ServesPipelinedRequestsInOrder) {
  TestHttpServer server;
  server.Route("/1", Reply{.body = "one"});
  server.Route("/2", Reply{.body = "two"});
  RawClient raw(server.port());
  // Both requests go out in one send, so the server may read the second along with the first and
  // has to keep those bytes until the first is answered.
  raw.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string first = raw.ReadResponse(), second = raw.ReadResponse();
  EXPECT_EQ(first.substr(first.size() - 3), "one");
  EXPECT_EQ(second.substr(second.size() - 3), "two");
}

TEST(TestHttpServer, WaitForRequestsSeesRequestsBeforeTheirReplies) {
  TestHttpServer server;
  // The delay is far longer than the 5 s wait below, so that wait can succeed only if the request
  // is logged before its reply goes out.
  server.Route("/held", Reply{.delay = 60s});
  EXPECT_FALSE(server.waitForRequests(1, 20ms));
  RawClient raw(server.port());
  raw.Send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(server.waitForRequests(1, 5s));
  server.clearLog();
  EXPECT_TRUE(server.requests().empty());
}

// ---- Lies and garbage ----

TEST(TestHttpServer, RawRepliesGoOutVerbatimThenTheConnectionCloses) {
  // The second reply needs the s suffix: it has a NUL inside, and a conversion from a plain
  // literal would stop there and lose the tail.
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort",
      "\x01\x02 not http at all\r\n\r\n\0tail"s,
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const std::string& bytes : replies) {
    TestHttpServer server;
    server.Route("/lie", Reply{.raw = bytes});
    RawClient raw(server.port());
    raw.Send("GET /lie HTTP/1.1\r\nHost: h\r\n\r\n");
    // ReadToEnd returns at the end of the stream, so this checks the closing as well as the bytes.
    // Anything the server added, such as a header of its own, would break the equality.
    EXPECT_EQ(raw.ReadToEnd(), bytes);
  }
  TestHttpServer server;
  server.Route("/lie", Reply{.raw = replies[0]});
  CurlClient client;
  // Curl sees the first reply as cut short: 50 bytes promised and 5 delivered. The five are still
  // handed over.
  const FetchResult r = client.Fetch(server.url("/lie"));
  EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(r.body, "short");
}

TEST(TestHttpServer, ALyingContentLengthHeaderIsSentAsGiven) {
  TestHttpServer server;
  server.Route("/lie", Reply{.headers = {{"Content-Length", "10"}}, .body = "abc"});
  RawClient raw(server.port());
  raw.Send("GET /lie HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string all = raw.ReadToEnd();  // the server hangs up: the length cannot frame a next reply
  EXPECT_NE(all.find("\r\nContent-Length: 10\r\n"), std::string::npos);
  // The given header must replace the computed one. Two lengths that disagree would be a different
  // malformed reply from the one asked for.
  EXPECT_EQ(all.find("Content-Length: 3"), std::string::npos);
  EXPECT_EQ(all.substr(all.size() - 7), "\r\n\r\nabc");
}

// ---- Stopping ----

// Whatever a connection is doing, the destructor ends it at once.
TEST(TestHttpServer, StopsPromptlyWhateverTheConnectionsAreDoing) {
  // Each case brings a connection into one particular state through engage, then the loop destroys
  // the server and times it. The client, the raw connection and the thread belong to the loop and
  // are passed by reference, so they outlive both engage and the server.
  struct Case {
    const char* name;
    bool tls;
    Reply reply;
    // Runs against the server; returns once the server is busy with the connection.
    std::function<void(TestHttpServer&, std::unique_ptr<RawClient>&, CurlClient&, std::thread&)> engage;
  };
  // For replies that would not finish in time: Fetch blocks, so it runs on its own thread. The URL
  // is copied into the thread because the local string is gone once this returns. Waiting for the
  // log entry makes sure the server has the request before it is destroyed.
  const auto inBackground = [](TestHttpServer& s, std::unique_ptr<RawClient>&, CurlClient& client, std::thread& t) {
    const std::string url = s.url("/r");
    t = std::thread([&client, url] {
      const FetchResult r = client.Fetch(url, {}, [](CURL* c) {
        curl_easy_setopt(c, CURLOPT_CAINFO, TestCertificates::Get().caFile.c_str());
      });
      EXPECT_NE(r.code, CURLE_OK);
    });
    ASSERT_TRUE(s.waitForRequests(1, 10s));
  };
  const auto idleAfterOne = [](TestHttpServer& s, std::unique_ptr<RawClient>&, CurlClient& client, std::thread&) {
    const FetchResult r = client.Fetch(s.url("/r"), {}, [](CURL* c) {
      curl_easy_setopt(c, CURLOPT_CAINFO, TestCertificates::Get().caFile.c_str());
    });
    ASSERT_EQ(r.code, CURLE_OK);
  };
  // The complete first exchange proves the connection is being served. The second head then breaks
  // off inside a header name, which leaves the server waiting for the rest.
  const auto halfHeadAfterOne = [](TestHttpServer& s, std::unique_ptr<RawClient>& raw, CurlClient&, std::thread&) {
    raw = std::make_unique<RawClient>(s.port());
    raw->Send("GET /r HTTP/1.1\r\nHost: h\r\n\r\n");
    raw->ReadResponse();
    raw->Send("GET /r HTTP/1.1\r\nHo");
  };
  const auto notReading = [](TestHttpServer& s, std::unique_ptr<RawClient>& raw, CurlClient&, std::thread&) {
    raw = std::make_unique<RawClient>(s.port());
    raw->Send("GET /r HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(s.waitForRequests(1, 10s));
  };
  Reply small{.body = "x"};
  // One byte every 10 s would take nearly three hours for 1000 bytes, so the transfer can end
  // early only because the server is destroyed.
  Reply trickle{.body = std::string(1000, 't'), .trickleBytes = 1, .trickleDelay = 10s};
  Reply delayed{.body = "x", .delay = 60s};
  Reply huge{.body = std::string(32 << 20, 'h')};  // far more than the socket buffers hold
  const Case cases[] = {
      {"idle keep-alive", false, small, idleAfterOne},
      {"idle TLS keep-alive", true, small, idleAfterOne},
      {"half a request head", false, small, halfHeadAfterOne},
      {"trickling", false, trickle, inBackground},
      {"trickling over TLS", true, trickle, inBackground},
      {"delaying", false, delayed, inBackground},
      {"writing to a client that does not read", false, huge, notReading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurlClient client;
    std::unique_ptr<RawClient> raw;
    std::thread background;
    auto server = std::make_unique<TestHttpServer>(TestHttpServer::Options{.tls = c.tls});
    server->Route("/r", c.reply);
    c.engage(*server, raw, client, background);
    const auto start = Clock::now();
    server.reset();
    // Well below the waits it cuts short (10 s and more), and generous for a
    // loaded machine under ThreadSanitizer, where a second was seen to be tight.
    EXPECT_LT(Clock::now() - start, 5s);
    // Joined only after the server is gone, since that is what ends the Fetch. A std::thread
    // destroyed while still joinable would terminate the program. A failed assertion in engage
    // returns from engage alone, so this line is still reached.
    if (background.joinable()) background.join();
  }
}

TEST(TestHttpServer, RefusesAPortThatIsTaken) {
  TestHttpServer first;
  EXPECT_THROW(TestHttpServer(TestHttpServer::Options{.port = first.port()}), std::runtime_error);
  EXPECT_NE(first.port(), 0);
  EXPECT_EQ(first.url("/p"), "http://127.0.0.1:" + std::to_string(first.port()) + "/p");
  TestHttpServer tls(TestHttpServer::Options{.tls = true});
  EXPECT_EQ(tls.url("/p"), "https://localhost:" + std::to_string(tls.port()) + "/p");
}

}  // namespace
}  // namespace zx::testing
