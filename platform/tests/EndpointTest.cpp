/*
 * Exercises messages between windows of different processes: a window is published, then found by
 * class and caption, by plain name or by a shared number property, and messages are sent or posted
 * to it. A peer program plays the other side; it prints lines that tell the test when it is ready
 * and what it received, and its exit code tells how it ended. Published windows appear as socket
 * files in the Runtime folder, which lies under the test's own root. The fixture destroys the
 * windows it made and empties the message queue after each test.
 */
#include "platform/Endpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Folders.h"
#include "tests/PeerProcess.h"
#include "tests/RunLoopAtMost.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

using testing::RunLoopAtMost;

using namespace std::chrono_literals;

// The peer's payload: SIZE bytes of this pattern.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // Byte i is the low eight bits of i * 31 + 7, so the block starts 7, 38, 69; i = 8 gives 255 and
  // i = 9 wraps to 30. The sequence repeats after 256 bytes, so lost or shifted bytes show up
  // unless the shift is a multiple of 256.
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 31 + 7) & 0xFF);
  return bytes;
}

// This is 32-bit FNV-1a: each byte is xored in before the multiplication, and the product wraps
// modulo 2^32. The peer's answers are compared with it, so both sides must compute it alike. Over
// no bytes it returns the start value.
uint32_t Fnv32(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

std::vector<fs::path> SocketsIn(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".sock") out.push_back(e.path());
  return out;
}

class EndpointTest : public testing::RootedTest {
 protected:
  void TearDown() override {
    // A test may have destroyed its window already, and the handle is still in the list, so this
    // relies on a repeated DestroyWindow being tolerated.
    for (Hwnd w : windows_) DestroyWindow(w);
    Msg msg;
    // Whatever is still queued on this thread is thrown away here, so that it cannot turn up in
    // the message loop of a later test.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    RootedTest::TearDown();
  }
  // Destroyed by the fixture after the test's locals are gone: the test's
  // procedure does not see that WM_DESTROY.
  Hwnd MakeWindow(std::wstring_view cls, std::wstring_view caption, WindowProc proc) {
    // The wrapper holds the procedure by value because the window outlives the test body. Locals
    // that the procedure captured by reference are gone by teardown, so passing WM_DESTROY on
    // would touch dead variables.
    Hwnd w = CreateMessageWindow(cls, caption, [proc](Hwnd h, uint32_t m, uintptr_t wp, intptr_t lp) {
      return m == WM_DESTROY ? 0 : proc(h, m, wp, lp);
    });
    windows_.push_back(w);
    return w;
  }

 private:
  std::vector<Hwnd> windows_;
};

