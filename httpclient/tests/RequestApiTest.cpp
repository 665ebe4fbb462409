// The exported request functions: their checks, results and what reaches the
// wire.
#include <dlfcn.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "tests/TestSupport.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace webmule::testing {
namespace {

using zx::testing::Reply;

// ---- Creating requests ----

TEST(CreatRequestTest, ChecksReceiverThenHostAndPathThenBodyKind) {
  struct Case {
    const char* what;
    const wchar_t* host;
    const wchar_t* path;
    int32_t content, receiver;
    const wchar_t* file;
    bool made;
  };
  // Each refused row differs from an accepted one in a single argument, so a failure points to one
  // check. Receiver kinds 5 and 8 need a file argument that is not null, but an empty string will
  // do, as the third row shows.
  const Case cases[] = {
      {"memory receiver without a file", L"h", L"/", 1, 7, nullptr, true},
      {"file receiver with a file", L"h", L"/", 1, 5, L"/tmp/x", true},
      {"custom receiver with a file", L"h", L"/", 1, 8, L"", true},
      {"receiver kind 6", L"h", L"/", 1, 6, L"/tmp/x", false},
      {"receiver kind 0", L"h", L"/", 1, 0, nullptr, false},
      {"file receiver without a file", L"h", L"/", 1, 5, nullptr, false},
      {"custom receiver without a file", L"h", L"/", 1, 8, nullptr, false},
      {"null host", nullptr, L"/", 1, 7, nullptr, false},
      {"null path", L"h", nullptr, 1, 7, nullptr, false},
      {"body kind 0", L"h", L"/", 0, 7, nullptr, false},
      {"body kind 9", L"h", L"/", 9, 7, nullptr, false},
  };
  for (const Case& c : cases) {
    Handle h(CreatRequest(c.host, c.path, 0, 1, c.content, c.receiver, c.file, nullptr, nullptr, 0));
    EXPECT_EQ(bool(h), c.made) << c.what;
  }
  // The accepted body kinds run from 1 to 8; the rows for 0 and 9 above lie just outside both
  // ends.
  for (int32_t kind = 1; kind <= 8; ++kind) {
    Handle h(CreatRequest(L"h", L"/", 0, 2, kind, 7, nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(h) << "body kind " << kind;
  }
}

TEST_F(RequestTest, BodyKindsSendTheirContentType) {
  struct Case {
    int32_t kind;
    std::string prefix;  // of the Content-Type sent; empty: none
  };
  // The multipart prefixes stop at "boundary=", so the boundary itself is not compared and may
  // differ from one request to the next.
  const Case cases[] = {
      {eHttpContentForm, "application/x-www-form-urlencoded"},
      {eHttpContentMultipart, "multipart/form-data; boundary="},
      {eHttpContentMultipartRelated, "multipart/related; boundary="},
      {eHttpContentBytes, ""},
      {eHttpContentMemory, ""},
  };
  server.Route("/ct", Reply{.body = "ok"});
  for (const Case& c : cases) {
    // The log is emptied for each case, so that the count of one and logged[0] below belong to
    // this request alone.
    server.clearLog();
    Handle h(Make(L"/ct", eHttpPost, c.kind));
    ASSERT_TRUE(h);
    if (c.kind == eHttpContentForm) AddRequestParam(h.get(), L"a", L"1", 1, 0);
    if (c.kind == eHttpContentMultipart || c.kind == eHttpContentMultipartRelated)
      AddRequestParam(h.get(), L"a", L"1", 1, 0);
    // Raw bytes go in through SetContent, while the form and multipart kinds above are filled
    // through AddRequestParam. SetContent refuses a multipart request, so the two ways cannot be
    // swapped freely.
    if (c.kind == eHttpContentBytes || c.kind == eHttpContentMemory) SetContent(h.get(), "xyz", 3);
    Handle response(ProcessRequest(h.get()));
    ASSERT_TRUE(response) << c.kind;
    auto logged = server.requests();
    ASSERT_EQ(logged.size(), 1u);
    auto type = logged[0].header("Content-Type");
    if (c.prefix.empty()) {
      EXPECT_FALSE(type) << c.kind;
    } else {
      ASSERT_TRUE(type) << c.kind;
      EXPECT_EQ(type->substr(0, c.prefix.size()), c.prefix) << c.kind;
    }
  }
}

// ---- Headers, options, parameters ----

TEST_F(RequestTest, GetParametersJoinThePathAsGiven) {
  struct Case {
    const wchar_t* path;
    const char* sent;
  };
  // The joint depends on the path: without a "?" one is added, after a final "?" nothing is added,
  // and otherwise an "&" goes in. An "&" already at the end is not noticed, which gives "&&" in
  // the last row.
  const Case cases[] = {
      {L"/a", "/a?k=v"},
      {L"/a?", "/a?k=v"},
      {L"/a?x=1", "/a?x=1&k=v"},
      {L"/a?x=1&", "/a?x=1&&k=v"},
  };
  server.Route("/a", Reply{.body = "ok"});
  for (const Case& c : cases) {
    server.clearLog();
    Handle h(Make(c.path));
    ASSERT_EQ(AddRequestParam(h.get(), L"k", L"v", 1, 0), 1);
    // A refused field must also leave the path alone; if it were added, the target compared below
    // would hold k=v twice.
    EXPECT_EQ(AddRequestParam(h.get(), L"k", L"v", 2, 0), 0) << "GET takes text fields only";
    Handle response(ProcessRequest(h.get()));
    ASSERT_TRUE(response);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, c.sent);
  }
}

// The limit counts the whole target, not the value. "/long?k=" takes 8 of the 1023 characters, so
// 1015 of the 2000 remain. The cut is silent: AddRequestParam still answers 1.
TEST_F(RequestTest, LongGetPathIsCutTo1023Characters) {
  Handle h(Make(L"/long"));
  std::wstring value(2000, L'v');
  ASSERT_EQ(AddRequestParam(h.get(), L"k", value.c_str(), 1, 0), 1);
  server.Route("/long", Reply{.body = "ok"});
  Handle response(ProcessRequest(h.get()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/long?k=" + std::string(1023 - 8, 'v'));
}

TEST_F(RequestTest, AddHeaderCutsLongNamesAndValuesAndSkipsEmptyOnes) {
  server.Route("/h", Reply{.body = "ok"});
  Handle h(Make(L"/h"));
  // The name has 2 + 298 = 300 characters. It is sent with the first 255, which are "X-" and 253
  // times "n", and its value stays whole.
  std::wstring longName = L"X-" + std::wstring(298, L'n');
  EXPECT_EQ(AddHeader(h.get(), longName.c_str(), L"long"), 1);
  // The answer 1 does not mean that a header was added: a null value or name is accepted here, yet
  // the null value puts nothing on the wire. Only the null handle gets 0.
  EXPECT_EQ(AddHeader(h.get(), L"X-Null-Value", nullptr), 1);
  EXPECT_EQ(AddHeader(h.get(), nullptr, L"x"), 1);
  EXPECT_EQ(AddHeader(h.get(), L"X-Twice", L"1"), 1);
  EXPECT_EQ(AddHeader(h.get(), L"X-Twice", L"2"), 1);
  EXPECT_EQ(AddHeader(nullptr, L"a", L"b"), 0);
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  EXPECT_EQ(AddHeader(response.get(), L"a", L"b"), 1) << "a response handle takes nothing but answers 1";

  auto logged = server.requests().at(0);
  std::string cut = "X-" + std::string(253, 'n');
  EXPECT_EQ(logged.header(cut), "long");
  EXPECT_FALSE(logged.header("X-Null-Value"));
  int twice = 0;
  // A lookup by name yields a single value, so the lines are counted one by one. Adding a name
  // again must send a second line, not replace the first.
  for (auto& [name, value] : logged.headers) twice += name == "X-Twice";
  EXPECT_EQ(twice, 2);
}

TEST_F(RequestTest, RequestHeadCarriesOnlyWhatTheClientAsks) {
  server.Route("/head", Reply{.body = "ok"});
  Handle h(Make(L"/head"));
  // Without the cut at the line break, the second half of this value would reach the server as a
  // header line of its own.
  AddHeader(h.get(), L"X-Line", L"one\r\nX-Injected: yes");
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  auto logged = server.requests().at(0);
  EXPECT_EQ(logged.method, "GET");
  EXPECT_EQ(logged.version, "HTTP/1.1");
  EXPECT_EQ(logged.header("User-Agent"), "ZenHttpClient");
  // The request has no body, yet the length is still sent as 0.
  EXPECT_EQ(logged.header("Content-Length"), "0");
  EXPECT_EQ(logged.header("Pragma"), "no-cache");
  EXPECT_FALSE(logged.header("Accept"));
  EXPECT_FALSE(logged.header("Expect"));
  EXPECT_EQ(logged.header("X-Line"), "one");
  EXPECT_FALSE(logged.header("X-Injected")) << "a line break ends a header value";
}

// The result tells only whether the handle could take options. An unknown type or a null value
// still gets 1, and the request must run normally after them.
TEST_F(RequestTest, AddOptionCopiesByTypeAndAnswersForAnyHandle) {
  Handle h(Make(L"/o"));
  uint32_t value = 5000;
  EXPECT_EQ(AddOption(h.get(), 6, 3, &value, 4), 1);
  EXPECT_EQ(AddOption(h.get(), 6, 7, &value, 4), 1) << "an unknown type adds nothing but answers 1";
  EXPECT_EQ(AddOption(h.get(), 6, 3, nullptr, 4), 1);
  EXPECT_EQ(AddOption(nullptr, 6, 3, &value, 4), 0);
  SetTimeOut(h.get(), 5000);
  server.Route("/o", Reply{.body = "ok"});
  Handle response(ProcessRequest(h.get()));
  EXPECT_TRUE(response);
}

TEST_F(RequestTest, PostFormFieldsAreJoinedInOrder) {
  server.Route("/form", Reply{.body = "ok"});
  Handle h(Make(L"/form", eHttpPost, eHttpContentForm));
  EXPECT_EQ(AddRequestParam(h.get(), L"a", L"1", 1, 0), 1);
  EXPECT_EQ(AddRequestParam(h.get(), L"b", L"x y", 1, 0), 1);
  EXPECT_EQ(AddRequestParam(h.get(), L"c", L"2", 2, 0), 0) << "a form takes text fields only";
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  auto logged = server.requests().at(0);
  // Fields are joined as given, without percent-encoding, so the space in "x y" stays a space. The
  // length is 3 for "a=1", 1 for "&" and 5 for "b=x y", which makes 9.
  EXPECT_EQ(logged.body, "a=1&b=x y");
  EXPECT_EQ(logged.header("Content-Length"), "9");
}

// Text parameters are refused for a POST whose body kind is none or memory. A form body alone is
// not enough either, since the same kind with PUT is refused. Where the body does fit, a null name
// or value still gets 0.
TEST_F(RequestTest, PostParametersNeedABodyThatTakesThem) {
  Handle none(Make(L"/p", eHttpPost, eHttpContentNone));
  EXPECT_EQ(AddRequestParam(none.get(), L"a", L"1", 1, 0), 0);
  Handle memory(Make(L"/p", eHttpPost, eHttpContentMemory));
  EXPECT_EQ(AddRequestParam(memory.get(), L"a", L"1", 1, 0), 0);
  Handle put(Make(L"/p", eHttpPut, eHttpContentForm));
  EXPECT_EQ(AddRequestParam(put.get(), L"a", L"1", 1, 0), 0);
  Handle form(Make(L"/p", eHttpPost, eHttpContentForm));
  EXPECT_EQ(AddRequestParam(form.get(), nullptr, L"1", 1, 0), 0);
  EXPECT_EQ(AddRequestParam(form.get(), L"a", nullptr, 1, 0), 0);
}

TEST_F(RequestTest, FileBodyTakesItsPathFromAParameter) {
  auto file = File("upload.bin");
  zx::testing::WriteBytes(file, "file body");
  server.Route("/f", Reply{.body = "ok"});
  Handle h(Make(L"/f", eHttpPost, eHttpContentFile));
  // With a file body, the parameter's value is the path of the file to send. The name has no
  // effect on the body, which is the file's content and nothing else.
  EXPECT_EQ(AddRequestParam(h.get(), L"ignored", zx::FromPath(file).c_str(), 7, 0), 1);
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  EXPECT_EQ(server.requests().at(0).body, "file body");
}

// ---- Bodies ----

TEST_F(RequestTest, SetContentChecksItsArguments) {
  auto file = File("body.txt");
  zx::testing::WriteBytes(file, "abc");
  std::wstring path = zx::FromPath(file);

  Handle memory(Make(L"/", eHttpPost, eHttpContentMemory));
  // A null pointer, a zero length and a negative length are each refused. The valid call comes
  // last on the same handle, so it also shows that the refusals do no lasting harm.
  EXPECT_EQ(SetContent(memory.get(), nullptr, 3), 0);
  EXPECT_EQ(SetContent(memory.get(), "abc", 0), 0);
  EXPECT_EQ(SetContent(memory.get(), "abc", -1), 0);
  EXPECT_EQ(SetContent(nullptr, "abc", 3), 0);
  EXPECT_EQ(SetContent(memory.get(), "abc", 3), 1);

  Handle none(Make(L"/", eHttpPost, eHttpContentNone));
  EXPECT_EQ(SetContent(none.get(), "abc", 3), 0) << "no body source";
  Handle multipart(Make(L"/", eHttpPost, eHttpContentMultipart));
  EXPECT_EQ(SetContent(multipart.get(), "abc", 3), 0);
  // A form body takes ready-made bytes through SetContent as well as single fields through
  // AddRequestParam.
  Handle form(Make(L"/", eHttpPost, eHttpContentForm));
  EXPECT_EQ(SetContent(form.get(), "x=1", 3), 1);

  Handle fileBody(Make(L"/", eHttpPost, eHttpContentFile));
  // For a file body the buffer holds a wide-character path, not body bytes. A path that does not
  // exist is refused here at once, before the request runs.
  EXPECT_EQ(SetContent(fileBody.get(), L"/no/such/file", 4), 0);
  EXPECT_EQ(SetContent(fileBody.get(), path.c_str(), int32_t(path.size() * 2)), 1);

  Handle part(CreatePartFileContent(multipart.get()));
  ASSERT_TRUE(part);
  EXPECT_EQ(SetContent(part.get(), L"/no/such/file", 4), 1) << "a file part answers 1 either way";
  Handle memPart(CreatePartMemContent(multipart.get()));
  EXPECT_EQ(SetContent(memPart.get(), "abc", 3), 1);
}

TEST_F(RequestTest, MemoryBodyIsCopiedAtOnce) {
  server.Route("/m", Reply{.body = "ok"});
  Handle h(Make(L"/m", eHttpPost, eHttpContentMemory));
  char bytes[] = "original";
  ASSERT_EQ(SetContent(h.get(), bytes, 8), 1);
  // The buffer is overwritten between SetContent and ProcessRequest. If the request kept only the
  // caller's pointer, the server would receive "changed!". The length of 8 leaves out the
  // terminating zero.
  std::memcpy(bytes, "changed!", 8);
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  EXPECT_EQ(server.requests().at(0).body, "original");
  EXPECT_EQ(Body(response.get()), "ok");
  EXPECT_EQ(SetContent(response.get(), "x", 1), 0);
}

TEST(PartHandleTest, PartsNeedAMultipartRequest) {
  // This is a valid request handle, so the refusal below comes from its body kind. The
  // multipart/related request further down does give out parts.
  Handle form(CreatRequest(L"h", L"/", 0, 2, eHttpContentForm, 7, nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(Handle(CreatePartMemContent(form.get())));
  EXPECT_FALSE(Handle(CreatePartFileContent(nullptr)));
  Handle related(CreatRequest(L"h", L"/", 0, 2, eHttpContentMultipartRelated, 7, nullptr, nullptr, nullptr, 0));
  Handle part(CreatePartMemContent(related.get()));
  ASSERT_TRUE(part);
  EXPECT_FALSE(Handle(CreatePartMemContent(part.get()))) << "a part handle is not a request";
  // A part handle is not null, so these functions must look at the kind of handle they get and not
  // only at whether there is one.
  EXPECT_EQ(SetTimeOut(part.get(), 10), 0);
  EXPECT_EQ(AddRequestParam(part.get(), L"a", L"b", 1, 0), 0);
  EXPECT_EQ(StopProcess(part.get()), 0);
  EXPECT_FALSE(Handle(ProcessRequest(part.get())));
}

// Plain handles are used in place of the closing wrapper so that the test sets the order itself:
// one part goes before its request and one after it. There is nothing to compare; the test passes
// if no close touches memory that is already released. Closing null must also be harmless.
TEST(PartHandleTest, PartHandlesMayBeClosedBeforeOrAfterTheRequest) {
  HttpHandle request = CreatRequest(L"h", L"/", 0, 2, eHttpContentMultipart, 7, nullptr, nullptr, nullptr, 0);
  HttpHandle early = CreatePartMemContent(request);
  HttpHandle late = CreatePartFileContent(request);
  CloseHandle(early);
  CloseHandle(request);
  CloseHandle(late);
  CloseHandle(nullptr);
}

// ---- Caller's sources and receivers ----

class StringContent : public IHttpContent {
 public:
  // The kind can be chosen so that a test can offer a source that SetCustomContent must refuse.
  explicit StringContent(std::string text, int32_t kind = eHttpContentCustom) : text_(std::move(text)), kind_(kind) {}
  uint32_t GetSize() override { return uint32_t(text_.size()); }
  // Copies what fits and moves the position on, so repeated calls deliver the text in order. With
  // a capacity of 4, the 11 bytes of "custom body" come as 4, 4 and 3. The next call returns 0 for
  // the end and leaves the count unset, so a caller must look at the result first.
  int32_t Read(char* buffer, uint32_t capacity, uint32_t* count) override {
    size_t n = std::min<size_t>(capacity, text_.size() - pos_);
    if (n == 0) return 0;
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    *count = uint32_t(n);
    return 1;
  }
  // Lets the same text be read again from a given position. The position must not exceed the
  // text's length, because Read subtracts it from that length in unsigned arithmetic.
  int32_t Rewind(uint32_t position) override {
    pos_ = position;
    return 1;
  }
  // Refuses new content, since the text is fixed when the object is made.
  int32_t Set(const void*, int32_t, int32_t) override { return 0; }
  int32_t GetKind() override { return kind_; }

 private:
  std::string text_;
  size_t pos_ = 0;
  int32_t kind_;
};

class RecordingReceiver : public IHttpReceiver {
 public:
  // The default of 2 marks a receiver as the caller's own; the custom receiver test passes 1 to
  // have it refused. With headersOnly set, GetDefaults asks for the reply's head without its body.
  explicit RecordingReceiver(int32_t builtIn = 2, bool headersOnly = false)
      : builtIn_(builtIn), headersOnly_(headersOnly) {}
  // The block is assigned and not appended, so after a second call only the latest one remains.
  int32_t OnHeaders(const char* block, uint32_t length) override {
    headers.assign(block, length);
    return 1;
  }
  int32_t OnData(const char* bytes, uint32_t length) override {
    // A null pointer means that no bytes come and the length is only an announcement. It is kept
    // apart from the data so that a test can tell an announced body from a delivered one. Both
    // kinds of call raise the counter.
    if (bytes)
      data.append(bytes, length);
    else
      announced = length;
    ++calls;
    return 1;
  }
  // The comma expression counts the call and then returns 1, whatever the count has become.
  int32_t Begin(const wchar_t*) override { return ++begun, 1; }
  int32_t End(const wchar_t*) override { return ++ended, 1; }
  int32_t GetDefaults(int32_t* share, uint32_t* timeout, int32_t* headersOnly) override {
    *share = 0;
    *timeout = 10000;
    *headersOnly = headersOnly_ ? 1 : 0;
    return 1;
  }
  // Turns nonzero with the first End, so the receiver counts as done only after that.
  int32_t IsDone() override { return ended; }
  int32_t IsBuiltIn() override { return builtIn_; }

  // Open to the tests, because a run with a custom receiver returns null and its outcome can be
  // read only from here.
  std::string headers, data;
  uint32_t announced = 0;
  int calls = 0, begun = 0, ended = 0;

 private:
  int32_t builtIn_;
  bool headersOnly_;
};

TEST_F(RequestTest, CustomSourceMustAnswerKind8) {
  server.Route("/c", Reply{.body = "ok"});
  Handle h(Make(L"/c", eHttpPost, eHttpContentCustom));
  // Both sources live on the stack and are passed by address, so they stay the caller's property
  // and must outlive the run.
  StringContent wrong("x", eHttpContentMemory), right("custom body");
  EXPECT_EQ(SetCustomContent(h.get(), &wrong), 0);
  EXPECT_EQ(SetCustomContent(h.get(), nullptr), 0);
  EXPECT_EQ(SetCustomContent(nullptr, &right), 0);
  EXPECT_EQ(SetCustomContent(h.get(), &right), 1);
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  EXPECT_EQ(server.requests().at(0).body, "custom body");
}

TEST_F(RequestTest, CustomReceiverGetsTheReplyAndTheResultIsNull) {
  server.Route("/r", Reply{.body = std::string(5000, 'r')});
  Handle h(Make(L"/r", eHttpGet, eHttpContentNone, eHttpReceiverCustom, L""));
  RecordingReceiver builtIn(1), mine;
  // A receiver that calls itself built in is refused, as is null. Neither refusal prevents setting
  // a proper one afterwards.
  EXPECT_EQ(SetCustomReceiver(h.get(), &builtIn), 0);
  EXPECT_EQ(SetCustomReceiver(h.get(), nullptr), 0);
  EXPECT_EQ(SetCustomReceiver(h.get(), &mine), 1);
  // Null is the expected result here even though the exchange succeeds, so it cannot be taken as a
  // sign of failure with a custom receiver.
  EXPECT_FALSE(Handle(ProcessRequest(h.get())));
  EXPECT_EQ(mine.data, std::string(5000, 'r'));
  // The 5000 bytes are split into 4096 and 904, and no further call is made for the end of the
  // body.
  EXPECT_EQ(mine.calls, 2) << "a block of 4096 bytes, then the rest";
  EXPECT_EQ(mine.begun, 1);
  EXPECT_EQ(mine.ended, 1);
  // The status line has 15 characters and its line break 2, hence 17. The line break is part of
  // the block handed over.
  EXPECT_EQ(mine.headers.substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST_F(RequestTest, HeadersOnlyReceiverGetsTheLengthAndNoBody) {
  server.Route("/size", Reply{.body = std::string(100000, 's')});
  ProgressLog log;
  Handle h(Make(L"/size", eHttpGet, eHttpContentMemory, eHttpReceiverCustom, L"", &log));
  RecordingReceiver head(2, true);
  ASSERT_EQ(SetCustomReceiver(h.get(), &head), 1);
  EXPECT_FALSE(Handle(ProcessRequest(h.get())));
  // The length arrives through OnData with a null pointer, which is why the data stays empty while
  // the announced size is set.
  EXPECT_EQ(head.announced, 100000u);
  EXPECT_TRUE(head.data.empty());
  EXPECT_EQ(head.ended, 1);
  // The whole list is compared, so an additional, missing or reordered stage fails the test. Stage
  // 7 carries the HTTP status.
  EXPECT_EQ(log.Stages(), (std::vector<Stage>{{1, 0}, {2, 5}, {7, 200}, {2, 7}})) << "no stage 4";
}

// The empty file name is enough to create the request, so the missing receiver shows only when it
// runs. It must stop before anything is sent, which the empty server log proves.
TEST_F(RequestTest, ReceiverKind8WithoutAReceiverDoesNotRun) {
  Handle h(Make(L"/x", eHttpGet, eHttpContentNone, eHttpReceiverCustom, L""));
  EXPECT_FALSE(Handle(ProcessRequest(h.get())));
  EXPECT_TRUE(server.requests().empty());
}

// ---- Running, responses and closing ----

TEST_F(RequestTest, ResponseFunctionsCheckTheirHandle) {
  server.Route("/r", Reply{.headers = {{"X-Answer", "42"}}, .body = "body"});
  Handle h(Make(L"/r"));
  EXPECT_EQ(StopProcess(h.get()), 0) << "not running";
  EXPECT_EQ(StopProcess(nullptr), 0);
  EXPECT_FALSE(Handle(ProcessRequest(nullptr)));
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  EXPECT_FALSE(Handle(ProcessRequest(h.get()))) << "a request runs once";
  EXPECT_FALSE(Handle(ProcessRequest(response.get())));

  // Names are matched without regard to case: the server sends "X-Answer". "StatusCode" is looked
  // up in the same way and gives the status as text.
  EXPECT_STREQ(GetHeaderValueByName(response.get(), L"x-answer"), L"42");
  EXPECT_STREQ(GetHeaderValueByName(response.get(), L"StatusCode"), L"200");
  EXPECT_EQ(GetHeaderValueByName(response.get(), L"X-Missing"), nullptr);
  EXPECT_EQ(GetHeaderValueByName(response.get(), nullptr), nullptr);
  // The request handle gives out neither headers nor a body, even after a successful run; both
  // belong to the response handle.
  EXPECT_EQ(GetHeaderValueByName(h.get(), L"X-Answer"), nullptr);
  EXPECT_EQ(GetMemContentPtr(h.get(), nullptr), nullptr);
  EXPECT_NE(GetMemContentPtr(response.get(), nullptr), nullptr) << "the length pointer may be null";

  // Either handle may go first.
  h = nullptr;
  EXPECT_EQ(Body(response.get()), "body");
}

TEST_F(RequestTest, FileReceiverStoresTheReplyAndHasNoMemoryBody) {
  std::string body = Pattern(10000);
  server.Route("/file", Reply{.body = body});
  auto target = File("out/reply.bin");
  Handle h(Make(L"/file", eHttpGet, eHttpContentNone, eHttpReceiverFile, zx::FromPath(target).c_str()));
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  EXPECT_EQ(zx::testing::ReadBytes(target), body);
  // A file receiver does return a response, unlike a custom one, but the body is only in the file,
  // so there is no memory to point to.
  EXPECT_EQ(GetMemContentPtr(response.get(), nullptr), nullptr);
}

TEST(HttpConfigTest, AnswersOne) { EXPECT_EQ(HttpConfig(), 1); }

// ---- Proxy ----

TEST_F(RequestTest, DirectProxyRecordIsTurnedIntoType1AndGoesDirect) {
  server.Route("/d", Reply{.body = "direct"});
  Handle h(Make(L"/d"));
  CHttpProxyInfo info{};
  // Type 2 stands here with an empty proxy name, since the braces zero the rest of the record.
  // With no proxy to use, the call rewrites the type to 1.
  info.type = 2;
  EXPECT_EQ(AddProxyOption(h.get(), &info), 1);
  EXPECT_EQ(info.type, 1) << "the caller's record is changed too";
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  EXPECT_EQ(Body(response.get()), "direct");
  // A direct request names only the path; through a proxy the target would be the full address, as
  // in the next test.
  EXPECT_EQ(server.requests().at(0).target, "/d");

  CHttpProxyInfo bad{};
  bad.type = 3;
  EXPECT_EQ(AddProxyOption(h.get(), &bad), 0);
  EXPECT_EQ(AddProxyOption(h.get(), nullptr), 0);
  EXPECT_EQ(AddProxyOption(nullptr, &info), 0);
}

TEST_F(RequestTest, NamedProxyCarriesTheRequestAndItsCredentials) {
  // The loopback server plays the proxy: it asks for credentials once.
  const std::string expected = "Basic dXNlcjpzM2NyZXQtcHc=";  // user:s3cret-pw
  // The route is the full URL because that is what a client sends to a proxy. A request without
  // credentials gets 407 and a Basic challenge, and the repeated one is answered by comparing its
  // header with the expected value.
  server.Route("http://far.invalid/p", [&](const zx::testing::LoggedRequest& r) {
    auto auth = r.header("Proxy-Authorization");
    if (!auth) return Reply{.status = 407, .headers = {{"Proxy-Authenticate", "Basic realm=\"p\""}}, .body = "auth"};
    return Reply{.status = *auth == expected ? 200 : 403, .body = "via proxy"};
  });
  std::vector<std::wstring> trace;
  // The sink writes into a local vector by reference, so it must be removed before that vector
  // goes away. This happens right after the run, ahead of the first ASSERT, which could leave the
  // test early.
  zx::SetDebugSink([&](std::wstring_view line) { trace.emplace_back(line); });

  // Names under ".invalid" are reserved and never resolve, so the request can reach the test
  // server only by way of the proxy.
  Handle h(CreatRequest(L"far.invalid", L"/p", 0, 1, 1, 7, nullptr, nullptr, nullptr, 0));
  CHttpProxyInfo info{};
  info.type = 2;
  std::swprintf(info.proxyName, 256, L"127.0.0.1:%u", unsigned(server.port()));
  std::wcscpy(info.userName, L"user");
  std::wcscpy(info.password, L"s3cret-pw");
  EXPECT_EQ(AddProxyOption(h.get(), &info), 1);
  Handle response(ProcessRequest(h.get()));
  zx::SetDebugSink(nullptr);

  ASSERT_TRUE(response);
  EXPECT_EQ(Body(response.get()), "via proxy");
  auto logged = server.requests();
  ASSERT_FALSE(logged.empty());
  // The last entry is the one to look at, since the attempt answered with 407 may be logged before
  // it.
  EXPECT_EQ(logged.back().target, "http://far.invalid/p");
  // The password must not appear in any line of debug output written during the run.
  for (const auto& line : trace) EXPECT_EQ(line.find(L"s3cret"), std::wstring::npos);
}

TEST_F(RequestTest, ProxyListPicksTheEntryForTheScheme) {
  server.Route("http://far.invalid/s", Reply{.body = "picked"});
  Handle h(CreatRequest(L"far.invalid", L"/s", 0, 1, 1, 7, nullptr, nullptr, nullptr, 0));
  CHttpProxyInfo info{};
  info.type = 2;
  // The request is plain HTTP, so the second entry applies. Taking simply the first would lead to
  // port 1 and not to this server.
  std::swprintf(info.proxyName, 256, L"https=127.0.0.1:1;http=127.0.0.1:%u", unsigned(server.port()));
  ASSERT_EQ(AddProxyOption(h.get(), &info), 1);
  Handle response(ProcessRequest(h.get()));
  ASSERT_TRUE(response);
  EXPECT_EQ(Body(response.get()), "picked");
}

// ---- The shared library ----

TEST(WebmuleLibraryTest, ExportsTheRequestFunctions) {
  // RTLD_NOW resolves all symbols while loading, so an unresolved function makes this call fail
  // instead of a later one.
  void* lib = dlopen(WEBMULE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // The names are looked up unmangled, so these functions must keep C linkage as well as their
  // exact spelling.
  for (const char* name : {"CreatRequest", "CreatRequestWithPort", "CreatePartFileContent", "CreatePartMemContent",
                           "AddHeader", "AddOption", "AddProxyOption", "SetContent", "SetCustomContent",
                           "SetCustomReceiver", "AddRequestParam", "SetTimeOut", "ProcessRequest", "GetMemContentPtr",
                           "GetHeaderValueByName", "StopProcess", "CloseHandle", "HttpConfig"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  // The string is the mangled form of webmule::CHttpSession::Run() and has to follow any change to
  // that name or its parameters.
  EXPECT_EQ(dlsym(lib, "_ZN7webmule12CHttpSession3RunEv"), nullptr) << "internals stay hidden";
  dlclose(lib);
}

}  // namespace
}  // namespace webmule::testing
