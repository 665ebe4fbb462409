// The manager's two locks and the one connection: the start-up race of the
// opening thread against the first writes, what other threads see of an
// opening, and outer transactions that other threads' writes must not join.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "contentdb/Pz4DB.h"
#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "core/Pz4DbMgr.h"
#include "core/SqlText.h"
#include "tests/DbTestSupport.h"

namespace {

using pz4db::testing::DbTest;
using pz4db::testing::Rows;
using pz4db::testing::Tool;
using Strings = std::vector<std::string>;

// Runs `work` on a thread of its own and waits for it within a generous
// bound. A thread still running then is deadlocked: nothing can release its
// locks, so the process cannot go on and the test ends it.
void FinishesOrDeadlocked(const char* what, const std::function<void()>& work) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    work();
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  if (!cv.wait_for(lock, std::chrono::seconds(90), [&] { return done; })) {
    std::fprintf(stderr, "%s: deadlocked\n", what);
    std::fflush(stderr);
    std::_Exit(3);
  }
  lock.unlock();
  worker.join();
}

tagTagRow NamedTag(const wchar_t* name) {
  tagTagRow row;
  row.TagName = name;
  return row;
}

// The manager thread opens while this thread writes thumbnails at once:
// both take the opening lock and the database lock, in one order.
TEST_F(DbTest, ThumbnailWritesRightAfterDbInitFinish) {
  IPz4ThumbDbTool* tool = Tool<IPz4ThumbDbTool>(IID_IPz4ThumbDbTool);
  ASSERT_NE(tool, nullptr);
  IDbFileThumb* record = Tool<IDbFileThumb>(IID_IDbFileThumb);
  record->SetFileName(L"/batch.jpg");
  FinishesOrDeadlocked("thumbnail writes after DbInit", [&] {
    for (int round = 0; round < 40; ++round) {
      DbUnInit();
      DbInit();
      const unsigned char time[8] = {1};
      const unsigned char bytes[3] = {'a', 'b', 'c'};
      const int32_t size = 3;
      if (round % 2) {
        tool->PutThumb(L"/single.jpg", time, bytes, &size, 1);
      } else {
        IDbFileThumb* items[1] = {record};
        tool->PutFileThumb(items, 1);
      }
    }
  });
  EXPECT_EQ(Rows(DbFile(), "select fileName from tblThumbInfo order by 1"), (Strings{"/batch.jpg", "/single.jpg"}));
  record->Release();
  tool->Release();
}

