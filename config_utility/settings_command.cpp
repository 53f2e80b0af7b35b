#include "settings_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "config_file.h"
#include "config_program.h"
#include "dos_file_name.h"
#include "file_error.h"
#include "settings_text.h"
#include "trusted_open.h"
#include "unique_fd.h"
#include "velmora_version.h"

namespace velmora {
namespace {

// A settings file is a few hundred bytes; a larger one is a mistake, such as
// a disk image given for a settings file.
constexpr std::size_t kMaxSettingsFile = 4 << 20;

// Reads the settings file whole; "" when it was read, otherwise why not. "-"
// is standard input. A FIFO or a terminal is read to its end like a file.
// A name refused by the rule for shared directories sets `refused`.
std::string ReadSettingsFile(const std::string& name, std::string& text, bool& refused) {
  const bool standardInput = name == "-";
  TrustedName found;
  if (!standardInput) {
    try {
      found = OpenTrusted(name, O_RDONLY, FileError::Operation::Open, TrustedKind::kStream);
    } catch (const FileError& error) {
      refused = error.DosNumber() == 5 && !error.reason().empty();
      return refused ? error.reason() : std::strerror(error.errnoValue());
    }
    if (found.file.get() < 0) return std::strerror(ENOENT);
  }
  const int fd = standardInput ? STDIN_FILENO : found.file.get();
  struct stat status;
  if (::fstat(fd, &status) != 0) return std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return std::strerror(EISDIR);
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
      return std::strerror(errno);
    }
    if (n == 0) return "";
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxSettingsFile) return "larger than " + std::to_string(kMaxSettingsFile) + " bytes";
  }
}

std::string Lines(const std::vector<std::string>& lines, std::string_view prefix) {
  std::string out;
  for (const std::string& line : lines) out += std::string(prefix) + line + "\n";
  return out;
}

constexpr std::string_view kPrefix = "velmcfg: ";

// Every line of every source, or the reasons they cannot be read; `refused`
// is set when the rule for shared directories refused a settings file.
std::vector<SettingLine> GatherLines(const CommandLine& line, std::vector<std::string>& errors, bool& refused) {
  std::vector<SettingLine> lines;
  for (const CommandLine::Source& source : line.sources) {
    if (!source.isFile) {
      lines.push_back({"--set", source.text});
      continue;
    }
    std::string text;
    const std::string problem = ReadSettingsFile(source.text, text, refused);
    const std::string label = source.text == "-" ? "standard input" : source.text;
    if (!problem.empty()) {
      errors.push_back("--apply " + label + ": cannot read the settings: " + problem);
      continue;
    }
    for (SettingLine& setting : SplitSettingLines(text, label, errors)) lines.push_back(std::move(setting));
  }
  return lines;
}

void Change(const CommandLine& line, const ConfigFileOptions& options, SettingsRun& run) {
  std::vector<std::string> errors;
  bool refused = false;
  const std::vector<SettingLine> lines = GatherLines(line, errors, refused);
  if (!errors.empty()) {
    run.err += Lines(errors, kPrefix);
    run.status = refused ? DosErrorNumber(EACCES) : kUsageExitStatus;
    return;
  }
  const std::string path = FindFileIgnoringCase(line.fileName);
  for (int attempt = 0;; ++attempt) {
    ApplyOutcome outcome;
    SaveResult saved;
    try {
      // Read, changed and written under one write lock, in place.
      saved = ChangeConfig(path,
                           [&](ConfigRecord& record) {
                             outcome = ApplySettings(record, lines);
                             // Nothing changed, nothing to write; a refusal writes nothing.
                             return outcome.errors.empty() && outcome.changed;
                           },
                           options);
    } catch (const FileError& error) {
      if (error.errnoValue() != ENOENT || error.DosNumber() != 2 || attempt == 3) throw;
      // A missing file is made with the defaults, as the forms make it, but
      // only for settings that the defaults take: a refusal makes no file.
      ConfigRecord trial = DefaultConfig();
      const ApplyOutcome tried = ApplySettings(trial, lines);
      if (!tried.errors.empty()) {
        run.err += Lines(tried.errors, kPrefix);
        run.status = kUsageExitStatus;
        return;
      }
      // Only to make it; the record is changed above, under the lock. One
      // that another run makes at the same moment is used as it is.
      LoadOrCreateConfig(path, options);
      continue;
    }
    if (!outcome.errors.empty()) {
      run.err += Lines(outcome.errors, kPrefix);
      run.status = kUsageExitStatus;
      return;
    }
    run.err += Lines(outcome.notes, "velmcfg: note: ");
    if (!saved.notSafe.empty()) {
      run.err += std::string(kPrefix) + path + ": saved, but not yet safe on disk: " + saved.notSafe + "\n";
      run.status = kSavedNotSafeExitStatus;
    }
    return;
  }
}

}  // namespace

SettingsRun RunTextCommand(const CommandLine& line) {
  SettingsRun run;
  switch (line.action) {
    case CommandLine::Action::kHelp: run.out = HelpText(); return run;
    case CommandLine::Action::kVersion: run.out = "VELMCFG " VELMORA_VERSION "\n"; return run;
    case CommandLine::Action::kError:
      run.err = std::string(kPrefix) + line.error + "\n" + HelpText();
      run.status = kUsageExitStatus;
      return run;
    default: return RunSettingsCommand(line);
  }
}

SettingsRun RunSettingsCommand(const CommandLine& line) {
  SettingsRun run;
  ConfigFileOptions options;
  options.lockWait = line.lockWait.value_or(kConfigLockWait);
  try {
    switch (line.action) {
      case CommandLine::Action::kShow: {
        const ConfigRecord record = ReadConfig(line.fileName, options);
        run.out = line.json ? ShowSettingsJson(record) : ShowSettings(record);
        break;
      }
      case CommandLine::Action::kCheck: {
        const std::vector<std::string> report = CheckSettings(ReadConfig(line.fileName, options));
        run.out = Lines(report, line.fileName + ": ");
        run.status = report.empty() ? 0 : kCheckFoundExitStatus;
        break;
      }
      case CommandLine::Action::kChange: Change(line, options, run); break;
      default:
        run.err = std::string(kPrefix) + "not a settings command\n";
        run.status = kUsageExitStatus;
    }
  } catch (const FileError& error) {
    // Standard output is for the settings alone; a failure says what it is
    // on standard error, in words, and in the status.
    run.err += FileErrorLine("velmcfg", error) + "\n";
    run.status = error.DosNumber();
  } catch (const RecordLockTimeout& error) {
    const std::string what = line.action == CommandLine::Action::kChange ? "save" : "read";
    run.err += std::string(kPrefix) + error.path() + ": cannot " + what + ": " + error.what() + "; nothing was " +
               (what == "save" ? "changed" : "read") + "\n";
    run.status = kUsageExitStatus;
  }
  return run;
}

}  // namespace velmora