// A second instance finds the first's window and hands it a 10 KB block,
// which the first's thread receives byte for byte. Also with a Runtime
// folder whose path is too long for a socket address.
TEST_F(EndpointTest, SecondProcessDeliversCopyDataToOurWindowsThread) {
  for (bool longRoot : {false, true}) {
    SCOPED_TRACE(longRoot);
    // Copied into a string because the setenv calls below may invalidate the pointer that getenv
    // returned. The fixture must have set the variable: a string cannot be built from null.
    std::string savedRoot = std::getenv("ZENTRIX_ROOT");
    if (longRoot) {
      // The two folder names add 122 characters with their slashes, and the sample socket name
      // below has 42, so the path exceeds the 108 bytes of a Linux socket address however short
      // the root is.
      const fs::path deep = root() / std::string(60, 'd') / std::string(60, 'e');
      fs::create_directories(deep);
      ::setenv("ZENTRIX_ROOT", deep.c_str(), 1);
      ASSERT_GT((KnownFolder(Folder::Runtime) / "win-0123456789abcdef-0123456789abcdef.sock").native().size(), 108u);
    }
    const ThreadId main = CurrentThreadId();
    std::string received;
    uintptr_t dwData = 0;
    // Starts at 1 so that the 0 expected later proves the procedure really stored the value.
    uintptr_t wParam = 1;
    ThreadId ranOn = 0;
    Hwnd w = MakeWindow(L"STATIC", L"SINGLEINST_MSGWND_2008_0401",
                        [&](Hwnd hwnd, uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
                          if (msg != WM_COPYDATA) return DefWindowProc(hwnd, msg, wp, lp);
                          const auto* cds = reinterpret_cast<const CopyDataStruct*>(lp);
                          // The bytes are copied out at once, since the block belongs to the
                          // sender and is valid only while WM_COPYDATA is being handled.
                          received.assign(static_cast<const char*>(cds->lpData), cds->cbData);
                          dwData = cds->dwData;
                          wParam = wp;
                          ranOn = CurrentThreadId();
                          // Ends the RunLoopAtMost below with exit code 0. The 1234 returned next
                          // is the answer to the send, which the peer prints as its result.
                          PostQuitMessage(0);
                          return 1234;
                        });
    ASSERT_TRUE(PublishWindow(w));

    // The peer is given class and caption in lower case, although the window was made with a
    // differently written pair: matching ignores case.
    testing::PeerProcess second({"send-copydata", "static", "singleinst_msgwnd_2008_0401", "1025", "10240"});
    ASSERT_TRUE(second.started());
    // The loop must run before the peer's output is read. The procedure runs on this thread, and
    // the peer has no result to print until its send has been answered.
    EXPECT_EQ(RunLoopAtMost(), 0);
    EXPECT_EQ(second.ReadLine(), "result 1234");
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(ranOn, main);
    EXPECT_EQ(dwData, 1025u);
    EXPECT_EQ(wParam, 0u);
    EXPECT_TRUE(received == Pattern(10240)) << "received " << received.size() << " bytes";
    DestroyWindow(w);
    ::setenv("ZENTRIX_ROOT", savedRoot.c_str(), 1);
  }
}

TEST_F(EndpointTest, WeFindAnotherProcesssWindowSendAndPost) {
  testing::PeerProcess host({"serve", "_VORTAL_20090309_1", "Craftory"});
  ASSERT_EQ(host.ReadLine(), "ready");

  Hwnd w = FindWindow(L"_vortal_20090309_1", L"CRAFTORY");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(GetWindowThreadId(w), 0u) << "not a window of this process";
  // A null class or caption leaves that criterion out. When both are given both must match, so
  // Craftory2 finds nothing although the class is right.
  EXPECT_EQ(FindWindow(L"_VORTAL_20090309_1", nullptr), w);
  EXPECT_EQ(FindWindow(nullptr, L"Craftory"), w);
  EXPECT_EQ(FindWindow(L"_VORTAL_20090309_1", L"Craftory2"), nullptr);
  EXPECT_EQ(FindWindow(L"STATIC", nullptr), nullptr);

  // The record of a theme upload (2147): 2304 bytes, sent first, then the id posted.
  const std::string record = Pattern(2304);
  CopyDataStruct cds{2147, uint32_t(record.size()), record.data()};
  // The peer answers with the hash of the bytes plus dwData, so this one number shows that both
  // the content and the id arrived intact.
  EXPECT_EQ(SendMessage(w, WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&cds)), intptr_t(Fnv32(record)) + 2147);
  EXPECT_EQ(host.ReadLine(), "copydata 2147 2304");
  const std::string big = Pattern(10240);
  cds = CopyDataStruct{7, uint32_t(big.size()), big.data()};
  EXPECT_EQ(SendMessage(w, WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&cds)), intptr_t(Fnv32(big)) + 7);
  EXPECT_EQ(host.ReadLine(), "copydata 7 10240");
  // A block of no bytes with a null pointer is a valid message. The hash is then the start value
  // 2166136261, and the expected answer 2166136270.
  cds = CopyDataStruct{9, 0, nullptr};
  EXPECT_EQ(SendMessage(w, WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&cds)), intptr_t(Fnv32("")) + 9);
  EXPECT_EQ(host.ReadLine(), "copydata 9 0");

  intptr_t result = 0;
  // For this message the peer returns the sum of both parameters: 40 + 2 gives 42, and 1 + -101
  // gives -100, so negative values survive the trip in both directions.
  EXPECT_TRUE(SendMessageTimeout(w, WM_USER + 2, 40, 2, 20000, &result));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(SendMessage(w, WM_USER + 2, 1, -101), -100);

  EXPECT_TRUE(PostMessage(w, WM_USER + 1, 5, -3));
  EXPECT_TRUE(PostMessage(w, WM_USER + 1, 6, 0));
  // PostMessage brings back no answer from the procedure, so the peer's printed lines are the
  // evidence that both messages arrived, and in the order they were posted.
  EXPECT_EQ(host.ReadLine(), "post 5 -3");
  EXPECT_EQ(host.ReadLine(), "post 6 0");
  EXPECT_FALSE(PostMessage(w, WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&cds))) << "a block is only sent";

  EXPECT_TRUE(PostMessage(w, WM_CLOSE, 0, 0));
  // Waiting for the peer to exit makes the checks below certain to meet a dead window rather than
  // one still closing.
  EXPECT_EQ(host.Wait(), 7);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessage(w, WM_USER + 1, 0, 0));
  // A live peer would answer 1 + 1 with 2; the 0 shows that the send reached nobody.
  EXPECT_EQ(SendMessage(w, WM_USER + 2, 1, 1), 0);
  EXPECT_EQ(FindWindow(L"_VORTAL_20090309_1", L"Craftory"), nullptr);
}