// What another thread gets from the manager during an opening is an open
// database with its whole schema, or nothing.
TEST_F(DbTest, OtherThreadsGetTheDatabaseOnlyOpenedAndBuilt) {
  for (int round = 0; round < 20; ++round) {
    DbUnInit();
    std::filesystem::remove(DbFile());
    std::atomic<int> unready{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
      readers.emplace_back([&] {
        // Until the first database handed out; the last table built must be there.
        for (;;) {
          IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
          if (!db) continue;
          pz4db::GxPtr<IGXRecordset> rs;
          db->Query(L"select count(*) from tblFaceCache", rs.put());
          if (!rs) ++unready;
          return;
        }
      });
    DbInit();
    FinishesOrDeadlocked("readers of an opening", [&] {
      for (auto& t : readers) t.join();
    });
    EXPECT_EQ(unready.load(), 0) << "round " << round;
  }
}

// A file that cannot be opened is never handed out, so no thread uses a
// database object that the failed opening frees.
TEST_F(DbTest, AFailedOpeningHandsNoDatabaseOut) {
  std::filesystem::create_directories(DbFile());  // a folder where the file belongs
  std::atomic<int> handed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase()) {
          ++handed;
          db->Execute(L"select 1");
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(handed.load(), 0);
}

// The host's outer thumbnail transaction holds the database for its whole
// length: a write of another thread waits for its commit instead of joining
// it, so what that write reports done is in the file.
TEST_F(DbTest, AnotherThreadsWriteNeverJoinsTheThumbnailToolsTransaction) {
  IPz4ThumbDbTool* thumbs = Tool<IPz4ThumbDbTool>(IID_IPz4ThumbDbTool);
  IPz4TagDbTool* tags = Tool<IPz4TagDbTool>(IID_IPz4TagDbTool);
  ASSERT_NE(thumbs, nullptr);
  ASSERT_NE(tags, nullptr);
  std::vector<tagTagRow> warm;
  tags->QueryAllTags(&warm);

  ASSERT_EQ(thumbs->BeginTrans(), 0);
  const unsigned char time[8] = {};
  const int32_t none = 0;
  thumbs->PutThumb(L"/in-the-transaction", time, nullptr, &none, 1);
  std::atomic<bool> done{false};
  Strings seenWhenDone;
  std::thread other([&] {
    std::vector<tagTagRow> rows{NamedTag(L"written by another thread")};
    EXPECT_EQ(tags->AddTag(&rows), 1);
    seenWhenDone = Rows(DbFile(), "select TagName from tblTag where TagID <> 0");
    done = true;
  });
  // Until the other thread has either finished or queued for the database.
  while (!done && CDbLock::Waiters() == 0) std::this_thread::yield();
  EXPECT_EQ(thumbs->CommitTrans(), 0);
  other.join();
  EXPECT_EQ(seenWhenDone, Strings{"written by another thread"});
  EXPECT_EQ(Rows(DbFile(), "select fileName from tblThumbInfo"), Strings{"/in-the-transaction"});
  tags->Release();
  thumbs->Release();
}

// The same for the project tool's update, whose outer transaction covers
// the contents of the first row: a tag written meanwhile is in the file as
// soon as its writer is told so.
TEST_F(DbTest, TagWritesDuringProjectUpdatesAreInTheFileWhenDone) {
  IPz4PrjDbTool* projects = Tool<IPz4PrjDbTool>(IID_IPz4PrjDbTool);
  IPz4TagDbTool* tags = Tool<IPz4TagDbTool>(IID_IPz4TagDbTool);
  ASSERT_NE(projects, nullptr);
  std::vector<tagTagRow> warm;
  tags->QueryAllTags(&warm);
  tagProjectRow row;
  row.Guid = L"{updated}";
  for (int i = 0; i < 40; ++i) {
    tagPrjContentItem item;
    item.ContentGuid = L"content-" + std::to_wstring(i);
    item.Kind = L"PIC";
    item.PicPath = L"/p" + std::to_wstring(i) + L".jpg";
    row.Contents.push_back(item);
  }
  const std::vector<tagProjectRow> rows{row};
  std::atomic<bool> stop{false};
  std::thread updater([&] {
    while (!stop) projects->UpdateProjectFiles(&rows);
  });
  int missing = 0;
  for (int i = 0; i < 60; ++i) {
    const std::wstring name = L"tag-" + std::to_wstring(i);
    std::vector<tagTagRow> one{NamedTag(name.c_str())};
    ASSERT_EQ(tags->AddTag(&one), 1);
    if (Rows(DbFile(), "select count(*) from tblTag where TagName='tag-" + std::to_string(i) + "'") != Strings{"1"})
      ++missing;
  }
  stop = true;
  updater.join();
  EXPECT_EQ(missing, 0);
  tags->Release();
  projects->Release();
}

#ifndef NDEBUG
// The lock rules are checked, not only followed: a debug build stops at the
// first call that breaks one.
TEST_F(DbTest, BreakingALockRuleStopsADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CDbLock lock;
        CPz4DbMgr::Instance().GetDatabase();
      },
      "the database opened under the database lock");
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  ASSERT_NE(db, nullptr);
  EXPECT_DEATH((new CDbTransaction(db))->Release(), "a transaction outside the database lock");
}
#endif

}  // namespace
