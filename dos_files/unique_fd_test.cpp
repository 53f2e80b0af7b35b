#include "unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace velmora {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesItsDescriptorWhenItGoesOutOfScope) {
  int fd = -1;
  {
    UniqueFd owned(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    fd = owned.get();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
}

// After Close the number may be handed to another open; the owner must not
// close that one as well when it goes.
TEST(UniqueFd, CloseGivesUpTheDescriptorForGood) {
  int reused = -1;
  {
    UniqueFd owned(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int fd = owned.get();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(owned.Close(), 0);
    EXPECT_EQ(owned.get(), -1);
    EXPECT_FALSE(IsOpen(fd));
    reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(reused, fd) << "the lowest free number comes back";
  }
  EXPECT_TRUE(IsOpen(reused));
  ::close(reused);
}

// A moved-from owner holds nothing; the descriptor is closed once, by the
// owner that holds it last, and an owner given another drops its own.
TEST(UniqueFd, MovingHandsTheDescriptorOnAndClosesItOnce) {
  UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int fd = first.get();
  ASSERT_GE(fd, 0);
  int replaced = -1;
  {
    UniqueFd second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.get(), fd);
    UniqueFd third(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    replaced = third.get();
    third = std::move(second);
    EXPECT_EQ(third.get(), fd);
    EXPECT_FALSE(IsOpen(replaced)) << "the descriptor it held before was not closed";
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
}

TEST(UniqueFd, CloseReportsTheErrorOfAFailedClose) {
  UniqueFd failedOpen(::open("/nonexistent-directory/file", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(failedOpen.get(), -1);
  EXPECT_EQ(failedOpen.Close(), EBADF);
}

}  // namespace
}  // namespace velmora
