// Finding a file the way DOS does, whose file names ignore letter case: a
// game run under a DOS emulator may have created VELMORA.DAT where a sysop
// types velmora.dat.
#pragma once

#include <string>

namespace velmora {

// The directory part of a path, its final slash kept: "dir/sub/NAME" gives
// "dir/sub/", "/NAME" gives "/", and "NAME" gives "".
std::string DirectoryPart(const std::string& path);

// The path itself when something of that name exists (or cannot be looked
// at); otherwise, of the names in the same directory that differ from its
// last part only in ASCII letter case, the first in byte order, so the
// choice never varies; otherwise the path unchanged.
std::string FindFileIgnoringCase(const std::string& path);

}  // namespace velmora
