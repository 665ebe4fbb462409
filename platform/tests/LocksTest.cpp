// The critical section and the named mutex wrappers the print-service,
// upload and update code share.
#include "platform/Locks.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/Fixtures.h"

namespace {

class LocksTest : public zx::testing::RootedTest {};

TEST_F(LocksTest, NamedMutexIsExclusiveAcrossHandles) {
  CNamedMutex a(L"Zentrix test history mutex");
  ASSERT_EQ(a.Wait(1000), 0);
  std::thread other([] {
    CNamedMutex b(L"Zentrix test history mutex");
    EXPECT_EQ(b.Wait(0), -1);
  });
  other.join();
  a.Release();
  std::thread after([] {
    CNamedMutex b(L"Zentrix test history mutex");
    EXPECT_EQ(b.Wait(1000), 0);
  });  // b's destructor releases it
  after.join();
  CCritSection cs;
  EXPECT_EQ(cs.Lock(), 0);
  EXPECT_EQ(cs.Lock(), 0);  // recursive
  cs.Unlock();
  cs.Unlock();
}

}  // namespace
