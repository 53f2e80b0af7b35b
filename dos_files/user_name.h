// Who a user id is, for messages that name the owner of a link or the
// holder of a lock, and for the rules that weigh what a user may reach.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace velmora {

// A user as the system's user database gives them.
struct UserEntry {
  std::string name;
  gid_t gid = 0;  // the user's own group
};

// The entry of the user id; nothing when the database has none for it (a
// uid from another machine's files, a container without /etc/passwd).
std::optional<UserEntry> LookUpUser(uid_t uid);

// The login name alone.
std::optional<std::string> UserNameOf(uid_t uid);

}  // namespace velmora
