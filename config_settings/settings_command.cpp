#include "settings_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>

#include "config_file.h"
#include "dos_drives.h"
#include "dos_file_name.h"
#include "file_error.h"
#include "message_escape.h"
#include "node_check.h"
#include "settings_json.h"
#include "settings_text.h"
#include "trusted_open.h"
#include "unique_fd.h"
#include "whole_file.h"

namespace velmora {
namespace {

// A settings file is a few hundred bytes; a larger one is a mistake, such as
// a disk image given for a settings file.
constexpr std::size_t kMaxSettingsFile = 4 << 20;

// Reads the settings file whole; "-" is standard input. A FIFO or a
// terminal is read to its end like a file. Throws FileError: for the open
// as OpenTrusted does, and a refused read for a file too large to be one.
std::string ReadSettingsFile(const std::string& name) {
  const bool standardInput = name == "-";
  TrustedName found;
  if (!standardInput) {
    found = OpenTrusted(name, O_RDONLY, FileError::Operation::Open, TrustedKind::kStream);
    if (found.file.get() < 0) throw FileError::FromErrno(FileError::Operation::Open, name, ENOENT);
  }
  const std::string shown = standardInput ? "standard input" : name;
  const int fd = standardInput ? STDIN_FILENO : found.file.get();
  struct stat status;
  if (::fstat(fd, &status) != 0) throw FileError::FromErrno(FileError::Operation::Read, shown, errno);
  if (S_ISDIR(status.st_mode)) throw FileError::FromErrno(FileError::Operation::Read, shown, EISDIR);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A pipe that the starting program left non-blocking: wait for more.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd readable{fd, POLLIN, 0};
        (void)::poll(&readable, 1, -1);
        continue;
      }
      throw FileError::FromErrno(FileError::Operation::Read, shown, errno);
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxSettingsFile)
      throw FileError::Refused(FileError::Operation::Read, shown,
                               "larger than " + std::to_string(kMaxSettingsFile) + " bytes");
  }
}

std::string Lines(const std::vector<std::string>& lines, std::string_view prefix) {
  std::string out;
  for (const std::string& line : lines) out += std::string(prefix) + line + "\n";
  return out;
}

constexpr std::string_view kProgramName = "velmcfg";

std::string ErrorLines(const std::vector<Problem>& problems) {
  std::string out;
  for (const Problem& problem : problems) out += ErrorLine(kProgramName, problem) + "\n";
  return out;
}

std::string NoteLines(const std::vector<std::string>& notes) {
  std::string out;
  for (const std::string& note : notes) out += NoteLine(kProgramName, note) + "\n";
  return out;
}

// A line that says what became of the files, beside an error.
std::string OutcomeLine(std::string text) { return ErrorLine(kProgramName, {"", "", std::move(text)}) + "\n"; }

// A file name on a line of its own: a line end in it would start a setting.
std::string OnOneLine(std::string name) {
  std::replace(name.begin(), name.end(), '\n', '?');
  std::replace(name.begin(), name.end(), '\r', '?');
  return name;
}

// A file name in a message on standard error: escaped, a line end
// included, so that the message stays one line.
std::string Said(const std::string& name) { return EscapedForMessage(name); }


// A file name shown in a settings file names this file: as the command line
// names it, or by another way to the same place ("./NODE1.CFG" for
// "NODE1.CFG", a name in another letter case that DOS would find it by).
bool NamesThisFile(const std::string& shownName, const std::string& fileName) {
  if (shownName == fileName) return true;
  try {
    return KeyOfName(shownName).sameFile == KeyOfName(fileName).sameFile;
  } catch (const FileError&) {
    return false;  // said where the file is opened
  }
}

bool ShownFrom(const SettingsBlock& block, const std::string& fileName) {
  return block.file && NamesThisFile(*block.file, fileName);
}

