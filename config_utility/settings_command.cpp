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
#include "unique_fd.h"
#include "velmora_version.h"

namespace velmora {
namespace {

// A settings file is a few hundred bytes; a larger one is a mistake, such as
// a disk image given for a settings file.
constexpr std::size_t kMaxSettingsFile = 4 << 20;

// Reads the settings file whole; "" when it was read, otherwise why not. "-"
// is standard input. A FIFO or a terminal is read to its end like a file.
std::string ReadSettingsFile(const std::string& name, std::string& text) {
  const bool standardInput = name == "-";
  UniqueFd owned(standardInput ? -1 : ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  const int fd = standardInput ? STDIN_FILENO : owned.get();
  if (fd < 0) return std::strerror(errno);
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

// Every line of every source, or the reasons they cannot be read.
std::vector<SettingLine> GatherLines(const CommandLine& line, std::vector<std::string>& errors) {
  std::vector<SettingLine> lines;
  for (const CommandLine::Source& source : line.sources) {
    if (!source.isFile) {
      lines.push_back({"--set", source.text});
      continue;
    }
    std::string text;
    const std::string problem = ReadSettingsFile(source.text, text);
    const std::string label = source.text == "-" ? "standard input" : source.text;
    if (!problem.empty()) {
      errors.push_back("--apply " + label + ": cannot read the settings: " + problem);
      continue;
    }
    for (SettingLine& setting : SplitSettingLines(text, label, errors)) lines.push_back(std::move(setting));
  }
  return lines;
}

bool Exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

void Change(const CommandLine& line, std::chrono::milliseconds lockWait, SettingsRun& run) {
  std::vector<std::string> errors;
  const std::vector<SettingLine> lines = GatherLines(line, errors);
  if (!errors.empty()) {
    run.err += Lines(errors, kPrefix);
    run.status = kUsageExitStatus;
    return;
  }
  const std::string path = FindFileIgnoringCase(line.fileName);
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<ConfigFileLock> lock;
    try {
      lock = std::make_unique<ConfigFileLock>(path, lockWait);
    } catch (const FileError& error) {
      if (error.errnoValue() != ENOENT || attempt == 3) throw;
      // A missing file is made with the defaults, as the forms make it, but
      // only for settings that the defaults take: a refusal makes no file.
      ConfigRecord trial = DefaultConfig();
      const ApplyOutcome outcome = ApplySettings(trial, lines);
      if (!outcome.errors.empty()) {
        run.err += Lines(outcome.errors, kPrefix);
        run.status = kUsageExitStatus;
        return;
      }
      // Only to make it: the record is loaded below, under the lock. When the
      // file is there by then, any failure here (another run made it and a
      // third one is saving it) is none of ours.
      try {
        LoadOrCreateConfig(path);
      } catch (const FileError&) {
        if (!Exists(path)) throw;
      }
      continue;
    }
    // A new file is whole before it has its name, so a short one here is
    // short for good.
    ConfigRecord record = LoadOrCreateConfig(path).record;
    const ApplyOutcome outcome = ApplySettings(record, lines);
    if (!outcome.errors.empty()) {
      run.err += Lines(outcome.errors, kPrefix);
      run.status = kUsageExitStatus;
      return;
    }
    run.err += Lines(outcome.notes, "velmcfg: note: ");
    // Nothing changed, nothing to write: the file keeps its very inode.
    if (outcome.changed) SaveConfig(path, record);
    return;
  }
}

}  // namespace

SettingsRun RunTextCommand(const CommandLine& line, std::chrono::milliseconds lockWait) {
  SettingsRun run;
  switch (line.action) {
    case CommandLine::Action::kHelp: run.out = HelpText(); return run;
    case CommandLine::Action::kVersion: run.out = "VELMCFG " VELMORA_VERSION "\n"; return run;
    case CommandLine::Action::kError:
      run.err = std::string(kPrefix) + line.error + "\n" + HelpText();
      run.status = kUsageExitStatus;
      return run;
    default: return RunSettingsCommand(line, lockWait);
  }
}

SettingsRun RunSettingsCommand(const CommandLine& line, std::chrono::milliseconds lockWait) {
  SettingsRun run;
  try {
    switch (line.action) {
      case CommandLine::Action::kShow: {
        const ConfigRecord record = ReadConfig(line.fileName);
        run.out = line.json ? ShowSettingsJson(record) : ShowSettings(record);
        break;
      }
      case CommandLine::Action::kCheck: {
        const std::vector<std::string> report = CheckSettings(ReadConfig(line.fileName));
        run.out = Lines(report, line.fileName + ": ");
        run.status = report.empty() ? 0 : kCheckFoundExitStatus;
        break;
      }
      case CommandLine::Action::kChange: Change(line, lockWait, run); break;
      default:
        run.err = std::string(kPrefix) + "not a settings command\n";
        run.status = kUsageExitStatus;
    }
  } catch (const FileError& error) {
    run.err += std::string(kPrefix) + error.what() + " (" + RuntimeErrorText(error) + ")\n";
    run.status = error.DosNumber();
  } catch (const ConfigLockTimeout& error) {
    run.err += std::string(kPrefix) + error.what() + "; nothing was changed\n";
    run.status = kUsageExitStatus;
  }
  return run;
}

}  // namespace velmora
