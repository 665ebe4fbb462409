// The download manager against a loopback server: the ranges it asks for and
// the codes it reports, digest checks, conditional downloads, servers that
// answer the wrong bytes, retries and takeover, stops and resumes, and every
// exported download function's results.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include "httpclient/Md5.h"
#include "tests/DownloadSupport.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/TlsSettings.h"

namespace webmule::testing {
namespace {

namespace fs = std::filesystem;
using zx::testing::LoggedRequest;
using zx::testing::ReadBytes;
using zx::testing::Reply;
using zx::testing::TestHttpServer;
using zx::testing::WriteBytes;

// The 64-bit signed type keeps products such as 3 * kMiB comparable with the int64_t byte
// positions used below without a cast.
constexpr int64_t kMiB = 1 << 20;

// prefix, n, suffix: the names of one case's files and paths.
std::string Numbered(std::string_view prefix, int n, std::string_view suffix) {
  // With "/w", 3 and ".bin" this gives "/w3.bin". A path and a target of its own for each case
  // keeps one case's route and file from standing in for another's.
  std::string name(prefix);
  name += std::to_string(n);
  name += suffix;
  return name;
}

// The list file as another process would read it.
std::shared_ptr<CHttpDURequest> StoredEntry(int32_t requestId, const wchar_t* appName = L"Test") {
  // A fresh list object is loaded from disk on each call, so the answer shows what was written to
  // the file and not what the manager holds in memory. An id that the file does not hold gives an
  // empty pointer, which the tests use to show that an entry is gone.
  CHttpDURequestList list;
  list.SetPath(RequestListPath(appName, nullptr));
  list.Load();
  return list.Find(requestId);
}

// Returns a copy, made while the file's lock is held, since workers move the positions and states
// of the pieces as they run. An unknown id gives an empty vector, so a caller that indexes the
// result checks its size first, unless it knows that the download exists.
std::vector<CHttpDUPiece> PiecesOf(CHttpDUManager& m, int32_t requestId) {
  auto request = m.list().Find(requestId);
  if (!request) return {};
  std::lock_guard lock(request->file->lock);
  return request->file->pieces;
}

// What a scripted server route shares with its test: held by the route too,
// so that a reply still being made never outlives it.
struct Shared {
  // Stays 0 until the start function has returned its id to the test. A route can be asked for a
  // range before that, so code that looks the id up has to keep polling and not take the first
  // answer as final.
  std::atomic<int32_t> id{0};
  std::atomic<int> attempts{0};
};

// ---- A whole download ----

TEST_F(DownloadTest, ThreeMebibytesComeInFiveRangesWithTheReportsInOrder) {
  // 3 MiB is 3145728 bytes. A fifth of that is 629145 with 3 left over, so the first four ranges
  // hold 629145 bytes each and the last, from 2516580 to 3145727, holds 629148.
  const std::string body = Pattern(3 * kMiB);
  server.Route("/pkg/setup.exe", Reply{.body = body, .ranges = true});
  const fs::path target = root() / "dl" / "new" / "setup.exe";  // its folder does not exist yet

  // What the list file says while the ranges come in: it is rewritten only
  // when the progress reaches a multiple of 33 (1 MiB of the 3), so it holds
  // no more than four values (0 and about 33, 66 and 99).
  struct Seen {
    // Reports come from worker threads while the test's own thread reads the set after the wait,
    // so both sides take this mutex.
    std::mutex mutex;
    std::set<int32_t> progress;
  };
  auto seen = std::make_shared<Seen>();  // the callback may outlive a failed test's body
  // At each progress report the list file is loaded again from disk and the progress stored there
  // is collected. The set drops duplicates, so its size counts how many different values the file
  // went through and not how often it was read.
  log.answer = [seen](int32_t code, int32_t) {
    if (code == eHttpDUProgress) {
      CHttpDURequestList stored;
      stored.SetPath(RequestListPath(L"Test", nullptr));
      stored.Load();
      std::lock_guard lock(seen->mutex);
      for (const auto& r : stored.Snapshot()) seen->progress.insert(r->file->progress);
    }
    return 1;
  };

  const int32_t id = Start(L"/pkg/setup.exe", target);
  ASSERT_GT(id, 0);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  // The end code is reported from inside a worker, so the wait for it can return while that worker
  // is still running. Settled waits until the task has no workers left before the test looks at
  // the results.
  ASSERT_TRUE(Settled(id));
  {
    std::lock_guard lock(seen->mutex);
    ASSERT_FALSE(seen->progress.empty());
    EXPECT_LE(seen->progress.size(), 4u) << ::testing::PrintToString(seen->progress);
    EXPECT_GT(*seen->progress.rbegin(), 0) << "progress was saved on the way";
  }

  EXPECT_EQ(ReadBytes(target), body);
  auto requests = server.requests();
  // Six requests are the size query and one request for each of the five ranges, so a retry or a
  // range asked for twice would show up here.
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_FALSE(requests[0].header("Range")) << "the size query comes first, without a range";
  auto ranges = RangesAsked(server, "/pkg/setup.exe");
  // The pieces are fetched side by side and their requests can arrive in any order. Sorting by
  // first byte makes the comparison independent of it.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<AskedRange>{
                        {0, 629144}, {629145, 1258289}, {1258290, 1887434}, {1887435, 2516579}, {2516580, 3145727}}));

  // Before any progress come one report of 1 and seven of 2, whose value climbs from 0 to 5 and
  // gives 5 twice. Progress then goes on from 6, and each percent up to 99 is reported once and in
  // order although five workers deliver the bytes. The value 100 comes with the final code 4.
  std::vector<Stage> expected{{1, 0}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 5}};
  for (int32_t v = 6; v <= 99; ++v) expected.emplace_back(3, v);
  expected.emplace_back(4, 100);
  EXPECT_EQ(log.Events(), expected);

  // The finished download is written to the list file and its task is gone.
  EXPECT_TRUE(Eventually([&] { return !Manager().tasks().FindByRequest(id); }));
  auto stored = StoredEntry(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->file->status, eHttpDUStatusFinished);
  EXPECT_EQ(stored->file->progress, 100);
  EXPECT_EQ(stored->file->downloaded, 3 * kMiB);
  EXPECT_EQ(stored->file->unfinished, 0);
}

TEST_F(DownloadTest, ANullTargetGetsATemporaryFileInInstallTemp) {
  const std::string body = Pattern(300000);
  server.Route("/t.bin", Reply{.body = body, .ranges = true});
  const int32_t id = HttpDownloadFileStart(manager, L"127.0.0.1", L"/t.bin", 0, nullptr, L"Test", &DownloadLog::Proc,
                                           &log, 0, nullptr, nullptr);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  wchar_t path[kHttpDUPathChars] = {};
  // Each output of the query may be null when the caller does not want it. Here the path alone is
  // asked for, as the test did not choose it and needs it to find the file.
  ASSERT_EQ(HttpDownloadFileQuery(manager, id, nullptr, nullptr, nullptr, path, nullptr, nullptr, nullptr), 0);
  fs::path file = zx::ToPath(path);
  EXPECT_EQ(file.parent_path(), root() / "AllUsers" / "Zentrix" / "InstallTemp");
  EXPECT_EQ(file.filename().string().rfind("swg", 0), 0u);
  EXPECT_EQ(ReadBytes(file), body);
}

