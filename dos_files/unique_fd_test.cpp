#include "unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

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

TEST(UniqueFd, CloseReportsTheErrorOfAFailedClose) {
  UniqueFd failedOpen(::open("/nonexistent-directory/file", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(failedOpen.get(), -1);
  EXPECT_EQ(failedOpen.Close(), EBADF);
}

}  // namespace
}  // namespace velmora
