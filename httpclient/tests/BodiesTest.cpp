// Body sources, parts, the multipart framing, header lists and the built-in
// receiver, tested as objects.
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "HttpByteBuffer.h"
#include "HttpContent.h"
#include "HttpHeaderList.h"
#include "HttpReceiver.h"
#include "tests/TestSupport.h"
#include "platform/Folders.h"

namespace webmule::testing {
namespace {

// Reads a source to its end in blocks of `capacity`; stops at the first 0.
std::string Drain(IHttpContent& source, uint32_t capacity, int* reads = nullptr) {
  std::string out;
  std::string block(capacity, '\0');
  uint32_t n = 0;
  int count = 0;
  // Read answers 0 both at the end and on a failure, so a source that fails partway just gives a
  // shorter string; the callers notice by comparing the whole result.
  while (source.Read(block.data(), capacity, &n)) {
    out.append(block.data(), n);
    // Ends the loop on the 100001st successful read, so a source that never answers 0 fails its
    // comparison instead of hanging the run.
    if (++count > 100000) break;
  }
  // The last read, the one that answered 0, is not counted.
  if (reads) *reads = count;
  return out;
}

// ---- Header lists ----

TEST(HeaderListTest, SerialisesNameColonValueLinesAndAClosingLine) {
  struct Case {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    std::string block;
  };
  const Case cases[] = {
      {{}, "\r\n"},
      {{{L"A", L"1"}}, "A: 1\r\n\r\n"},
      {{{L"A", L"1"}, {L"A", L"2"}, {L"B", L""}}, "A: 1\r\nA: 2\r\nB: \r\n\r\n"},
      {{{L"X-N\u00e4me", L"\u20ac"}}, "X-N\xc3\xa4me: \xe2\x82\xac\r\n\r\n"},
  };
  for (const Case& c : cases) {
    HttpHeaderList list;
    for (auto& [n, v] : c.entries) list.Add(n.c_str(), v.c_str());
    EXPECT_EQ(list.Serialise(), c.block);
    // The last case tells bytes from characters: its block is 13 wide characters but 16 bytes,
    // since U+00E4 takes two bytes in UTF-8 and U+20AC takes three.
    EXPECT_EQ(list.SerialisedSize(), c.block.size()) << "size counts the converted bytes";
  }
}

TEST(HeaderListTest, FindsTheFirstMatchWithoutRegardToCase) {
  HttpHeaderList list;
  list.Add(L"Content-Type", L"first");
  list.Add(L"content-type", L"second");
  // A null name or a null value drops the whole entry, so the list still holds two entries below
  // and has none named x.
  list.Add(nullptr, L"x");
  list.Add(L"x", nullptr);
  EXPECT_STREQ(list.Find(L"CONTENT-TYPE"), L"first");
  EXPECT_EQ(list.Find(L"x"), nullptr);
  // Add keeps duplicates: both spellings of Content-Type stay as entries of their own, and Find
  // stops at the earlier one.
  EXPECT_EQ(list.entries().size(), 2u);

  // Overlong names and values are cut to 255 characters, not refused.
  list.Add(std::wstring(300, L'n').c_str(), std::wstring(400, L'v').c_str());
  EXPECT_EQ(list.entries().back().name.size(), 255u);
  EXPECT_EQ(list.entries().back().value.size(), 255u);
}

// Status lines and field lines as HTTP writes them; anything else makes the
// block malformed, and the list keeps what came before.
TEST(HeaderListTest, ParsesRawBlocksAsHttpDefinesThem) {
  using Entries = std::vector<std::pair<std::wstring, std::wstring>>;
  struct Case {
    const char* what;
    std::string block;
    bool ok;
    Entries entries;
  };
  // The status code becomes an entry named StatusCode in front of the fields. A bad status line
  // leaves the list empty; a bad field line keeps StatusCode and the fields before it, so
  // NoSeparator keeps A but never reaches B. Only outer white space goes ("\t v w \t" gives "v
  // w"), the first colon splits ("a: b" stays whole), and a fold joins with one space. The literal
  // after \xa6 is split because the hex escape would otherwise swallow the 1 that follows.
  const Case cases[] = {
      {"fields with and without white space",
       "HTTP/1.1 206 Partial Content\r\nX-Note: a: b\r\nTight:value\r\nSpaced: \t v w \t\r\nEmpty:\r\n"
       "Long: " + std::string(400, 'v') + "\r\n\r\n",
       true,
       {{L"StatusCode", L"206"},
        {L"X-Note", L"a: b"},
        {L"Tight", L"value"},
        {L"Spaced", L"v w"},
        {L"Empty", L""},
        {L"Long", std::wstring(255, L'v')}}},
      {"bare line feeds", "HTTP/1.0 200 OK\nA: 1\n\n", true, {{L"StatusCode", L"200"}, {L"A", L"1"}}},
      {"an empty reason", "HTTP/1.1 404 \r\n\r\n", true, {{L"StatusCode", L"404"}}},
      {"folded lines", "HTTP/1.1 200 OK\r\nX-Fold: one\r\n two \r\n\tthree\r\nB: 2\r\n\r\n", true,
       {{L"StatusCode", L"200"}, {L"X-Fold", L"one two three"}, {L"B", L"2"}}},
      {"junk inside the version", "HTTP/W\xe2\x80\xa6" "1.1 200 OK\r\n\r\n", false, {}},
      {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", false, {}},
      {"two digits", "HTTP/1.1 20 OK\r\n\r\n", false, {}},
      {"a letter in the code", "HTTP/1.1 2x0 OK\r\n\r\n", false, {}},
      {"a two-digit version", "HTTP/11 200 OK\r\n\r\n", false, {}},
      {"two spaces", "HTTP/1.1  200 OK\r\n\r\n", false, {}},
      {"no space after the code", "HTTP/1.1 200OK\r\n\r\n", false, {}},
      {"no reason and no space before it", "HTTP/1.1 200\r\n\r\n", true, {{L"StatusCode", L"200"}}},
      {"lower-case name", "http/1.1 200 OK\r\n\r\n", false, {}},
      {"a space before", " HTTP/1.1 200 OK\r\n\r\n", false, {}},
      {"nothing", "", false, {}},
      {"a line without a colon", "HTTP/1.1 200 OK\r\nA: 1\r\nNoSeparator\r\nB: 2\r\n\r\n", false,
       {{L"StatusCode", L"200"}, {L"A", L"1"}}},
      {"a space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\n", false, {{L"StatusCode", L"200"}}},
      {"a space inside the name", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", false, {{L"StatusCode", L"200"}}},
      {"an empty name", "HTTP/1.1 200 OK\r\n: x\r\n\r\n", false, {{L"StatusCode", L"200"}}},
      {"a folded status line", "HTTP/1.1 200 OK\r\n more\r\n\r\n", false, {{L"StatusCode", L"200"}}},
  };
  for (const Case& c : cases) {
    HttpHeaderList list;
    EXPECT_EQ(ParseRawHeaders(c.block, list), c.ok) << c.what;
    Entries entries;
    // Copied into pairs so that one comparison covers names, values, order and count, for the
    // failing blocks too.
    for (const auto& e : list.entries()) entries.emplace_back(e.name, e.value);
    EXPECT_EQ(entries, c.entries) << c.what;
  }
}

// ---- Memory, form and file sources ----

TEST(MemContentTest, CopiesReadsAndRewinds) {
  CHttpMemContent source;
  // A null pointer with a size and a pointer with size 0 are both refused.
  EXPECT_EQ(source.Set(nullptr, 3, 1), 0);
  EXPECT_EQ(source.Set("abc", 0, 1), 0);
  char bytes[] = "hello";
  ASSERT_EQ(source.Set(bytes, 5, 1), 1);
  // With 1 as its last argument Set makes a copy, so this change must not show in what is read
  // below.
  bytes[0] = 'J';
  EXPECT_EQ(source.GetSize(), 5u);
  EXPECT_EQ(source.GetKind(), 7);
  EXPECT_EQ(Drain(source, 2), "hello");
  // The return value says nothing about success here: the position goes from the end to 3 and the
  // next read gives "lo". The file source answers 1 for the same kind of move.
  EXPECT_EQ(source.Rewind(3), 0) << "answers 0 but moves";
  EXPECT_EQ(Drain(source, 10), "lo");
  source.Rewind(6);  // outside: stays at the end
  EXPECT_EQ(Drain(source, 10), "");
  // With 0 as the last argument the source owns the block, so it has to come from malloc and the
  // test must not free it. Set also starts again at position 0, although the old data had been
  // read to its end.
  char* block = static_cast<char*>(std::malloc(2));
  std::memcpy(block, "ok", 2);
  ASSERT_EQ(source.Set(block, 2, 0), 1) << "takes over a malloc'd block";
  EXPECT_EQ(Drain(source, 10), "ok");
}

TEST(FormContentTest, JoinsFieldsAndReplacesOnSet) {
  CHttpFormContent form;
  EXPECT_EQ(form.AddField(L"a", L"1"), 1);
  EXPECT_EQ(form.AddField(L"b", L"\u00e9"), 1);
  // Values go out as plain UTF-8 without percent-encoding: U+00E9 is the two raw bytes C3 A9.
  EXPECT_EQ(Drain(form, 3), "a=1&b=\xc3\xa9");
  EXPECT_EQ(form.GetKind(), 2);
  EXPECT_EQ(form.Set("x=9", 3, 1), 1);
  // A refused Set leaves the body as it was, so "x=9" is still there to read.
  EXPECT_EQ(form.Set(nullptr, 3, 1), 0);
  EXPECT_EQ(Drain(form, 100), "x=9");
}

class FileSourceTest : public zx::testing::RootedTest {};

TEST_F(FileSourceTest, OpensExistingFilesOnly) {
  CHttpFileContent source;
  // After a failed Set the source acts as an empty one, and the same object can be given another
  // file later.
  EXPECT_EQ(source.Set(L"/no/such/file", 0, 0), 0);
  EXPECT_EQ(source.GetSize(), 0u);
  EXPECT_EQ(Drain(source, 10), "");
  auto file = File("src.txt");
  zx::testing::WriteBytes(file, "0123456789");
  ASSERT_EQ(source.Set(zx::FromPath(file).c_str(), 0, 0), 1);
  EXPECT_EQ(source.GetSize(), 10u);
  // Ten bytes in blocks of 4 arrive as 4, 4 and 2, so a short last block must report its true
  // length.
  EXPECT_EQ(Drain(source, 4), "0123456789");
  EXPECT_EQ(source.Rewind(7), 1);
  EXPECT_EQ(Drain(source, 4), "789");
}

// ---- Multipart ----

std::unique_ptr<CHttpMemPart> MemPart(const std::wstring& disposition, std::string_view data) {
  auto part = std::make_unique<CHttpMemPart>();
  part->headers().Add(L"Content-Disposition", disposition.c_str());
  // The callers here pass string literals, whose bytes outlive any part.
  part->SetData(data.data(), data.size());
  return part;
}

TEST(MultipartTest, BoundaryHasItsFormatAndCountsUp) {
  CHttpMultipartContent first, second;
  // The boundary string already carries its leading "--". The group captures the closing eight
  // digits, a counter that rises by one from one body to the next.
  std::regex format("--[0-9]+_[0-9]+_[0-9]{6,}_([0-9]{8})");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_match(first.boundary(), a, format)) << first.boundary();
  ASSERT_TRUE(std::regex_match(second.boundary(), b, format)) << second.boundary();
  EXPECT_EQ(std::stoul(b[1]), std::stoul(a[1]) + 1);
}

TEST(MultipartTest, OnePartIsFramedExactly) {
  CHttpMultipartContent body;
  body.AddPart(MemPart(L"form-data; name=\"f\"", "abc"));
  const std::string& B = body.boundary();
  const std::string head = "Content-Disposition: form-data; name=\"f\"\r\n\r\n";
  const std::string wire = B + "\r\n" + head + "abc" + "\r\n" + B + "--\r\n";
  // Each part costs its headers and data plus the boundary and two line ends (B + 4); the closing
  // delimiter is the boundary, "--" and a line end, again B + 4. With one part that makes 2 * (B +
  // 4).
  EXPECT_EQ(body.GetSize(), (head.size() + 3) + 2 * (B.size() + 4));
  EXPECT_EQ(body.GetSize(), wire.size());
  int reads = 0;
  EXPECT_EQ(Drain(body, 4096, &reads), wire);
  EXPECT_EQ(reads, 2) << "the parts, then the closing delimiter alone";
}

// A fixture of its own, because GoogleTest does not let TEST and TEST_F share one suite name.
class MultipartFileTest : public zx::testing::RootedTest {};

TEST_F(MultipartFileTest, EveryBufferSizeGivesTheSameBytes) {
  auto file = File("part.bin");
  std::string fileData = Pattern(10000);
  zx::testing::WriteBytes(file, fileData);

  CHttpMultipartContent body;
  body.AddPart(MemPart(L"form-data; name=\"a\"", "first"));
  auto filePart = std::make_unique<CHttpFilePart>();
  // This part has the largest header block: 63 bytes for this line, 40 for the content type and 2
  // for the blank line, 105 in all, which fits the smallest buffer tried below, 128.
  filePart->headers().Add(L"Content-Disposition", L"form-data; name=\"b\"; filename=\"part.bin\"");
  filePart->headers().Add(L"Content-Type", L"application/octet-stream");
  filePart->SetFile(zx::FromPath(file).c_str());
  body.AddPart(std::move(filePart));
  // An empty part is still framed in full: its blank line is followed directly by the line end
  // before the next boundary.
  body.AddPart(MemPart(L"form-data; name=\"c\"", ""));

  const std::string& B = body.boundary();
  const std::string wire = B + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nfirst\r\n" + B +
                           "\r\nContent-Disposition: form-data; name=\"b\"; filename=\"part.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           fileData + "\r\n" + B + "\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\n\r\n" + B +
                           "--\r\n";
  EXPECT_EQ(body.GetSize(), wire.size());
  // Any buffer that holds the largest part header gives the same stream.
  for (uint32_t capacity : {128u, 129u, 333u, 4096u, 65536u}) {
    // Each Drain leaves the body at its end, so every round has to go back to the start.
    ASSERT_EQ(body.Rewind(0), 1);
    std::string read = Drain(body, capacity);
    EXPECT_EQ(read.size(), wire.size()) << "capacity " << capacity;
    // Compared inside EXPECT_TRUE so that a mismatch does not print more than 10000 bytes twice.
    EXPECT_TRUE(read == wire) << "capacity " << capacity;
  }
}

TEST(MultipartTest, EmptySmallBufferAndRewindEdges) {
  CHttpMultipartContent empty;
  char buffer[4096];
  uint32_t n = 0;
  // Without parts there is no closing delimiter either, so size and stream are both empty. Set is
  // refused because content comes in through AddPart.
  EXPECT_EQ(empty.GetSize(), 0u);
  EXPECT_EQ(empty.Read(buffer, sizeof buffer, &n), 0);
  EXPECT_EQ(empty.Set("x", 1, 1), 0);

  CHttpMultipartContent body;
  body.AddPart(MemPart(L"form-data; name=\"f\"", "abc"));
  const uint32_t L = uint32_t(body.boundary().size());
  EXPECT_EQ(body.Read(buffer, L + 4, &n), 0) << "the framing needs more than L + 4";

  // Read without a rewind after the refused read above. That it equals the stream after Rewind(0)
  // shows that the refused read used nothing up.
  std::string whole = Drain(body, 4096);
  // Only a rewind to 0 is supported; other positions are refused and leave the body where it is.
  EXPECT_EQ(body.Rewind(5), 0);
  EXPECT_EQ(Drain(body, 4096), "") << "Rewind(5) changed nothing";
  EXPECT_EQ(body.Rewind(0), 1);
  EXPECT_EQ(Drain(body, 4096), whole);
}

TEST(MultipartTest, PartHeadersLargerThanTheBufferFail) {
  CHttpMultipartContent body;
  // The value has 218 characters, under the list's limit of 255, so it is not cut. The header
  // block comes to 243 bytes, and since headers are not split across reads, a buffer of 100 cannot
  // take it.
  body.AddPart(MemPart(L"form-data; name=\"" + std::wstring(200, L'n') + L"\"", "abc"));
  std::string out = Drain(body, 100);
  EXPECT_EQ(out, body.boundary() + "\r\n") << "the read after the opening boundary answers 0";
}

TEST(MultipartTest, MissingFilePartSendsItsHeadersOnly) {
  CHttpMultipartContent body;
  auto part = std::make_unique<CHttpFilePart>();
  part->headers().Add(L"Content-Disposition", L"form-data; name=\"f\"");
  part->SetFile(L"/no/such/file");
  body.AddPart(std::move(part));
  const std::string& B = body.boundary();
  std::string wire = B + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\r\n" + B + "--\r\n";
  // The missing file counts as zero bytes both in the size and in the stream, so the two still
  // agree.
  EXPECT_EQ(body.GetSize(), wire.size());
  EXPECT_EQ(Drain(body, 4096), wire);
}

// ---- Byte buffer ----

TEST(ByteBufferTest, GrowsWithARisingSlackThatStopsRising) {
  CHttpByteBuffer buffer;
  EXPECT_EQ(buffer.Append(nullptr, 3), 0);
  ASSERT_EQ(buffer.Append("abc", 3), 1);
  // The count is shared by the whole process and earlier tests may have raised it, so it is read
  // right after the append that used it.
  uint64_t k = CHttpByteBuffer::GrowthCount();
  // Past the cap the slack no longer follows the count, and this formula would not hold.
  if (k < CHttpByteBuffer::kSlackCountCap) {
    EXPECT_EQ(buffer.capacity(), 3 + CHttpByteBuffer::kSlackStep * k);
  }
  EXPECT_EQ(std::string(buffer.data(), buffer.length()), "abc");

  // Push the process-wide count past the cap: the slack stays at 1 MiB.
  std::string chunk(1024, 'x');
  for (uint64_t i = CHttpByteBuffer::GrowthCount(); i <= CHttpByteBuffer::kSlackCountCap + 1; ++i) {
    // Needs a new buffer each time: one that already has slack would take the byte without
    // growing, and the count would stand still.
    CHttpByteBuffer scratch;
    scratch.Append("y", 1);
  }
  CHttpByteBuffer late;
  ASSERT_EQ(late.Append(chunk.data(), chunk.size()), 1);
  // 1024 bytes of data plus 1 MiB of slack: 1049600.
  EXPECT_EQ(late.capacity(), chunk.size() + CHttpByteBuffer::kSlackStep * CHttpByteBuffer::kSlackCountCap);

  size_t length = 0;
  // The block now belongs to the caller, who frees it with std::free; the buffer is left empty.
  char* block = late.Release(&length);
  EXPECT_EQ(length, chunk.size());
  EXPECT_EQ(late.length(), 0u);
  std::free(block);
}

// ---- Built-in receiver ----

TEST(BuiltinReceiverTest, DefaultsByKind) {
  struct Case {
    int32_t kind, share;
  };
  for (Case c : {Case{7, 80}, Case{5, 10}}) {
    CHttpBuiltinReceiver receiver(c.kind);
    // Starting at -1 shows that GetDefaults really writes the values, above all headersOnly, whose
    // expected value is 0.
    int32_t share = -1, headersOnly = -1;
    uint32_t timeout = 0;
    receiver.GetDefaults(&share, &timeout, &headersOnly);
    EXPECT_EQ(share, c.share);
    EXPECT_EQ(timeout, 60000u);
    EXPECT_EQ(headersOnly, 0);
    EXPECT_EQ(receiver.IsBuiltIn(), 1);
    EXPECT_EQ(receiver.IsDone(), 0);
  }
}

TEST(BuiltinReceiverTest, MemoryBodyIsHandedOverWithoutACopy) {
  CHttpBuiltinReceiver receiver(eHttpReceiverMemory);
  std::string head = "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n";
  // The calls follow the course of a reply: headers, Begin, data in pieces, End, and then
  // TakeResponse.
  EXPECT_EQ(receiver.OnHeaders(head.data(), uint32_t(head.size())), 1);
  // A memory receiver needs no path; a file receiver refuses an empty one.
  EXPECT_EQ(receiver.Begin(L""), 1);
  EXPECT_EQ(receiver.OnData("ab", 2), 1);
  EXPECT_EQ(receiver.OnData("cd", 2), 1);
  EXPECT_EQ(receiver.End(L""), 1);
  EXPECT_EQ(receiver.IsDone(), 1);
  auto response = receiver.TakeResponse();
  ASSERT_TRUE(response && response->body);
  EXPECT_EQ(response->body->GetKind(), 7);
  EXPECT_EQ(Drain(*response->body, 10), "abcd");
  EXPECT_STREQ(response->headers.Find(L"StatusCode"), L"200");
}

class FileReceiverTest : public zx::testing::RootedTest {};

TEST_F(FileReceiverTest, CreateAndWriteFailuresAreReported) {
  CHttpBuiltinReceiver missingFolder(eHttpReceiverFile);
  // Begin creates the file but not the folders above it.
  EXPECT_EQ(missingFolder.Begin(zx::FromPath(root() / "no" / "such" / "dir" / "f").c_str()), 0);
  CHttpBuiltinReceiver noPath(eHttpReceiverFile);
  EXPECT_EQ(noPath.Begin(L""), 0);
  CHttpBuiltinReceiver full(eHttpReceiverFile);
  // On Linux /dev/full can be opened, but writing to it fails as on a full disk.
  ASSERT_EQ(full.Begin(L"/dev/full"), 1);
  std::string block(4096, 'x');
  int32_t accepted = 1;
  // Buffering may accept the first blocks before a write reaches the device, so up to 80 KiB is
  // offered until one is refused.
  for (int i = 0; i < 20 && accepted; ++i) accepted = full.OnData(block.data(), 4096);
  EXPECT_EQ(accepted, 0) << "a write that fails refuses the data";
  CHttpBuiltinReceiver late(eHttpReceiverFile);
  ASSERT_EQ(late.Begin(L"/dev/full"), 1);
  // A single byte stays in the buffer and is accepted, so the failure only shows when End writes
  // it out. Success of OnData alone does not mean the data is stored.
  EXPECT_EQ(late.OnData("x", 1), 1);
  EXPECT_EQ(late.End(L"/dev/full"), 0) << "the last write fails the end";
}

TEST_F(FileReceiverTest, StoresAndReadsTheReplyBack) {
  auto path = zx::FromPath(File("reply.bin"));
  // Longer than the new reply, so that without truncation its tail would remain after "new".
  zx::testing::WriteBytes(zx::ToPath(path), "old content that is longer");
  CHttpBuiltinReceiver receiver(eHttpReceiverFile);
  ASSERT_EQ(receiver.Begin(path.c_str()), 1);
  // The old content is gone as soon as Begin returns, before any data has come.
  EXPECT_EQ(zx::testing::ReadBytes(zx::ToPath(path)), "") << "truncated";
  receiver.OnData("new", 3);
  ASSERT_EQ(receiver.End(path.c_str()), 1);
  // OnHeaders was not called here, and there is still a response with a body.
  auto response = receiver.TakeResponse();
  ASSERT_TRUE(response && response->body);
  EXPECT_EQ(response->body->GetKind(), 5);
  EXPECT_EQ(Drain(*response->body, 10), "new");
}

}  // namespace
}  // namespace webmule::testing