TEST_F(DownloadTest, AnEmptyFileFinishesAtOnce) {
  server.Route("/empty", Reply{.body = "", .ranges = true});
  // With a length of 0 there is no range to ask for: the size query is the one request, and the
  // finish is reported with the value 0, not with 100 as for a file that has bytes.
  Start(L"/empty", File("empty.bin"));
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  EXPECT_EQ(log.Events(), (std::vector<Stage>{{1, 0}, {2, 0}, {4, 0}}));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadTest, SecureDownloadsVerifyTheServer) {
  TestHttpServer tls(TestHttpServer::Options{.tls = true, .port = 443});
  const std::string body = Pattern(500000);
  tls.Route("/s.bin", Reply{.body = body, .ranges = true});
  // The server's certificate is signed by the tests' own authority, so that authority has to be
  // added to the settings before the download starts.
  zx::SetTlsSettings({.extraCaFile = zx::testing::TestCertificates::Get().caFile});
  const fs::path target = File("s.bin");
  HttpDownloadFileStart(manager, L"localhost", L"/s.bin", 1, zx::FromPath(target).c_str(), L"Test", &DownloadLog::Proc,
                        &log, 0, nullptr, nullptr);
  EXPECT_EQ(log.WaitForEnd(), eHttpDUFinished);
  EXPECT_EQ(ReadBytes(target), body);

  // Without the test CA the server is not trusted: the size query fails.
  zx::ClearTlsSettingsOverride();
  // Clearing the log matters because WaitForEnd looks through all the recorded events. The first
  // download's code 4 would otherwise end the second wait at once.
  log.Clear();
  HttpDownloadFileStart(manager, L"localhost", L"/s.bin", 1, zx::FromPath(File("s2.bin")).c_str(), L"Test",
                        &DownloadLog::Proc, &log, 0, nullptr, nullptr);
  EXPECT_EQ(log.WaitForEnd(), eHttpDUFailed);
  // The TLS server is a local of this test and goes before the fixture's TearDown runs, so the
  // tasks that talk to it are stopped here.
  StopAllContactTask(0);
}

// Where the settings allow relaxed TLS, the downloads retry past an unknown
// authority by default; a caller that passes no flags (the update packages)
// never does, neither started nor resumed. The flags are the caller's at each
// call, not the list's.
TEST_F(DownloadTest, TheCallersFlagsDecideWhetherAnUnknownAuthorityIsRetried) {
  TestHttpServer tls(TestHttpServer::Options{.tls = true, .port = 443});
  const std::string body = Pattern(300000);
  tls.Route("/s.bin", Reply{.body = body, .ranges = true});
  // No extra authority is given this time, so the certificate stays unknown and a download can
  // succeed through the relaxed retry alone.
  zx::SetTlsSettings({.extraCaFile = {}, .allowRelaxedTls = true});
  const fs::path relaxed = File("relaxed.bin");
  HttpDownloadFileStart(manager, L"localhost", L"/s.bin", 1, zx::FromPath(relaxed).c_str(), L"Test",
                        &DownloadLog::Proc, &log, 0, nullptr, nullptr);
  EXPECT_EQ(log.WaitForEnd(), eHttpDUFinished);
  EXPECT_EQ(ReadBytes(relaxed), body);

  // The server's log is emptied after the relaxed download so that the check further down counts
  // what the strict start and the strict resume sent, and nothing earlier.
  tls.clearLog();
  log.Clear();
  const fs::path strict = File("strict.bin");
  // The Ex form takes the flags as its last argument, and 0 leaves out the retry. The plain form
  // used above passes no flags and did retry, under the same settings and against the same server.
  const int32_t id = HttpDownloadFileStartEx(manager, L"localhost", L"/s.bin", 1, zx::FromPath(strict).c_str(),
                                             L"Test", &DownloadLog::Proc, &log, 0, nullptr, nullptr, 0);
  ASSERT_GT(id, 0);
  EXPECT_EQ(log.WaitForEnd(), eHttpDUFailed);
  ASSERT_TRUE(Settled(id));
  log.Clear();
  ASSERT_EQ(HttpDownloadFileResumeEx(manager, id, &DownloadLog::Proc, &log, nullptr, 0), eHttpDUOk);
  EXPECT_EQ(log.WaitForEnd(), eHttpDUFailed);
  ASSERT_TRUE(Settled(id));
  // The strict attempts end in the handshake, before any HTTP request is sent, so the server has
  // none to log. A request here would mean that data went over a connection whose certificate had
  // not been accepted.
  EXPECT_TRUE(tls.requests().empty());

  log.Clear();
  // The same stored download now succeeds because this call brings the retry flag. Its earlier
  // start and resume with 0 left nothing behind that would forbid it.
  ASSERT_EQ(HttpDownloadFileResumeEx(manager, id, &DownloadLog::Proc, &log, nullptr, kHttpFlagRetryCertificate),
            eHttpDUOk);
  EXPECT_EQ(log.WaitForEnd(), eHttpDUFinished);
  EXPECT_EQ(ReadBytes(strict), body);
  zx::ClearTlsSettingsOverride();
  StopAllContactTask(0);
}

// ---- Digest check ----

struct DigestCase {
  // One row of the table: what the server offers as the digest, and the last report, the stored
  // status and the number of requests that have to follow from it.
  const char* name;
  std::optional<std::string> digestFile;  // none: 404
  Stage last;                             // the last report
  int32_t status;
  // Counts the digest request too. Five are the digest, the size query and three ranges of the
  // 700000 bytes; one means that the download ended at the digest, before the file itself was
  // asked for.
  size_t requests;
};

// The cases differ in the digest file alone. A digest that is missing or too short ends the
// download before the file is requested, while one that is well formed but wrong shows only after
// the whole file has been fetched, with progress already at 100.
TEST_F(DownloadTest, TheFileIsCheckedAgainstTheDigestServedBesideIt) {
  const std::string body = Pattern(700000);
  const std::string digest = zx::Md5HexOf(body);
  const DigestCase cases[] = {
      {"right", digest, {4, 100}, eHttpDUStatusFinished, 5},
      {"upper case", zx::WideToUtf8(zx::ToUpper(zx::Utf8ToWide(digest))), {4, 100}, eHttpDUStatusFinished, 5},
      {"wrong", std::string(32, '0'), {104, 100}, eHttpDUStatusDigestDiffers, 5},
      {"missing", std::nullopt, {103, 0}, eHttpDUStatusNoDigest, 1},
      {"31 bytes", digest.substr(0, 31), {103, 0}, eHttpDUStatusStopped, 1},
  };
  // What the callback is told of the checked digest at each report ("-" when
  // nothing); shared with the callback, which may still be returning when a
  // wait for its report ends.
  struct Handed {
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> reports;
    // Hands over what was collected and leaves the vector empty, under one lock, so a report that
    // arrives at the same time lands either in this batch or in the next and is not lost.
    std::vector<std::pair<int32_t, std::string>> Take() {
      std::lock_guard lock(mutex);
      return std::exchange(reports, {});
    }
  };
  auto handed = std::make_shared<Handed>();
  log.answer = [handed](int32_t code, int32_t) {
    // The buffer holds 32 hex digits and the terminator. It is filled with a marker first, so the
    // check below can tell a buffer that was left alone from one that was written although the
    // function answered 0.
    wchar_t checked[33] = L"untouched";
    const std::string text = HttpDownloadCheckedDigest(checked) ? zx::WideToUtf8(checked) : "-";
    EXPECT_EQ(std::wstring(checked) == L"untouched", text == "-") << "filled only when it answers 1";
    std::lock_guard lock(handed->mutex);
    handed->reports.emplace_back(code, text);
    return 1;
  };
  int n = 0;
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a folder of its own because the digest file's name comes from the download's
    // name: setup.exe is checked against setup.MD5.txt beside it. In a shared folder the "missing"
    // case would find the digest of the case before.
    const std::string folder = Numbered("/c", ++n, "/");
    server.clearLog();
    log.Clear();
    // Throws away the reports of the previous case, so the vector taken at the end of this round
    // belongs to this download alone.
    handed->Take();
    server.Route(folder + "setup.exe", Reply{.body = body, .ranges = true});
    if (c.digestFile) server.Route(folder + "setup.MD5.txt", Reply{.body = *c.digestFile});
    const fs::path target = File(Numbered("digest", n, ".exe"));
    const int32_t id = Start(zx::Utf8ToWide(folder + "setup.exe"), target, 1);
    ASSERT_GT(id, 0);
    // Ends on the codes the table expects and not on 101. A download that failed for another
    // reason runs into the timeout and fails the assertion, where WaitForEnd would have returned.
    ASSERT_TRUE(log.WaitFor([](const auto& e) {
      return !e.empty() && (e.back().first == 4 || e.back().first == 103 || e.back().first == 104);
    }));
    ASSERT_TRUE(Settled(id));
    EXPECT_EQ(log.Events().back(), c.last);
    EXPECT_EQ(Status(id), c.status);
    EXPECT_EQ(server.requests().size(), c.requests);
    // The digest is fetched first, ahead of the size query. That order is what lets a bad digest
    // end the download with a single request.
    EXPECT_EQ(server.requests().at(0).path(), folder + "setup.MD5.txt");
    const auto reports = handed->Take();
    ASSERT_FALSE(reports.empty());
    // The digest is handed on with code 4 alone. With 104 the file was fetched and compared too,
    // but the callback is given nothing, so it cannot take a digest that did not match for a
    // checked one. In the upper case row the text handed on is still in Md5HexOf's form and not as
    // served.
    EXPECT_EQ(reports.back(), std::make_pair(c.last.first, c.last.first == 4 ? digest : std::string("-")));
    for (const auto& [code, text] : reports) EXPECT_EQ(text, code == 4 ? digest : "-") << "at report " << code;
  }
  wchar_t outside[33];
  EXPECT_EQ(HttpDownloadCheckedDigest(outside), 0) << "outside a report";

  // Without a check there is no checked digest to hand on.
  log.Clear();
  // The route has no digest file beside it, which does no harm here because a check value of 0
  // asks for none. The download finishes, and even its code 4 comes without a digest.
  server.Route("/unchecked.bin", Reply{.body = body, .ranges = true});
  const int32_t unchecked = Start(L"/unchecked.bin", File("unchecked.bin"), 0);
  ASSERT_GT(unchecked, 0);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(unchecked));
  const auto reports = handed->Take();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, 4);
  for (const auto& [code, text] : reports) EXPECT_EQ(text, "-") << "at report " << code;
  log.answer = nullptr;
}