// The settings of every source, gathered once for all the files.
struct Sources {
  struct Applied {
    std::string label;                  // the settings file, or "standard input"
    std::vector<SettingsBlock> blocks;  // several only for JSON Lines of several files
  };
  std::vector<Applied> applied;       // --apply, in the order given
  std::vector<SettingLine> setLines;  // --set, in the order given
  bool refused = false;               // a settings file's name was refused by the rule for links
};

Sources GatherSources(const SettingsRequest& line, std::vector<Problem>& errors) {
  Sources sources;
  // A file's heading matters only where the settings go to several files.
  const NamesAFile namesAFile = [&](std::string_view name) {
    return line.fileNames.size() > 1 &&
           std::any_of(line.fileNames.begin(), line.fileNames.end(), [&](const std::string& fileName) {
             return NamesThisFile(std::string(name), fileName);
           });
  };
  for (const SettingsRequest::Source& source : line.sources) {
    if (!source.isFile) {
      sources.setLines.push_back({"--set", source.text, true});
      continue;
    }
    std::string text;
    const std::string label = source.text == "-" ? "standard input" : Said(source.text);
    try {
      text = ReadSettingsFile(source.text);
    } catch (const FileError& error) {
      // A name that the rule for shared directories refuses ends the run
      // as that refusal does anywhere else.
      const bool refusedName =
          error.operation() == FileError::Operation::Open && error.DosNumber() == 5 && !error.reason().empty();
      sources.refused = sources.refused || refusedName;
      errors.push_back({label, "cannot read the settings", EscapedForMessage(error.Why())});
      continue;
    }
    const std::size_t before = errors.size();
    std::vector<SettingsBlock> blocks = SplitSettings(text, label, errors, namesAFile);
    if (errors.size() == before &&
        std::all_of(blocks.begin(), blocks.end(), [](const SettingsBlock& block) { return block.lines.empty(); })) {
      // A --show that failed leaves its pipe empty; a clone from it would
      // be a default node with status 0.
      errors.push_back({label, "cannot apply the settings", "it holds no settings"});
    } else if (blocks.size() == 1 && blocks.front().file && namesAFile(*blocks.front().file)) {
      // One object shown from one of the files would give its line number
      // to the others; one shown from elsewhere is a clone for every file.
      errors.push_back({label, "cannot apply the settings",
                        "they are the settings of " + Said(*blocks.front().file) +
                            " alone, one of the files named, and would go to every file, its LineNumber too"});
    }
    sources.applied.push_back({label, std::move(blocks)});
  }
  return sources;
}

// The lines for one file: every --apply first and then every --set, so that
// --set wins whatever the order, and of two values from one source the
// later one. A source with the blocks of several files gives this file the
// blocks shown from it.
std::vector<SettingLine> LinesFor(const Sources& sources, const std::string& fileName,
                                  std::vector<Problem>& errors) {
  std::vector<SettingLine> lines;
  for (const Sources::Applied& source : sources.applied) {
    bool found = false;
    std::string named;
    for (const SettingsBlock& block : source.blocks) {
      if (source.blocks.size() > 1) {
        named += (named.empty() ? "" : ", ") + (block.file ? Said(*block.file) : "no file");
        if (!ShownFrom(block, fileName)) continue;
      }
      found = true;
      lines.insert(lines.end(), block.lines.begin(), block.lines.end());
    }
    if (!found && source.blocks.size() > 1)
      errors.push_back({source.label, "cannot apply the settings to " + Said(fileName),
                        "they are those of several files, none of them this one (" + named + ")"});
  }
  lines.insert(lines.end(), sources.setLines.begin(), sources.setLines.end());
  return lines;
}

SaveResult SaveUnderHeldLock(LockedConfigFile& file, const ConfigRecord& record) { return file.Write(record); }

// Ends the run with the errors, when there are any, and the status given.
bool Refused(const std::vector<Problem>& errors, SettingsRun& run, int status = kUsageExitStatus) {
  if (errors.empty()) return false;
  run.err += ErrorLines(errors);
  run.status = status;
  return true;
}

bool Exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

