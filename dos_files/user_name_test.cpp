#include "user_name.h"

#include <gtest/gtest.h>
#include <pwd.h>

namespace velmora {
namespace {

TEST(UserNameOf, GivesTheLoginNameOrNothingForAnIdWithoutAnEntry) {
  // root is in every user database; an id far past any that a system hands
  // out is in none, as a file copied from another machine may carry.
  EXPECT_EQ(UserNameOf(0), std::optional<std::string>("root"));
  EXPECT_EQ(UserNameOf(static_cast<uid_t>(3999999999u)), std::nullopt);
}

}  // namespace
}  // namespace velmora