// ---- Conditional download ----

TEST_F(DownloadTest, NotModifiedFinishesWithoutTouchingTheFile) {
  const std::string stamp = "Tue, 03 Mar 2026 10:00:00 GMT";
  server.Route("/m.bin", Reply{.body = Pattern(500000), .ranges = true, .lastModified = stamp});
  const fs::path target = File("m.bin");
  // The target exists beforehand with other content, so a download that truncated, reserved or
  // replaced it would be noticed.
  WriteBytes(target, "what was there");
  const std::wstring since = zx::Utf8ToWide(stamp);
  // The date passed is exactly the route's Last-Modified, so the server answers 304. The value 100
  // with code 4 then means that the caller's copy is current, not that bytes were fetched.
  const int32_t id = Start(L"/m.bin", target, 0, since.c_str());
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(id));

  EXPECT_EQ(log.Events(), (std::vector<Stage>{{1, 0}, {2, 0}, {4, 100}}));
  EXPECT_EQ(Status(id), eHttpDUStatusFinished);
  EXPECT_EQ(ReadBytes(target), "what was there");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("If-Modified-Since"), stamp);

  // The reply's headers stay readable while the task exists.
  EXPECT_STREQ(HttpRespQueryByReqID(id, L"StatusCode"), L"304");
  EXPECT_STREQ(HttpRespQueryByReqID(id, L"last-modified"), since.c_str());
  auto task = Manager().tasks().FindByRequest(id);
  ASSERT_TRUE(task);
  EXPECT_STREQ(HttpRespQueryByTaskID(task->id, L"StatusCode"), L"304");
  EXPECT_EQ(HttpRespQueryByTaskID(task->id, nullptr), nullptr);
  // An id with no task gives null, as does the null name above, so callers have to check the
  // result before they read the string.
  EXPECT_EQ(HttpRespQueryByTaskID(task->id + 100, L"StatusCode"), nullptr);
}

// ---- Servers that answer the wrong bytes ----

// Answers a range request wrongly the first `bad` times for each piece (known
// by its last byte), then right.
struct RangeScript {
  // Both `body` and `wrong` are set before the script is routed and not changed afterwards, so
  // replies read them without the mutex. The counts in `attempts` change with each range request
  // and need it.
  std::string body;
  int bad = 1;
  std::function<Reply(const std::string& body, int64_t first, int64_t last)> wrong;
  std::mutex mutex;
  // Keyed by the last byte because a retry may start further on, after the bytes already received,
  // while the end of a piece stays the same.
  std::map<int64_t, int> attempts;

  Reply operator()(const LoggedRequest& r) {
    // The size query carries no range and is answered correctly. Were it answered wrongly, the
    // download would not get as far as the ranges under test.
    auto range = RangeOf(r);
    if (!range) return Reply{.body = body, .ranges = true};
    int attempt;
    {
      std::lock_guard lock(mutex);
      // Takes the old count and then adds one. With `bad` at 1 the first request for a piece reads
      // 0 and gets the wrong reply, and the second reads 1 and gets the right one.
      attempt = attempts[range->last]++;
    }
    if (attempt < bad) return wrong(body, range->first, range->last);
    return Reply{.body = body, .ranges = true};
  }
};

// Builds a 206 whose header and body agree with each other, whatever range was asked for. Both
// ends are inclusive, so 0 to 209714 gives 209715 bytes and the header "bytes 0-209714/1048576".
// `first` and `last` must lie inside the body.
Reply Partial(const std::string& body, int64_t first, int64_t last, int64_t total) {
  return Reply{.status = 206,
               .headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                 std::to_string(total)}},
               .body = body.substr(size_t(first), size_t(last - first + 1))};
}

struct WrongReply {
  const char* name;
  std::function<Reply(const std::string&, int64_t, int64_t)> reply;
};

TEST_F(DownloadTest, RangeRepliesThatDoNotFitAreNeverWrittenAndAreFetchedAgain) {
  const std::string body = Pattern(kMiB);
  const int64_t total = int64_t(body.size());
  // The replies are wrong in one respect each: the start, the end, the total size, the status, or
  // the length delivered. The 200 carries X bytes of the right total length, so any of it that was
  // written would show in the final comparison. The cut one is a proper 206 that stops after
  // 100000 bytes, and what it brought may be kept.
  const WrongReply wrongs[] = {
      {"206 starting elsewhere",
       [&](const std::string& b, int64_t f, int64_t l) { return Partial(b, f + 1, l, total); }},
      {"206 ending early", [&](const std::string& b, int64_t f, int64_t l) { return Partial(b, f, l - 1000, total); }},
      {"206 of another file", [&](const std::string& b, int64_t f, int64_t l) { return Partial(b, f, l, total + 1); }},
      {"200 for a range",
       [](const std::string& b, int64_t, int64_t) { return Reply{.body = std::string(b.size(), 'X')}; }},
      {"connection cut half-way",
       [](const std::string& b, int64_t, int64_t) { return Reply{.body = b, .ranges = true, .dropAfter = 100000}; }},
  };
  int n = 0;
  for (const WrongReply& w : wrongs) {
    SCOPED_TRACE(w.name);
    auto script = std::make_shared<RangeScript>();
    script->body = body;
    script->wrong = w.reply;
    const std::string path = Numbered("/w", ++n, ".bin");
    server.Route(path, [script](const LoggedRequest& r) { return (*script)(r); });
    server.clearLog();
    log.Clear();
    const fs::path target = File(Numbered("w", n, ".bin"));
    const int32_t id = Start(zx::Utf8ToWide(path), target);
    ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
    ASSERT_TRUE(Settled(id));
    EXPECT_EQ(ReadBytes(target), body);

    // Each piece was asked for twice; the second time never before the
    // piece's start nor past what the first reply delivered.
    std::map<int64_t, std::vector<AskedRange>> byEnd;
    for (const AskedRange& r : RangesAsked(server, path)) byEnd[r.last].push_back(r);
    ASSERT_EQ(byEnd.size(), 5u);
    for (const auto& [last, asked] : byEnd) {
      ASSERT_EQ(asked.size(), 2u) << last;
      EXPECT_GE(asked[1].first, asked[0].first);
      // The cut connection is the case that needs the room: for the second piece, which starts at
      // 209715, the retry may start anywhere up to 309715. A later start would leave a gap that no
      // reply had filled.
      EXPECT_LE(asked[1].first, asked[0].first + 100000);
    }
  }
}

