// The drive letters of a DOS emulator as the sysop describes them with
// --drive, and where a DOS path from a node's file lies on the Unix side.
// Only for looking: nothing here creates, opens or writes a file.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Each letter's Unix directory, as given: "%N" in it stands for the line
// number of the node whose path is placed.
struct DriveMap {
  std::array<std::optional<std::string>, 26> directories;
  bool Empty() const;
};

// Adds one --drive value, "D=/sbbs/node%N" (the letter in either case, an
// optional ":" behind it); "" when it reads, otherwise what is wrong, the
// value escaped.
std::string AddDrive(DriveMap& map, std::string_view value);

// A DOS path placed on the Unix side.
struct DosPathPlace {
  bool onDrive = false;  // the path starts with a drive letter; otherwise nothing else is set
  std::string problem;   // why it cannot be placed: an unmapped letter, a line number that is no number
  std::string unixPath;  // where it lies, every name looked up as DOS would, letter case ignored
  bool exists = false;   // a directory is there
  std::string missing;   // otherwise why not: "does not exist", "is not a directory", "cannot be looked at: ..."
  dev_t device = 0;      // and which one, for telling two paths to one directory
  ino_t inode = 0;
};

// Places `dosPath` ("D:\SHARED\", separators \ or /) for the node with that
// line number. "%N" is replaced by the line number only when it is one or
// more ASCII digits; "." and ".." move as DOS moves them, never above the
// drive's directory.
DosPathPlace PlaceDosPath(const DriveMap& map, std::string_view dosPath, std::string_view lineNumber);

}  // namespace velmora