// One file of a change: where it is, its lock while the change runs, the
// record before and after.
struct ChangedFile {
  std::string name;  // as given
  std::string path;  // as found
  bool missing = false;
  NameKey key;  // which file it is, and where it stands in the order of locks
  std::optional<LockedConfigFile> held;  // open under its write lock from the read to the save
  ConfigRecord before;
  ConfigRecord after;
  std::vector<SettingLine> lines;
  bool changed = false;
};

// Locks an existing file and reads its record under that lock. A new file
// is whole before it has its name, so a short one here is short for good.
void LockAndLoad(ChangedFile& file, const ConfigFileOptions& options) {
  file.held.emplace(file.path, options);
  file.before = file.held->record();
}

// What the files' lines gave: for each file its problems and notes.
struct Applied {
  std::vector<std::vector<Problem>> errors;
  std::vector<std::vector<std::string>> notes;
};

// Applies the file's lines; false when any is refused.
bool ApplyTo(ChangedFile& file, std::vector<Problem>& errors, std::vector<std::string>& notes) {
  file.after = file.before;
  ApplyOutcome outcome = ApplySettings(file.after, file.lines);
  errors = std::move(outcome.errors);
  notes = std::move(outcome.notes);
  file.changed = outcome.changed;
  return errors.empty();
}

// The problems and notes of every file, each once: one that every file has
// is said once, as it is for one file; one that only some have says which
// ("cannot set MultiLinePath=G:\\\\SHARED for NODE3.CFG", "for NODE3.CFG: ...").
void Gather(const std::vector<ChangedFile>& files, const Applied& applied, std::vector<Problem>& errors,
            std::vector<std::string>& notes) {
  const auto everyFileHas = [&](const auto& lists, const auto& item) {
    return std::all_of(lists.begin(), lists.end(),
                       [&](const auto& list) { return std::find(list.begin(), list.end(), item) != list.end(); });
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const Problem& problem : applied.errors[i]) {
      if (!everyFileHas(applied.errors, problem)) {
        errors.push_back({problem.where, problem.whatFailed + " for " + Said(files[i].name), problem.reason});
      } else if (std::find(errors.begin(), errors.end(), problem) == errors.end()) {
        errors.push_back(problem);
      }
    }
    for (const std::string& note : applied.notes[i]) {
      if (!everyFileHas(applied.notes, note)) {
        notes.push_back("for " + Said(files[i].name) + ": " + note);
      } else if (std::find(notes.begin(), notes.end(), note) == notes.end()) {
        notes.push_back(note);
      }
    }
  }
}

// Throws the error that making a file in this directory would meet, when
// the directory is there but may not take a new file (read-only, another
// user's, a read-only file system). A name that is there, a link that leads
// nowhere, is left to the making, which says why nothing is made through it.
void RefuseAnUnwritableDirectory(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0) return;
  std::string directory = std::filesystem::path(path).parent_path().string();
  if (directory.empty()) directory = ".";
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && errno != ENOENT)
    throw FileError::FromErrno(FileError::Operation::Create, path, errno);
}

std::string MadeWithTheDefaultRecord(const std::vector<std::string>& made) {
  std::string names;
  for (const std::string& name : made) names += (names.empty() ? "" : ", ") + name;
  return names + (made.size() == 1 ? " was" : " were") + " made with the default record, without the new settings";
}

std::string NameList(const std::vector<ChangedFile>& files, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (out.empty() ? "" : ", ") + Said(files[i].name);
  return out;
}