TEST_F(DownloadTest, AServerThatIgnoresRangesFailsTheDownloadWithoutWritingIt) {
  const std::string body = Pattern(kMiB);
  // Without `ranges` the server answers each request with 200 and the whole body, which is not the
  // piece that was asked for.
  server.Route("/norange.bin", Reply{.body = body});
  const fs::path target = File("norange.bin");
  const int32_t id = Start(L"/norange.bin", target);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFailed);
  ASSERT_TRUE(Settled(id));
  EXPECT_EQ(Status(id), eHttpDUStatusFailed);
  EXPECT_EQ(RangesAsked(server, "/norange.bin").size(), 5u * 6u) << "six attempts per piece";
  // The target already has its full size when the ranges start, so its length says nothing about
  // success. That it still reads as zeros throughout is what shows that the replies were refused.
  std::string written = ReadBytes(target);
  EXPECT_EQ(written.size(), body.size());
  EXPECT_EQ(written.find_first_not_of('\0'), std::string::npos) << "nothing of the whole-file replies was written";
  auto codes = log.Codes();
  // All five pieces use up their attempts, yet the caller is told of the failure once.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 101), 1);

  // A file of one piece is the whole file: a plain 200 is its bytes.
  const std::string small = Pattern(100000);
  server.Route("/small.bin", Reply{.body = small});
  log.Clear();
  Start(L"/small.bin", File("small.bin"));
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  EXPECT_EQ(ReadBytes(File("small.bin")), small);
}

// ---- Retries and takeover ----

TEST_F(DownloadTest, APieceThatKeepsFailingFailsTheDownloadOnceTheOthersAreDone) {
  const std::string body = Pattern(kMiB);
  // The pieces of 1 MiB are 209715 bytes long, the last one a byte longer, so the third starts at
  // 2 * 209715 = 419430.
  const int64_t third = 419430;  // the third piece's first byte
  auto shared = std::make_shared<Shared>();
  server.Route("/fail.bin", [shared, body, third](const LoggedRequest& r) {
    auto range = RangeOf(r);
    if (!range || range->first != third) return Reply{.body = body, .ranges = true};
    // The others finish first, so that no worker is left to take over.
    Eventually([&] {
      auto pieces = PiecesOf(CHttpDUManager::Get(), shared->id);
      return std::count_if(pieces.begin(), pieces.end(), [](auto& p) { return p.status == ePieceFinished; }) == 4;
    });
    return Reply{.status = 500, .body = "no"};
  });
  std::wstring target = zx::FromPath(File("fail.bin"));
  const int32_t id = shared->id = HttpDownloadFileStart(manager, L"127.0.0.1", L"/fail.bin", 0, target.c_str(), L"Test",
                                                        &DownloadLog::Proc, &log, 0, nullptr, nullptr);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFailed);
  ASSERT_TRUE(Settled(id));
  EXPECT_EQ(Status(id), eHttpDUStatusFailed);
  auto asked = RangesAsked(server, "/fail.bin");
  // Six requests that start at the third piece are the attempts of its own worker. None was added
  // by a takeover.
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [&](auto& r) { return r.first == third; }), 6);
  auto codes = log.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 101), 1);
  EXPECT_EQ(PiecesOf(Manager(), id)[2].status, ePieceFailed);
  // The stored status is polled, as the list file may be written a little after the callback has
  // been told of the failure.
  EXPECT_TRUE(Eventually([&] { return StoredEntry(id) && StoredEntry(id)->file->status == eHttpDUStatusFailed; }));
}

TEST_F(DownloadTest, AWorkerThatGotItsRangeTakesOverAFailedPiece) {
  const std::string body = Pattern(kMiB);
  const int64_t third = 419430;
  auto shared = std::make_shared<Shared>();
  server.Route("/take.bin", [shared, body, third](const LoggedRequest& r) {
    auto range = RangeOf(r);
    if (!range) return Reply{.body = body, .ranges = true};
    if (range->first == third) {
      // The third piece's own worker uses up the first six answers and fails with it. The seventh
      // request can only come from a worker that took the piece over, and it gets the data.
      if (++shared->attempts <= 6) return Reply{.status = 500, .body = "no"};
      return Reply{.body = body, .ranges = true};
    }
    // The other pieces arrive once the third has failed for good (or was
    // already taken over).
    Eventually([&] {
      auto pieces = PiecesOf(CHttpDUManager::Get(), shared->id);
      // The size check comes before the index because the list is empty until the id is known and
      // the pieces exist. The attempt count covers a takeover that has already happened: the piece
      // is then no longer marked as failed, and a route that waited for that state alone would sit
      // out its whole timeout.
      return shared->attempts > 6 || (pieces.size() == 5 && pieces[2].status == ePieceFailed);
    });
    return Reply{.body = body, .ranges = true};
  });
  std::wstring target = zx::FromPath(File("take.bin"));
  const int32_t id = shared->id = HttpDownloadFileStart(manager, L"127.0.0.1", L"/take.bin", 0, target.c_str(), L"Test",
                                                        &DownloadLog::Proc, &log, 0, nullptr, nullptr);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(id));
  EXPECT_EQ(ReadBytes(zx::ToPath(target)), body);
  EXPECT_EQ(shared->attempts.load(), 7) << "six of its own and one by the worker that took it over";
  auto codes = log.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 101), 0);
}

// ---- A full disk ----

// Downloads whose file writes go through a fault-injecting file system. It
// outlives TearDown, which stops the workers and saves the list.
class FileFaultTest : public DownloadTest {
 protected:
  zx::FaultInjectingFileSystem files;
  // Declared after `files` because it refers to it, and so it also goes first. It is in place from
  // construction, before SetUp initialises the manager, so the list file's writes pass through the
  // fault injection as well.
  zx::ScopedFileSystem use{files};
};

// The disk fills at the third write of the ranges: the download fails as a
// write failure with nothing reported as done, and once there is space
// again a resume completes the same file.
TEST_F(FileFaultTest, AFullDiskFailsTheDownloadAndAResumeCompletesIt) {
  const std::string body = Pattern(3 * kMiB);
  server.Route("/full.bin", Reply{.body = body, .ranges = true});
  const fs::path target = File("full.bin");
  // The fault hits the third positioned write, counted over the workers together, so the failure
  // falls in the middle of the transfer with some bytes already stored.
  files.FillDiskAt(zx::FileCall::WriteAt, 3);

  const int32_t id = Start(L"/full.bin", target);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUWriteFailed);
  ASSERT_TRUE(Settled(id));
  EXPECT_EQ(Status(id), eHttpDUStatusWriteFailed);
  auto codes = log.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), eHttpDUFinished), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), eHttpDUWriteFailed), 1);
  // Five requests for five pieces show that no piece was retried. A failed write differs in this
  // from a failed reply, which is asked for up to six times.
  EXPECT_EQ(RangesAsked(server, "/full.bin").size(), 5u) << "a full disk is not fetched again";
  EXPECT_FALSE(SameBytes(target, body));

  // The resume writes through the same file system, so the fault has to be lifted before it. The
  // log is cleared as well, or WaitForEnd would find the earlier write failure.
  files.Clear();
  log.Clear();
  ASSERT_EQ(HttpDownloadFileResume(manager, id, &DownloadLog::Proc, &log, nullptr), 0);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(id));
  EXPECT_TRUE(SameBytes(target, body));
  EXPECT_EQ(Status(id), eHttpDUStatusFinished);
}

// A start and the records of a transfer replace the list file without
// waiting for the disk; a stop, the caller's own change to a download it
// had, still does.
TEST_F(FileFaultTest, OnlyTheCallersChangesToADownloadWaitForTheDisk) {
  const std::string body = Pattern(3 * kMiB);
  server.Route("/quick.bin", Reply{.body = body, .ranges = true});
  DownloadLog other;
  const int32_t id = Start(L"/quick.bin", File("quick.bin"));
  ASSERT_GT(id, 0);
  ASSERT_TRUE(StoredEntry(id)) << "the start is in the list file at once";
  // The second download stays in the list when the first is removed. Removing the last entry would
  // delete the list file, and there would be no rewritten file to look into at the end.
  const int32_t kept = Start(L"/quick.bin", File("kept.bin"), 0, nullptr, &other);
  ASSERT_GT(kept, 0);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_EQ(other.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(id));
  ASSERT_TRUE(Settled(kept));
  // Both downloads have settled at this point, so these zeros cover two complete transfers. They
  // also make the counts after the removal belong to the removal alone.
  EXPECT_EQ(files.Calls(zx::FileCall::Sync), 0);
  EXPECT_EQ(files.Calls(zx::FileCall::SyncFolder), 0);
  auto stored = StoredEntry(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->file->status, eHttpDUStatusFinished);

  ASSERT_EQ(HttpDownloadFileRemove(manager, id), 0);
  EXPECT_GT(files.Calls(zx::FileCall::Sync), 0) << "a removal is flushed";
  EXPECT_GT(files.Calls(zx::FileCall::SyncFolder), 0);
  EXPECT_FALSE(StoredEntry(id));
  EXPECT_TRUE(StoredEntry(kept));
}

