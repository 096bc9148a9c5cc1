// One server per program folder: the lock, and the request to raise the
// holder's window over the local socket.

#include "server/service/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/process/tests/ServerTestSupport.h"

namespace varnel::testing {
namespace {

using Lock = SingleInstance::LockResult;

TEST(SingleInstance, OneHolderPerFolderAndANewcomerRaisesItsWindow) {
  ScratchFolder folder;
  const std::string path = folder.path().substr(0, folder.path().size() - 1);
  auto holder = std::make_unique<SingleInstance>(path);
  SingleInstance newcomer(path);
  std::string error;
  ASSERT_EQ(holder->tryLock(error), Lock::kLocked);
  EXPECT_EQ(newcomer.tryLock(error), Lock::kHeldByOther);
  int activated = 0;
  holder->onActivate = [&] { ++activated; };

  // The newcomer waits for the answer; the holder answers from the event loop.
  std::atomic<int> answered{-1};
  std::thread ask([&] { answered = newcomer.ActivatePrevInstance() ? 1 : 0; });
  EXPECT_TRUE(waitFor([&] { return answered.load() >= 0; }));
  ask.join();
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(activated, 1);

  // Gone, the lock is free and nobody answers.
  holder.reset();
  EXPECT_FALSE(newcomer.ActivatePrevInstance());
  EXPECT_EQ(newcomer.tryLock(error), Lock::kLocked);
}

TEST(SingleInstance, AFolderWithoutLockFileIsAFailure) {
  ScratchFolder folder;
  SingleInstance instance(folder.path() + "missing");
  std::string error;
  EXPECT_EQ(instance.tryLock(error), Lock::kFailed);
  EXPECT_NE(error.find("missing/Varnel2Srv.lock"), std::string::npos) << error;
}

}  // namespace
}  // namespace varnel::testing