// Every value is checked against every file before any file is written; then
// each file is saved under its own lock, which is held from its read to its save.
void Change(const SettingsRequest& line, const ConfigFileOptions& options, const SaveFunction& save, SettingsRun& run) {
  std::vector<Problem> errors;
  const Sources sources = GatherSources(line, errors);
  if (sources.refused && Refused(errors, run, DosErrorNumber(EACCES))) return;
  std::vector<ChangedFile> files;
  for (const std::string& name : line.fileNames) {
    ChangedFile file;
    file.name = name;
    // A link that the rule for shared directories refuses throws here, as
    // it would at the open, so that its message names the link even when
    // it dangles.
    file.key = KeyOfName(name);
    file.path = file.key.path;
    file.missing = !file.key.exists;
    file.lines = LinesFor(sources, name, errors);
    files.push_back(std::move(file));
  }
  if (Refused(errors, run)) return;
  // The same file twice would wait for its own lock; two names of a file
  // yet to be made that differ in letter case are one file to DOS.
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (files[j].key.sameFile == files[i].key.sameFile)
        errors.push_back({Said(files[i].name), "cannot change it twice",
                          "it is the same file as " + Said(files[j].name) + "; name it once"});
  if (Refused(errors, run)) return;
  if (!line.create) {
    for (const ChangedFile& file : files)
      if (file.missing) errors.push_back(ProblemOf(FileError::FromErrno(FileError::Operation::Open, file.name, ENOENT),
                                                   "--create makes it with the default record"));
    if (Refused(errors, run, DosErrorNumber(ENOENT))) return;
  }

  const bool named = files.size() > 1;
  std::vector<std::string> notes;
  Applied applied{std::vector<std::vector<Problem>>(files.size()), std::vector<std::vector<std::string>>(files.size())};
  // Locked in one order, whatever the order given, so that two runs on the
  // same nodes never wait for each other.
  std::vector<ChangedFile*> existing, missing;
  std::vector<NameKey> existingKeys, missingKeys;
  for (ChangedFile& file : files) {
    (file.missing ? missing : existing).push_back(&file);
    (file.missing ? missingKeys : existingKeys).push_back(file.key);
    if (file.missing) file.before = DefaultConfig();
  }
  LockInOrder(existingKeys, [&](std::size_t i) { LockAndLoad(*existing[i], options); });
  for (std::size_t i = 0; i < files.size(); ++i) ApplyTo(files[i], applied.errors[i], applied.notes[i]);
  Gather(files, applied, errors, notes);
  if (Refused(errors, run)) return;

  if (line.diff) {
    bool anyChange = false;
    std::vector<std::string> shown;
    for (const ChangedFile& file : files) {
      const std::string prefix = named ? OnOneLine(file.name) + ": " : "";
      if (file.missing)
        shown.push_back(prefix + "no such file yet; --create makes it with the default record and these settings");
      for (const std::string& difference : DiffSettings(file.before, file.after)) shown.push_back(prefix + difference);
      anyChange = anyChange || file.missing || file.changed;
    }
    run.out += Lines(shown, "");
    run.err += NoteLines(notes);
    run.status = anyChange ? kDiffFoundExitStatus : 0;
    return;
  }

  // A new file is made with the default record before it takes the new
  // settings, so a directory that refuses one of them is found before any
  // is made: otherwise the files made so far would be left as new default
  // nodes.
  for (const ChangedFile& file : files)
    if (file.missing) RefuseAnUnwritableDirectory(file.path);
  // Only now are the missing files made, each with the default record, then
  // locked and checked again: another program may have made one meanwhile.
  std::vector<std::string> made;
  try {
    LockInOrder(missingKeys, [&](std::size_t i) {
      ChangedFile& file = *missing[i];
      for (int attempt = 0;; ++attempt) {
        try {
          if (LoadOrCreateConfig(file.path, options).created) made.push_back(Said(file.name));
        } catch (const FileError&) {
          // Another run made it and a third one is saving it: none of ours.
          if (!Exists(file.path)) throw;
        }
        try {
          LockAndLoad(file, options);
          break;
        } catch (const FileError& error) {
          if (error.errnoValue() != ENOENT || attempt == 3) throw;
        }
      }
      // Another program made it meanwhile: its values are checked again.
      std::vector<Problem> problems;
      std::vector<std::string> ignoredNotes;
      ApplyTo(file, problems, ignoredNotes);
      for (Problem& problem : problems) {
        if (named) problem.whatFailed += " for " + Said(file.name);
        errors.push_back(std::move(problem));
      }
    });
  } catch (const FileError&) {
    if (!made.empty()) run.err += OutcomeLine(MadeWithTheDefaultRecord(made));
    throw;
  }
  if (!errors.empty()) {
    run.err += ErrorLines(errors);
    if (!made.empty()) run.err += OutcomeLine(MadeWithTheDefaultRecord(made));
    run.status = kUsageExitStatus;
    return;
  }
  run.err += NoteLines(notes);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Nothing changed, nothing to write: the file keeps its very inode.
    if (!files[i].changed) continue;
    try {
      const SaveResult saved = save(*files[i].held, files[i].after);
      if (!saved.notSafe.empty()) {
        run.err += ErrorLine(kProgramName, {Said(files[i].path), "saved, but not yet safe on disk",
                                            EscapedForMessage(saved.notSafe)}) +
                   "\n";
        run.status = kSavedNotSafeExitStatus;
      }
    } catch (const FileError&) {
      if (named) {
        const std::string done =
            i == 0 ? "" : NameList(files, 0, i) + (i == 1 ? " holds" : " hold") + " the new settings; ";
        run.err += OutcomeLine(done + NameList(files, i, files.size()) + (files.size() - i == 1 ? " was" : " were") +
                               " not saved");
      }
      throw;
    }
  }
}