// Short writes of the ranges are written on: the file comes out whole.
TEST_F(FileFaultTest, ShortWritesOfTheRangesAreWrittenOn) {
  const std::string body = Pattern(kMiB);
  server.Route("/short.bin", Reply{.body = body, .ranges = true});
  const fs::path target = File("short.bin");
  files.LimitWrites(1000);
  const int32_t id = Start(L"/short.bin", target);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(id));
  EXPECT_TRUE(SameBytes(target, body));
  // 1048576 bytes in writes of at most 1000 need at least 1049 calls. The bound is 1048 and has to
  // be exceeded, which shows that the limit took effect and the rests were written on.
  EXPECT_GT(files.Calls(zx::FileCall::WriteAt), int(body.size() / 1000));
}

// A file larger than the free space fails before the target is made or
// anything is reserved; one that just fits is fetched.
TEST_F(FileFaultTest, AFileLargerThanTheFreeSpaceFailsBeforeAnythingIsReserved) {
  const std::string body = Pattern(500000);
  server.Route("/big.bin", Reply{.body = body, .ranges = true});

  // One byte too few, 499999 for a file of 500000, is refused; exactly 500000 further down is
  // enough. The size is known from the size query, so the failure is reported after 2 with no
  // range requested.
  files.SetFreeSpace(body.size() - 1);
  const fs::path target = File("big.bin");
  const int32_t id = Start(L"/big.bin", target);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUWriteFailed);
  ASSERT_TRUE(Settled(id));
  EXPECT_EQ(log.Events(), (std::vector<Stage>{{1, 0}, {2, 0}, {eHttpDUWriteFailed, 0}}));
  EXPECT_EQ(Status(id), eHttpDUStatusWriteFailed);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(files.Calls(zx::FileCall::Reserve), 0);
  EXPECT_TRUE(RangesAsked(server, "/big.bin").empty());

  files.SetFreeSpace(body.size());
  log.Clear();
  const fs::path fits = File("fits.bin");
  Start(L"/big.bin", fits);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  EXPECT_TRUE(SameBytes(fits, body));
}

// ---- Stopping and resuming ----

// A download slow enough to be stopped half-way.
Reply Trickled(const std::string& body) {
  // Sends 16 KiB and then pauses for 15 ms on each connection. A piece of a 2 MiB body has 419430
  // bytes, which makes 26 blocks or some 0.4 seconds, time enough for a test to see progress and
  // step in.
  return Reply{.body = body, .ranges = true, .trickleBytes = 16384, .trickleDelay = std::chrono::milliseconds(15)};
}

// Progress records are written beside the transfer: they reach the list
// file while the ranges run, and one asked for a download removed meanwhile
// writes nothing.
TEST_F(DownloadTest, ProgressRecordsReachTheListWhileTheRangesRun) {
  const std::string body = Pattern(3 * kMiB);  // a record every 33 percent
  server.Route("/p.bin", Trickled(body));
  const int32_t id = Start(L"/p.bin", File("p.bin"));
  ASSERT_GT(id, 0);
  // Waiting for 40 puts the transfer safely past the mark at 33, where the record is asked for,
  // and still well before the end. The record itself may reach the disk later, so it is polled for
  // next.
  ASSERT_TRUE(log.WaitFor([](const auto& e) { return !e.empty() && e.back().first == 3 && e.back().second >= 40; }));
  EXPECT_TRUE(Eventually([&] {
    auto stored = StoredEntry(id);
    return stored && stored->file->progress >= 33 && stored->file->downloaded > 0;
  })) << "the record asked for at 33 percent is written";
  ASSERT_EQ(HttpDownloadFileStop(manager, id), 0);

  // Another download that has ended keeps the list file in place.
  DownloadLog other;
  // No route exists for this path, so the download fails. It has to have ended before the list is
  // read below, since a running one could rewrite the file between the two reads.
  const int32_t kept = Start(L"/missing.bin", File("kept.bin"), 0, nullptr, &other);
  ASSERT_GT(kept, 0);
  ASSERT_EQ(other.WaitForEnd(), eHttpDUFailed);
  ASSERT_TRUE(Settled(kept));
  ASSERT_EQ(HttpDownloadFileRemove(manager, id), 0);
  const std::string list = ReadBytes(RequestListPath(L"Test", nullptr));
  Manager().SaveProgress(id);
  // Waits for the outstanding record to be dealt with. Without it the comparison could pass merely
  // because the record had not been looked at yet.
  Manager().FlushProgress();
  EXPECT_FALSE(StoredEntry(id)) << "a removed download stays removed";
  EXPECT_EQ(ReadBytes(RequestListPath(L"Test", nullptr)), list);
  ASSERT_EQ(HttpDownloadFileRemove(manager, kept), 0);
}

TEST_F(DownloadTest, StopSavesTheEntryAndResumeContinuesInsideThePieces) {
  const std::string body = Pattern(2 * kMiB);
  server.Route("/r.bin", Trickled(body));
  const fs::path target = File("r.bin");
  const int32_t id = Start(L"/r.bin", target);
  ASSERT_TRUE(log.WaitFor([](const auto& e) { return !e.empty() && e.back().first == 3 && e.back().second >= 30; }));
  // A download that still has its task refuses a second resume, so two sets of workers cannot
  // write the same file.
  EXPECT_EQ(HttpDownloadFileResume(manager, id, &DownloadLog::Proc, &log, nullptr), eHttpDURunning);

  ASSERT_EQ(HttpDownloadFileStop(manager, id), 0);
  EXPECT_EQ(Status(id), eHttpDUStatusStopped);
  EXPECT_FALSE(Manager().tasks().FindByRequest(id));
  auto stored = StoredEntry(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->file->status, eHttpDUStatusStopped);
  // The positions come from the list file and not from memory, as they are what a later process
  // would have to go on from. The resume further down is measured against them.
  const auto saved = stored->file->pieces;
  ASSERT_EQ(saved.size(), 5u);
  int32_t queried = 0;
  EXPECT_EQ(HttpDownloadFileQuery(
                manager, id, nullptr, nullptr, nullptr, nullptr, nullptr,
                [](void* user, int32_t code, int32_t) {
                  *static_cast<int32_t*>(user) = code;
                  return 1;
                },
                &queried),
            0);
  EXPECT_EQ(queried, eHttpDUFailed) << "a stopped download is reported as 101";
  const size_t before = server.requests().size();
  // Once every worker thread has ended nothing can ask for more.
  EXPECT_TRUE(Eventually([&] { return Manager().pool().running() == 0; }));
  EXPECT_EQ(server.requests().size(), before) << "nothing runs after the stop";

  // Resume: the same task goes on from the saved positions.
  server.Route("/r.bin", Reply{.body = body, .ranges = true});
  // Faster replies replace the trickled ones, and the request log is emptied so that the ranges
  // examined afterwards are those of the resume.
  server.clearLog();
  log.Clear();
  ASSERT_EQ(HttpDownloadFileResume(manager, id, &DownloadLog::Proc, &log, nullptr), 0);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(id));
  EXPECT_EQ(ReadBytes(target), body);
  auto first = log.Events().front();
  // The first report after a resume is already progress: stages 1 and 2 are skipped because the
  // size and the pieces are known. It is at least 5, the value at which the transfer stage begins.
  EXPECT_EQ(first.first, eHttpDUProgress);
  EXPECT_GE(first.second, 5);
  // Which pieces had begun when the stop came depends on the machine's
  // load; each goes on from its saved position, those begun inside themselves.
  int inside = 0;
  for (const AskedRange& r : RangesAsked(server, "/r.bin")) {
    // The end of a piece identifies it, since the start of the request has moved with the saved
    // position.
    auto piece = std::find_if(saved.begin(), saved.end(), [&](auto& p) { return p.end == r.last; });
    ASSERT_NE(piece, saved.end());
    EXPECT_GE(r.first, piece->pos) << "not before the saved position";
    if (r.first > piece->start) ++inside;
  }
  EXPECT_GT(inside, 0) << "a piece goes on inside itself";
}

