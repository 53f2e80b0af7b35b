// An export's output file, written whole or not at all: the output is made in
// the file's own directory, unnamed where the system allows it, and takes the
// file's place only once it is complete, so that a BBS or a web server that
// reads the file finds the old one or the new one, never a part.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "export_run.h"
#include "trusted_open.h"
#include "unique_fd.h"
#include "whole_file.h"

namespace velmora {

class OutputFile : public ExportSink {
 public:
  // How the new file is made: unnamed (O_TMPFILE) where the file system and
  // /proc allow it, else under a hidden name that no one can guess. Named
  // makes the second way everywhere, for the tests.
  enum class Way { UnnamedWhereOffered, Named };

  // Makes the new file beside path, once what earlier runs that were cut
  // off left there is gone. Throws FileError (Create) when the directory
  // cannot take it, or when path names anything but a regular file;
  // PathRefused for a link or a directory on the way that the rules for
  // shared directories refuse, or a directory that the path's owner may not
  // make files in.
  explicit OutputFile(std::string path, Way way = Way::UnnamedWhereOffered);
  // Without Commit, nothing of the new file stays and path is untouched.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Throws OutputError.
  void Write(std::string_view rows) override;
  // Empties the new file, for the output to be written again.
  bool Restart() override;
  // Gives the new file the mode of the file it replaces, and its owner and
  // group as far as the permissions allow, or 0644 less the umask when
  // there is none, syncs it, renames it over path and syncs the directory.
  // Throws FileError, a failed directory sync too (Sync): the new file is
  // in place then, but may not be on disk.
  void Commit();
  // Puts the new file in place only where nothing has path's name yet, as a
  // file that is never rewritten is made: false, with the new file gone,
  // when something took the name first (a link too, dangling or not). Its
  // mode is 0644 less the umask. Throws FileError.
  bool CommitWithoutReplacing();

 private:
  // The old file's owner and group given to the new one where allowed; the mode to set.
  mode_t TakeOverOldFile() const;

  std::string path_;
  std::string name_;  // path_'s last part
  UniqueFd directory_;
  PathOwner owner_;  // whose rights the file is made and named with
  std::optional<NewFile> file_;
};

}  // namespace velmora
