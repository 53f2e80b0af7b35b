/*
 * Asks the system's user database for a user id and copies the name and group out of its answer.
 */
#include "user_name.h"

#include <pwd.h>

#include <cerrno>
#include <vector>

namespace velmora {

std::optional<UserEntry> LookUpUser(uid_t uid) {
  // A directory service may hold entries longer than the usual size asks for.
  for (std::size_t size = 4096; size <= (1u << 20); size *= 4) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found == nullptr) return std::nullopt;
    // pw_name points into buffer, so the name is copied before the buffer goes.
    if (error == 0) return UserEntry{found->pw_name, found->pw_gid};
    // Only ERANGE, a buffer too small, earns another round, up to 1048576 bytes; other errors read
    // as no entry.
    if (error != ERANGE) break;
  }
  return std::nullopt;
}

std::optional<std::string> UserNameOf(uid_t uid) {
  const std::optional<UserEntry> user = LookUpUser(uid);
  return user ? std::optional<std::string>(user->name) : std::nullopt;
}

}  // namespace velmora