TEST_F(DownloadTest, ACallbackThatAnswersZeroStopsTheDownloadForALaterResume) {
  const std::string body = Pattern(2 * kMiB);
  server.Route("/c.bin", Trickled(body));
  const fs::path target = File("c.bin");
  std::atomic<bool> refuse{true};
  // Refuses progress from 25 percent on and accepts everything else. The flag is atomic because
  // the test clears it while worker threads may be reading it.
  log.answer = [&](int32_t code, int32_t value) { return refuse && code == 3 && value >= 25 ? 0 : 1; };
  const int32_t id = Start(L"/c.bin", target);
  // The event is recorded before the answer is worked out, so this wait can return before the
  // refusal has taken effect. Settled then waits for the workers to act on it.
  ASSERT_TRUE(log.WaitFor([](const auto& e) { return !e.empty() && e.back().first == 3 && e.back().second >= 25; }));
  ASSERT_TRUE(Settled(id));
  EXPECT_EQ(Status(id), eHttpDUStatusStopped);
  const size_t reports = log.Events().size();
  const size_t requests = server.requests().size();
  EXPECT_TRUE(Eventually([&] { return Manager().pool().running() == 0; }));
  EXPECT_EQ(log.Events().size(), reports) << "no report after the refusal";
  EXPECT_EQ(server.requests().size(), requests) << "no piece goes on";
  const auto stopped = PiecesOf(Manager(), id);

  refuse = false;
  server.Route("/c.bin", Reply{.body = body, .ranges = true});
  server.clearLog();
  // The log is not cleared here. WaitForEnd still waits for the new end because a refused download
  // reports no end code, and the events so far stop at progress.
  ASSERT_EQ(HttpDownloadFileResume(manager, id, &DownloadLog::Proc, &log, nullptr), 0);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  EXPECT_EQ(ReadBytes(target), body);
  for (const AskedRange& r : RangesAsked(server, "/c.bin")) {
    auto piece = std::find_if(stopped.begin(), stopped.end(), [&](auto& p) { return p.end == r.last; });
    ASSERT_NE(piece, stopped.end());
    EXPECT_EQ(r.first, piece->pos) << "from where it stopped";
  }
}

// A list left by an earlier process: pieces 1 and 3 are in, piece 4 half-way.
TEST_F(DownloadTest, AResumeFetchesOnlyThePiecesNotFinished) {
  const std::string body = Pattern(kMiB);
  server.Route("/p13.bin", Reply{.body = body, .ranges = true});
  const fs::path target = File("p13.bin");
  // In a finished piece the position is the last byte itself, 209714 for the first one. In an
  // unfinished piece it is the next byte to fetch, so 629145 + 1000 means that 1000 bytes of the
  // fourth piece are in.
  const CHttpDUPiece pieces[] = {{1, 0, 209714, 209714, 0, ePieceFinished},
                                 {2, 209715, 419429, 209715, 0, ePieceRetrying},
                                 {3, 419430, 629144, 629144, 0, ePieceFinished},
                                 {4, 629145, 838859, 629145 + 1000, 0, ePieceDownloading},
                                 {5, 838860, 1048575, 838860, 0, ePieceWaiting}};
  // The file has its full size; what was not fetched yet is rubbish.
  std::string partial(body.size(), 'X');
  for (const CHttpDUPiece& p : pieces) {
    // Turns both forms of the position into an exclusive end. Piece 1 copies up to 209715, piece 4
    // copies 1000 bytes, and pieces 2 and 5 copy nothing and keep their X bytes, which must be
    // gone after the resume.
    const int64_t upTo = p.status == ePieceFinished ? p.end + 1 : p.pos;
    partial.replace(size_t(p.start), size_t(upTo - p.start), body, size_t(p.start), size_t(upTo - p.start));
  }
  WriteBytes(target, partial);
  // The numbers agree with the pieces: 209715 + 209715 + 1000 gives the size of 420430, which is
  // 40 percent of 1048576.
  std::string xml = "<requestlist><request ID=\"5\" status=\"6\" progress=\"40\" size=\"420430\">"
                    "<AppName>Test</AppName><host>127.0.0.1</host><url>/p13.bin</url><installfile>" +
                    target.string() + "</installfile><pieces num=\"5\" totalsize=\"1048576\">";
  for (const CHttpDUPiece& p : pieces)
    xml += "<piece id=\"" + std::to_string(p.id) + "\" start=\"" + std::to_string(p.start) + "\" pos=\"" +
           std::to_string(p.pos) + "\" end=\"" + std::to_string(p.end) + "\" status=\"" + std::to_string(p.status) +
           "\"/>";
  xml += "</pieces></request></requestlist>";
  // The list is written after the manager has ended and before it starts again. The last Uninit
  // saves its own list and would overwrite the file, and Init is what loads it.
  HttpDUManagerUninit(manager);
  WriteBytes(RequestListPath(L"Test", nullptr), xml);
  manager = HttpDUManagerInit(L"Test", nullptr);

  ASSERT_EQ(HttpDownloadFileResume(manager, 5, &DownloadLog::Proc, &log, nullptr), 0);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(5));
  EXPECT_EQ(log.Events().front(), Stage(3, 40)) << "resumed at the stored progress";
  EXPECT_EQ(ReadBytes(target), body);
  auto ranges = RangesAsked(server, "/p13.bin");
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<AskedRange>{{209715, 419429}, {629145 + 1000, 838859}, {838860, 1048575}}));
}

// The stop waits are bounds for a worker that is slow to end, not periods:
// the test scale does not shorten them, so a worker held a moment by the
// caller's progress callback has ended when the manager's last user is gone.
TEST_F(DownloadTest, UninitOutlastsAWorkerHeldInItsCallback) {
  server.Route("/held.bin", Trickled(Pattern(kMiB)));
  std::atomic<bool> slow{false};
  // A callback that is slow to return, as a busy window's would be.
  log.answer = [&](int32_t, int32_t) {
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 1;
  };
  Start(L"/held.bin", File("held.bin"));
  // The callback is slowed down only after progress has begun, so a worker is sure to be in the
  // transfer when the manager ends.
  ASSERT_TRUE(log.WaitFor([](const auto& e) { return !e.empty() && e.back().first == 3; }));
  slow = true;
  HttpDUManagerUninit(manager);
  EXPECT_EQ(Manager().pool().running(), 0) << "a worker outlived the manager";
  const size_t reports = log.Events().size();
  manager = HttpDUManagerInit(L"Test", nullptr);
  // Gives a worker that might have survived time to report before the count is compared, and makes
  // sure that nothing calls back into `slow` once the test returns.
  Quiesce();
  EXPECT_EQ(log.Events().size(), reports) << "no report after the manager ended";
}

TEST_F(DownloadTest, ResumeOfADeletedFileStartsAgain) {
  const std::string body = Pattern(kMiB);
  server.Route("/d.bin", Trickled(body));
  const fs::path target = File("d.bin");
  const int32_t id = Start(L"/d.bin", target);
  ASSERT_TRUE(log.WaitFor([](const auto& e) { return !e.empty() && e.back().first == 3; }));
  ASSERT_EQ(HttpDownloadFileStop(manager, id), 0);
  // The stop comes first so that no worker still writes to the file. The list entry keeps its
  // pieces and positions, which are worthless once the file is gone.
  fs::remove(target);

  server.Route("/d.bin", Reply{.body = body, .ranges = true});
  server.clearLog();
  log.Clear();
  ASSERT_EQ(HttpDownloadFileResume(manager, id, &DownloadLog::Proc, &log, nullptr), 0);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  // The report of stage 1 shows a complete new start, where a resume inside the pieces would begin
  // with progress.
  EXPECT_EQ(log.Events().front(), Stage(1, 0));
  EXPECT_EQ(ReadBytes(target), body);
  auto ranges = RangesAsked(server, "/d.bin");
  std::sort(ranges.begin(), ranges.end());
  ASSERT_EQ(ranges.size(), 5u);
  EXPECT_EQ(ranges[0].first, 0) << "from the beginning";
}

