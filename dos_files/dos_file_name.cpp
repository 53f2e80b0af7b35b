/*
 * Resolves a path by trying its exact name first and scanning its directory only when that lookup
 * finds nothing.
 */
#include "dos_file_name.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "ascii_case.h"

namespace velmora {

std::string DirectoryPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FindFileIgnoringCase(const std::string& path) {
  struct stat status;
  // lstat does not follow links, so a dangling symbolic link counts as existing and its path comes
  // back unchanged.
  if (::lstat(path.c_str(), &status) == 0 || errno != ENOENT) return path;
  const std::string directory = DirectoryPart(path);
  const std::string_view base = std::string_view(path).substr(directory.size());
  if (base.empty()) return path;

  std::optional<std::string> first;
  std::error_code error;
  // A directory that cannot be opened sets error instead of throwing, and the path then comes back
  // unchanged.
  std::filesystem::directory_iterator entries(directory.empty() ? "." : directory, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (SameIgnoringAsciiCase(name, base) && (!first || name < *first)) first = std::move(name);
  }
  return first ? directory + *first : path;
}

}  // namespace velmora