TEST_F(EndpointTest, AStaleSocketOfAKilledProcessDoesNotBlockANewOwner) {
  testing::PeerProcess first({"serve", "STATIC", "SINGLEINST_MSGWND_2008_0401"});
  ASSERT_EQ(first.ReadLine(), "ready");
  Hwnd ours = MakeWindow(L"STATIC", L"SINGLEINST_MSGWND_2008_0401", DefWindowProc);
  EXPECT_FALSE(PublishWindow(ours)) << "the live owner keeps its name";

  // A killed process gets no chance to withdraw its window, which is how its socket file comes to
  // be left over.
  first.Kill();
  const auto sockets = SocketsIn(KnownFolder(Folder::Runtime));
  ASSERT_EQ(sockets.size(), 1u) << "the dead process left its socket behind";
  // Our own window is not published yet, so the dead process's socket is the only trace this peer
  // could follow. Its exit code is 4 when it finds no window and 0 when the post succeeds.
  testing::PeerProcess early({"post", "STATIC", "SINGLEINST_MSGWND_2008_0401", "2024", "1", "0"});
  EXPECT_EQ(early.Wait(), 4) << "a dead window is not found";
  EXPECT_EQ(FindWindow(L"STATIC", L"SINGLEINST_MSGWND_2008_0401"), ours) << "ours, in this process";

  ASSERT_TRUE(PublishWindow(ours));
  struct stat st {};
  // This path was noted before our window was published. Together with the folder being empty
  // after DestroyWindow below, it shows that the new socket took the stale one's place instead of
  // being added beside it.
  ASSERT_EQ(::stat(sockets[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(KnownFolder(Folder::Runtime).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A later process finds the new owner.
  testing::PeerProcess poster({"post", "STATIC", "SINGLEINST_MSGWND_2008_0401", "2024", "1", "0"});
  EXPECT_EQ(poster.Wait(), 0);

  DestroyWindow(ours);
  EXPECT_TRUE(SocketsIn(KnownFolder(Folder::Runtime)).empty()) << "destroying withdraws the window";
  testing::PeerProcess late({"post", "STATIC", "SINGLEINST_MSGWND_2008_0401", "2024", "1", "0"});
  EXPECT_EQ(late.Wait(), 4) << "nothing to find any more";
}

TEST_F(EndpointTest, PlainNamesAreFoundApartFromClassAndCaption) {
  testing::PeerProcess viewer({"serve-named", "vistelleexe"});
  ASSERT_EQ(viewer.ReadLine(), "ready");
  Hwnd w = FindNamedWindow(L"vistelleexe");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(FindWindow(nullptr, L"vistelleexe"), nullptr);
  EXPECT_EQ(FindNamedWindow(L"other"), nullptr);
  EXPECT_EQ(SendMessage(w, WM_USER + 2, 2000, 159), 2159);
  EXPECT_TRUE(PostMessage(w, WM_CLOSE, 0, 0));
  EXPECT_EQ(viewer.Wait(), 7);

  // In this process, the name leads to our own window.
  Hwnd mine = MakeWindow(L"frame", L"", DefWindowProc);
  // The name is free again because the peer that held it has exited. The second attempt below
  // fails even though it is the same window that already holds the name.
  ASSERT_TRUE(PublishWindowAs(mine, L"vistelleexe"));
  EXPECT_EQ(FindNamedWindow(L"VISTELLEEXE"), mine);
  EXPECT_FALSE(PublishWindowAs(mine, L"vistelleexe")) << "one owner per name";
}

TEST_F(EndpointTest, WindowsAreFoundByASharedNumberPropertyButAddressesStayHome) {
  testing::PeerProcess viewer({"serve-property", "_VORTAL_20090309_1", "Viewer", "vistelleexe", "1"});
  const auto address = viewer.ReadLine();
  // Searching backwards from position 0 is a test for a prefix. The eight characters of the word
  // and its space are cut off further down to get the number.
  ASSERT_TRUE(address && address->rfind("address ", 0) == 0) << address.value_or("");
  ASSERT_EQ(viewer.ReadLine(), "ready");
  Hwnd w = FindWindowByProperty(L"VistelleExe", 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SendMessage(w, WM_USER + 2, 2000, 159), 2159) << "the handle reaches the peer";
  EXPECT_EQ(FindWindowByProperty(L"vistelleexe", 2), nullptr);
  EXPECT_EQ(FindWindowByProperty(L"other", 1), nullptr);
  // The peer's address property is never matched from here, even with its value.
  EXPECT_EQ(FindWindowByProperty(L"main", std::stoi(address->substr(8))), nullptr);

  // Windows of this process come first, and only shared numbers count.
  Hwnd local = MakeWindow(L"frame", L"", DefWindowProc);
  ASSERT_TRUE(SetWindowProperty(local, L"vistelleexe", 1));
  EXPECT_EQ(GetWindowProperty(local, L"VISTELLEEXE"), 1);
  // The local window has the property but has not shared it, so the search passes over it and
  // reaches the peer's window. Once shared, the local one wins.
  EXPECT_EQ(FindWindowByProperty(L"vistelleexe", 1), w);
  ASSERT_TRUE(SetSharedWindowProperty(local, L"vistelleexe", 1));
  EXPECT_EQ(FindWindowByProperty(L"vistelleexe", 1), local);
  EXPECT_TRUE(RemoveWindowProperty(local, L"vistelleexe"));
  EXPECT_EQ(GetWindowProperty(local, L"vistelleexe"), 0);
  EXPECT_FALSE(RemoveWindowProperty(local, L"vistelleexe"));
  EXPECT_EQ(FindWindowByProperty(L"vistelleexe", 1), w);

  EXPECT_TRUE(PostMessage(w, WM_CLOSE, 0, 0));
  EXPECT_EQ(viewer.Wait(), 7);
  EXPECT_EQ(FindWindowByProperty(L"vistelleexe", 1), nullptr);
  DestroyWindow(local);
  EXPECT_FALSE(SetWindowProperty(local, L"vistelleexe", 1)) << "a gone window keeps nothing";
}

TEST_F(EndpointTest, OnlyLiveWindowsOfThisProcessArePublished) {
  EXPECT_FALSE(PublishWindow(nullptr));
  Hwnd w = MakeWindow(L"x", L"y", DefWindowProc);
  // The handle is not null but its window is gone, which is a separate ground for refusal. Neither
  // refusal may leave a socket file behind.
  DestroyWindow(w);
  EXPECT_FALSE(PublishWindow(w));
  EXPECT_TRUE(SocketsIn(KnownFolder(Folder::Runtime)).empty());
}

}  // namespace
}  // namespace zx
