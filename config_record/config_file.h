// Reading, creating and saving the configuration file. Every failure throws
// FileError; main() turns it into the file error stop.
#pragma once

#include <string>

#include "config_record.h"

namespace velmora {

// Both look the file up as DOS would: when no file of exactly that name
// exists, one whose name differs only in letter case is used.

// Reads the record from the file; when no such file exists, creates it with
// the default record (synced to disk) and returns that. A file shorter than a
// record throws with kDosShortRead and is left untouched; bytes behind the
// first record are ignored. An existing file is never cut or rewritten here.
ConfigRecord LoadOrCreateConfig(const std::string& fileName);

// Replaces the file's content with exactly the record's bytes. The old file
// stays whole until the new content is safely on disk, and stays as it was
// when the save fails. A symbolic link keeps pointing at the replaced file.
void SaveConfig(const std::string& fileName, const ConfigRecord& record);

}  // namespace velmora