// A request stored without a target loads without one and gets its
// temporary file only when it is resumed.
TEST_F(DownloadTest, ResumeOfARequestStoredWithoutATargetMakesOneThen) {
  const std::string body = Pattern(300000);
  server.Route("/t.bin", Reply{.body = body, .ranges = true});
  HttpDUManagerUninit(manager);
  WriteBytes(RequestListPath(L"Test", nullptr),
             "<requestlist><request ID=\"6\"><host>127.0.0.1</host><url>/t.bin</url><installfile/></request>"
             "</requestlist>");
  manager = HttpDUManagerInit(L"Test", nullptr);
  const fs::path folder = InstallTempFolder();
  // Counts the entries of the folder. The list file lives there too, so one entry means that
  // loading the request did not make a temporary file.
  auto files = [&] { return std::distance(fs::directory_iterator(folder), fs::directory_iterator()); };
  EXPECT_EQ(files(), 1) << "only the list";

  ASSERT_EQ(HttpDownloadFileResume(manager, 6, &DownloadLog::Proc, &log, nullptr), 0);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(6));
  wchar_t target[kHttpDUPathChars] = {};
  ASSERT_EQ(HttpDownloadFileQuery(manager, 6, nullptr, nullptr, nullptr, target, nullptr, nullptr, nullptr), 0);
  const fs::path made = zx::ToPath(target);
  EXPECT_EQ(made.parent_path(), folder);
  EXPECT_EQ(made.filename().string().rfind("swg", 0), 0u) << made;
  EXPECT_EQ(ReadBytes(made), body);
}

TEST_F(DownloadTest, ResumeOfAFinishedDownloadOnlyReportsIt) {
  server.Route("/f.bin", Reply{.body = Pattern(300000), .ranges = true});
  const int32_t id = Start(L"/f.bin", File("f.bin"));
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(id));
  const size_t requests = server.requests().size();
  DownloadLog again;
  // A separate log takes the report. It is read straight after the call without a wait, and a
  // report made later on another thread would be missed.
  ASSERT_EQ(HttpDownloadFileResume(manager, id, &DownloadLog::Proc, &again, nullptr), 0);
  EXPECT_EQ(again.Events(), (std::vector<Stage>{{4, 100}})) << "on the calling thread, before the return";
  EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(DownloadTest, StopWithoutATaskMarksARunningEntryStopped) {
  HttpDUManagerUninit(manager);
  WriteBytes(RequestListPath(L"Test", nullptr),
             "<requestlist><request ID=\"4\" status=\"3\"><host>127.0.0.1</host><url>/x</url>"
             "<installfile>/nowhere</installfile></request></requestlist>");
  manager = HttpDUManagerInit(L"Test", nullptr);
  // The return value is the same for a listed download without a task and for an id that is not
  // listed at all, but the first still has its stored state changed from running to stopped, which
  // makes it ready to be resumed.
  EXPECT_EQ(HttpDownloadFileStop(manager, 4), eHttpDUUnknown);
  EXPECT_EQ(Status(4), eHttpDUStatusStopped);
  EXPECT_EQ(HttpDownloadFileStop(manager, 99), eHttpDUUnknown);
}

// A worker is never killed: a callback that does not return outlasts the
// stop's waits, and the worker still ends cleanly once it does.
TEST_F(DownloadTest, AStopDoesNotWaitForeverForABlockedCallback) {
  server.Route("/b.bin", Reply{.body = Pattern(kMiB), .ranges = true});
  std::mutex gate;
  // The gate is closed before the download starts, so the first progress report is certain to
  // block on it.
  std::unique_lock<std::mutex> closed(gate);
  std::atomic<bool> blocking{false};
  log.answer = [&](int32_t code, int32_t) {
    // The exchange lets exactly one report block; later ones find the flag set and pass. The log's
    // own mutex is not held while the answer runs, so the other workers can still record their
    // events.
    if (code == 3 && !blocking.exchange(true)) std::lock_guard wait(gate);
    return 1;
  };
  const int32_t id = Start(L"/b.bin", File("b.bin"));
  ASSERT_TRUE(Eventually([&] { return blocking.load(); }));
  EXPECT_EQ(HttpDownloadFileStop(manager, id), 0);
  EXPECT_EQ(Status(id), eHttpDUStatusStopped);
  EXPECT_FALSE(Manager().tasks().FindByRequest(id));
  // Opening the gate lets the worker return from its callback. The test then waits for it to end,
  // because the callback uses the gate and the flag, both locals of this test.
  closed.unlock();
  EXPECT_TRUE(Eventually([&] { return Manager().pool().running() == 0; }));
  // Checked again after the late worker has ended: it must not put a state of its own over the one
  // the stop has set.
  EXPECT_EQ(Status(id), eHttpDUStatusStopped);
}

// ---- The exported functions ----

