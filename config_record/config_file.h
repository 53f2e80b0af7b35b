// Reading, creating and saving the configuration file. Every failure throws
// FileError; main() turns it into the file error stop.
#pragma once

#include <string>

#include "config_record.h"

namespace velmora {

// Reads the record from the file; when no such file exists, creates it with
// the default record (synced to disk) and returns that. A file shorter than a
// record throws with kDosShortRead and is left untouched; bytes behind the
// first record are ignored. An existing file is never cut or rewritten here.
ConfigRecord LoadOrCreateConfig(const std::string& fileName);

// Replaces the file's content with exactly the record's bytes. The old file
// stays whole until the new content is safely on disk, and stays as it was
// when the save fails. A symbolic link keeps pointing at the replaced file.
void SaveConfig(const std::string& fileName, const ConfigRecord& record);

// The name under which the file is found: the name itself when a file of
// that name exists or none differing only in ASCII letter case does, else
// the first such look-alike in sorted order in the same directory, the way
// a DOS file system matches names.
std::string ResolveConfigFileName(const std::string& fileName);

}  // namespace velmora