// The records of every file named, read before anything is written out, so
// that a file that cannot be read leaves standard output empty.
std::vector<NodeFile> ReadAll(const SettingsRequest& line, const ConfigFileOptions& options) {
  std::vector<NodeFile> nodes;
  for (const std::string& name : line.fileNames) {
    NodeFile node{name, ReadConfig(name, options)};
    if (const NameKey key = KeyOfName(name); key.exists) node.identity = key.sameFile;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::string Show(const SettingsRequest& line, const ConfigFileOptions& options) {
  const std::vector<NodeFile> nodes = ReadAll(line, options);
  std::string out;
  for (const NodeFile& node : nodes) {
    if (line.json) {
      out += ShowSettingsJson(node.record, node.name);
    } else if (nodes.size() == 1) {
      out += ShowSettings(node.record);
    } else {
      out += (out.empty() ? "# " : "\n# ") + OnOneLine(node.name) + "\n" + ShowSettings(node.record);
    }
  }
  return out;
}

void Check(const SettingsRequest& line, const ConfigFileOptions& options, SettingsRun& run) {
  DriveMap drives;
  std::vector<Problem> errors;
  for (const std::string& drive : line.drives)
    if (std::string problem = AddDrive(drives, drive); !problem.empty()) errors.push_back({"", "", std::move(problem)});
  if (Refused(errors, run)) return;
  std::vector<NodeFile> nodes = ReadAll(line, options);
  for (NodeFile& node : nodes) node.name = OnOneLine(node.name);
  for (const NodeFile& node : nodes) run.out += Lines(CheckSettings(node.record), node.name + ": ");
  run.out += Lines(CheckNodes(nodes, drives), "");
  run.status = run.out.empty() ? 0 : kCheckFoundExitStatus;
}

}  // namespace

SettingsRun RunSettingsCommand(const SettingsRequest& line, const SaveFunction& save) {
  SettingsRun run;
  ConfigFileOptions options;
  options.lockWait = line.lockWait.value_or(kConfigLockWait);
  options.told = [&run](const std::string& path, const std::string& what) {
    run.err += ErrorLine(kProgramName, {Said(path), EscapedForMessage(what), ""}) + "\n";
  };
  try {
    switch (line.task) {
      case SettingsRequest::Task::kShow: run.out = Show(line, options); break;
      case SettingsRequest::Task::kCheck: Check(line, options, run); break;
      case SettingsRequest::Task::kChange:
        Change(line, options, save ? save : SaveUnderHeldLock, run);
        break;
    }
  } catch (const FileError& error) {
    // Standard output is for the settings alone: what was shown of other
    // files is dropped, and the failure is one line on standard error.
    run.out.clear();
    run.err += FileErrorLine(kProgramName, error) + "\n";
    run.status = error.ExitStatus();
  }
  return run;
}

}  // namespace velmora
