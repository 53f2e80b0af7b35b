// Scratch space for tests that touch real files: a directory of their own,
// removed with everything in it afterwards, a guard that works inside it,
// and whole-file byte readers and writers.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::test_support {

// Who may enter the directory. Cases that switch to an unprivileged user
// need it open to all; everything else keeps it to the owner.
enum class TempDirAccess { kOwnerOnly, kOpenToAll };

// A fresh directory under the system's temporary directory, named from the
// prefix. The destructor first gives every directory below it back its
// permissions, since a test may have locked one, and then removes the lot.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "velmora-test",
                   TempDirAccess access = TempDirAccess::kOwnerOnly) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
    if (access == TempDirAccess::kOpenToAll) std::filesystem::permissions(path_, std::filesystem::perms::all);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    // Stepped by hand: a destructor must not throw, and the range-for's step does.
    for (fs::recursive_directory_iterator it(path_, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
      error.clear();
    }
    fs::remove_all(path_, error);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // The names in the directory, sorted; a stray temporary file shows up here.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// Makes a directory the working directory while it lives, for code that takes
// file names relative to where it was started, and goes back afterwards.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& directory)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  ~WorkingDirectory() {
    std::error_code error;
    std::filesystem::current_path(previous_, error);
  }

 private:
  std::filesystem::path previous_;
};

// A scratch directory that is also the working directory while it lives.
struct ScratchWorkingDirectory {
  explicit ScratchWorkingDirectory(const std::string& tag) : directory(tag), inside(directory.path()) {}
  std::vector<std::string> Names() const { return directory.Names(); }
  TempDir directory;
  WorkingDirectory inside;
};

// Replaces the file's contents with the bytes; throws when they were not all written.
inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The whole file; throws when it cannot be opened, so that a missing file is
// never mistaken for an empty one.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

}  // namespace velmora::test_support