TEST_F(DownloadTest, InitIsCountedAndTheLastUninitSavesTheList) {
  server.Route("/i.bin", Reply{.body = Pattern(250000), .ranges = true});
  // This is the second Init after the one in SetUp, so the manager now has two users and two
  // Uninit calls are needed to end it. The list stays under the name "Test".
  EXPECT_EQ(HttpDUManagerInit(L"Other", L"Name"), manager) << "one manager; later names are not used";
  const int32_t id = Start(L"/i.bin", File("i.bin"));
  ASSERT_GT(id, 0);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(id));
  fs::remove(RequestListPath(L"Test", nullptr));

  HttpDUManagerUninit(manager);
  EXPECT_GT(Start(L"/i.bin", File("i2.bin")), 0) << "still initialised";
  // The ids are handed out in order, so the second download is id + 1.
  ASSERT_TRUE(Settled(id + 1));
  HttpDUManagerUninit(manager);
  // With no user left a start returns 0, which is not a valid id, while the other calls below
  // return a code that names the reason.
  EXPECT_EQ(Start(L"/i.bin", File("i3.bin")), 0) << "not initialised";
  auto stored = StoredEntry(id);
  ASSERT_TRUE(stored) << "the last Uninit saved the list";
  EXPECT_EQ(stored->file->status, eHttpDUStatusFinished);
  EXPECT_TRUE(StoredEntry(id + 1));

  // Without the manager, the persisted functions refuse; the one-shot download works.
  EXPECT_EQ(HttpDownloadFileResume(manager, id, nullptr, nullptr, nullptr), eHttpDUNotInitialised);
  EXPECT_EQ(HttpDownloadFileStop(manager, id), eHttpDUNotInitialised);
  EXPECT_EQ(HttpDownloadFileRemove(manager, id), eHttpDUNotInitialised);
  EXPECT_EQ(HttpDownloadFileQuery(manager, id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            eHttpDUNotInitialised);
  log.Clear();
  const fs::path once = File("once.bin");
  EXPECT_GT(HttpDownloadFile(L"127.0.0.1", L"/i.bin", 0, zx::FromPath(once).c_str(), L"Test", &DownloadLog::Proc, &log,
                             0, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(log.WaitForEnd(), eHttpDUFinished);
  EXPECT_EQ(ReadBytes(once), Pattern(250000));
  EXPECT_EQ(HttpDownloadFile(nullptr, L"/i.bin", 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
            0);
  manager = HttpDUManagerInit(L"Test", nullptr);
  EXPECT_TRUE(Manager().list().Find(id)) << "loaded again";
  EXPECT_EQ(HttpDownloadFileStart(manager, nullptr, L"/x", 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            0);
}

TEST_F(DownloadTest, RemoveForgetsTheDownloadAndItsUnfinishedFile) {
  server.Route("/done.bin", Reply{.body = Pattern(250000), .ranges = true});
  server.Route("/slow.bin", Trickled(Pattern(kMiB)));
  const fs::path done = File("done.bin"), slow = File("slow.bin");
  const int32_t a = Start(L"/done.bin", done);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  ASSERT_TRUE(Settled(a));
  DownloadLog other;
  const int32_t b = Start(L"/slow.bin", slow, 0, nullptr, &other);
  ASSERT_TRUE(other.WaitFor([](const auto& e) { return !e.empty() && e.back().first == 3; }));

  // The unfinished download is removed while it runs, so the call has to stop its workers before
  // it deletes the file. Taking it out first also leaves `a` in the list, which is why the list
  // file must still exist afterwards.
  EXPECT_EQ(HttpDownloadFileRemove(manager, b), 0);
  EXPECT_FALSE(fs::exists(slow)) << "an unfinished file goes";
  EXPECT_FALSE(Manager().list().Find(b));
  EXPECT_EQ(HttpDownloadFileRemove(manager, b), eHttpDUUnknown);
  EXPECT_TRUE(fs::exists(RequestListPath(L"Test", nullptr)));

  EXPECT_EQ(HttpDownloadFileRemove(manager, a), 0);
  EXPECT_TRUE(fs::exists(done)) << "a finished file stays";
  EXPECT_FALSE(fs::exists(RequestListPath(L"Test", nullptr))) << "the last request's removal deletes the list";
}

TEST_F(DownloadTest, QueryCopiesIntoTheCallersBuffers) {
  // Both strings are longer than the buffers they are copied into, so the query has to cut them.
  const std::wstring longHost(300, L'h');
  const std::wstring longPath = L"/" + std::wstring(2000, L'p');
  const std::wstring target = zx::FromPath(File("q.bin"));
  const int32_t id = HttpDownloadFileStart(manager, longHost.c_str(), longPath.c_str(), 1, target.c_str(), L"Test",
                                           nullptr, nullptr, 0, nullptr, nullptr);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(Settled(id));  // the host cannot be reached

  // Each buffer is one character longer than the size the function may fill, and is filled with a
  // marker. The copy takes up to the size less one plus the terminator, so the extra character at
  // the end must still be the marker.
  wchar_t host[kHttpDUHostChars + 1], url[kHttpDUUrlChars + 1], path[kHttpDUPathChars + 1];
  std::fill(std::begin(host), std::end(host), L'#');
  std::fill(std::begin(url), std::end(url), L'#');
  std::fill(std::begin(path), std::end(path), L'#');
  int32_t secure = 0;
  // Starts at 99 so that the 0 expected afterwards shows that the value was really written.
  uint64_t downloaded = 99;
  ASSERT_EQ(HttpDownloadFileQuery(manager, id, host, url, &secure, path, &downloaded, nullptr, nullptr), 0);
  EXPECT_EQ(std::wstring(host), longHost.substr(0, kHttpDUHostChars - 1));
  EXPECT_EQ(host[kHttpDUHostChars], L'#') << "nothing past the buffer";
  EXPECT_EQ(std::wstring(url), longPath.substr(0, kHttpDUUrlChars - 1));
  EXPECT_EQ(url[kHttpDUUrlChars], L'#');
  EXPECT_EQ(std::wstring(path), target);
  EXPECT_EQ(secure, 1);
  EXPECT_EQ(downloaded, 0u);

  // The same entry answered 0 without a callback. With one that answers 0, the query returns
  // eHttpDUNoFile instead.
  auto refuse = [](void*, int32_t, int32_t) -> int32_t { return 0; };
  EXPECT_EQ(HttpDownloadFileQuery(manager, id, nullptr, nullptr, nullptr, nullptr, nullptr, refuse, nullptr),
            eHttpDUNoFile);
  EXPECT_EQ(HttpDownloadFileQuery(manager, id + 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            eHttpDUUnknown);
}

TEST_F(DownloadTest, CancelAndStopAllEndOneShotDownloads) {
  // Each transfer stops midway until the server ends: a trickled one could
  // finish while the first is cancelled, and then never report progress again.
  server.Route("/o.bin", Reply{.body = Pattern(kMiB), .ranges = true, .holdAfter = 64 * 1024});
  const fs::path a = File("o1.bin"), b = File("o2.bin");
  DownloadLog other;
  const int32_t first = HttpDownloadFile(L"127.0.0.1", L"/o.bin", 0, zx::FromPath(a).c_str(), nullptr,
                                         &DownloadLog::Proc, &log, 0, nullptr, nullptr, nullptr);
  const int32_t second = HttpDownloadFile(L"127.0.0.1", L"/o.bin", 0, zx::FromPath(b).c_str(), nullptr,
                                          &DownloadLog::Proc, &other, 0, nullptr, nullptr, nullptr);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);
  ASSERT_TRUE(log.WaitFor([](const auto& e) { return !e.empty() && e.back().first == 3; }));

  EXPECT_EQ(HttpCancelDownloadFile(first), 0);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(HttpCancelDownloadFile(first), eHttpDUUnknown);
  // The cancel returns after its workers are gone, which allows it to delete the file without one
  // of them writing to it again.
  EXPECT_FALSE(Manager().pool().HasWorkers(first));

  ASSERT_TRUE(other.WaitFor([](const auto& e) { return !e.empty() && e.back().first == 3; }));
  const int32_t persisted = Start(L"/o.bin", File("o3.bin"));
  // Ends the remaining one-shot download and the persisted one together. No wait is needed
  // afterwards: the pool and the task list are already empty when the call returns.
  EXPECT_EQ(StopAllContactTask(0), 1);
  EXPECT_EQ(Manager().pool().size(), 0u);
  EXPECT_TRUE(Manager().tasks().Snapshot().empty());
  EXPECT_TRUE(Manager().list().Find(persisted)) << "the list is not touched";
  EXPECT_TRUE(fs::exists(b)) << "stopped, not cancelled";
}

TEST(WebmuleDownloadLibraryTest, ExportsTheDownloadFunctions) {
  // RTLD_NOW resolves the library's symbols at load time, so an unresolved one fails here with a
  // message from dlerror. RTLD_LOCAL keeps its names out of the lookups of the test program.
  void* lib = dlopen(WEBMULE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name :
       {"HttpDUManagerInit", "HttpDUManagerUninit", "HttpDownloadFileStart", "HttpDownloadFileResume",
        "HttpDownloadFileStop", "HttpDownloadFileRemove", "HttpDownloadFileQuery", "HttpDownloadFile",
        "HttpCancelDownloadFile", "StopAllContactTask", "HttpRespQueryByTaskID", "HttpRespQueryByReqID",
        "HttpDownloadCheckedDigest"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  // The mangled name of the manager's static Get method. The tests link to it directly, but the
  // shared library must not offer it to its users.
  EXPECT_EQ(dlsym(lib, "_ZN7webmule14CHttpDUManager3GetEv"), nullptr) << "internals stay hidden";
  dlclose(lib);
}

TEST_F(DownloadTest, TheSingleRequestModePostsTheBodyAndStoresTheReply) {
  std::atomic<int> posts{0};
  server.Route("/post", [&](const LoggedRequest& r) {
    ++posts;
    return Reply{.body = "reply to " + r.body};
  });
  const fs::path target = File("post.xml");
  // Passing a body selects this mode: one POST, with no size query and no ranges, whose reply
  // becomes the file. The wide text is sent as UTF-8, so é arrives as the two bytes C3 A9.
  const int32_t task = HttpDownloadFile(L"127.0.0.1", L"/post", 0, zx::FromPath(target).c_str(), nullptr,
                                        &DownloadLog::Proc, &log, 0, nullptr, L"<q>é</q>", nullptr);
  ASSERT_GT(task, 0);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  EXPECT_EQ(log.Events().back(), Stage(4, 100));
  EXPECT_EQ(ReadBytes(target), "reply to <q>\xC3\xA9</q>");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");

  // The route now fails each time. The logs are cleared so that the six attempts are counted from
  // zero and the earlier finish does not end the wait.
  server.Route("/post", Reply{.status = 500});
  server.clearLog();
  log.Clear();
  HttpDownloadFile(L"127.0.0.1", L"/post", 0, zx::FromPath(File("post2.xml")).c_str(), nullptr, &DownloadLog::Proc,
                   &log, 0, nullptr, L"x", nullptr);
  ASSERT_EQ(log.WaitForEnd(), eHttpDUFailed);
  EXPECT_EQ(server.requests().size(), 6u) << "six attempts without pause";
}

}  // namespace
}  // namespace webmule::testing
