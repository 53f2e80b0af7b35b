/*
 * Turns --drive values into a table of 26 directories and uses it to find a DOS path on the Unix
 * side. AddDrive fills one slot per value; PlaceDosPath then picks the slot by the path's letter,
 * puts the line number in for %N, reduces the names to a plain list, looks each up below the last
 * and finally asks the file system what is there. Failures come back as text in the result, not as
 * exceptions.
 */
#include "dos_drives.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ascii_case.h"
#include "dos_file_name.h"
#include "message_escape.h"

namespace velmora {
namespace {

std::optional<std::size_t> DriveIndex(char letter) {
  const char upper = AsciiUpper(letter);
  if (upper < 'A' || upper > 'Z') return std::nullopt;
  return static_cast<std::size_t>(upper - 'A');
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool DriveMap::Empty() const {
  return std::none_of(directories.begin(), directories.end(), [](const auto& d) { return d.has_value(); });
}

std::string AddDrive(DriveMap& map, std::string_view value) {
  // Without "=" the whole value counts as the letter, so "D" alone gets an index; the test for
  // npos below is what refuses it.
  const std::size_t equals = value.find('=');
  std::string_view letter = value.substr(0, equals);
  if (letter.ends_with(':')) letter.remove_suffix(1);
  const auto index = letter.size() == 1 ? DriveIndex(letter[0]) : std::nullopt;
  if (equals == std::string_view::npos || !index)
    return "--drive " + EscapedForMessage(value) + ": a drive is given as LETTER=DIR, for example D=/sbbs/node%N";
  const std::string_view directory = value.substr(equals + 1);
  if (directory.empty())
    return "--drive " + EscapedForMessage(value) + ": no directory for drive " + AsciiUpper(letter[0]) + ":";
  // A letter given twice keeps the later directory.
  map.directories[*index] = std::string(directory);
  return "";
}

DosPathPlace PlaceDosPath(const DriveMap& map, std::string_view dosPath, std::string_view lineNumber) {
  DosPathPlace place;
  const auto index = dosPath.size() >= 2 && dosPath[1] == ':' ? DriveIndex(dosPath[0]) : std::nullopt;
  if (!index) return place;
  place.onDrive = true;
  const char letter = static_cast<char>('A' + *index);
  const std::optional<std::string>& mapped = map.directories[*index];
  if (!mapped) {
    place.problem = std::string("drive ") + letter + ": is not given by --drive";
    return place;
  }
  std::string root;
  for (std::size_t at = 0; at < mapped->size(); ++at) {
    // compare() stops at the end of the string, so a lone "%" in last place is copied as it is.
    if (mapped->compare(at, 2, "%N") != 0) {
      root.push_back((*mapped)[at]);
      continue;
    }
    // The line number names a directory only when it is a number: any other
    // bytes in a file could make the path climb out of the map.
    if (!IsDigits(lineNumber)) {
      place.problem =
          std::string("drive ") + letter + ": is " + *mapped + ", and LineNumber is no number to put for %N";
      return place;
    }
    root += lineNumber;
    ++at;
  }
  std::vector<std::string> names;
  std::string name;
  // ".." is settled on the list before any lookup: "..\..\NODE2" drops nothing twice and leaves
  // just NODE2, below the drive's directory.
  const auto endName = [&] {
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    name.clear();
  };
  for (char c : dosPath.substr(2)) {
    if (c == '\\' || c == '/')
      endName();
    else
      name.push_back(c);
  }
  // The last name may have no separator behind it.
  endName();
  std::string path = root;
  for (const std::string& part : names) {
    if (!path.ends_with('/')) path.push_back('/');
    // Goes level by level, because a name can be searched for only in a parent whose real spelling
    // is known.
    path = FindFileIgnoringCase(path + part);
  }
  place.unixPath = path;
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    place.missing = errno == ENOENT || errno == ENOTDIR ? "does not exist"
                                                        : "cannot be looked at: " + std::string(std::strerror(errno));
  } else if (!S_ISDIR(status.st_mode)) {
    place.missing = "is not a directory";
  } else {
    place.exists = true;
    place.device = status.st_dev;
    place.inode = status.st_ino;
  }
  return place;
}

}  // namespace velmora
