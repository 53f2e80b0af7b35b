/*
 * Turns one read of the player file into a set of outputs, each named file committed on its own.
 * Publish sets up the season archive if one is asked for, creates the output files, hands the
 * usable ones to RunExports as jobs, and then commits those that came out whole. Failures are
 * gathered by output index along the way, so one bad output doesn't stop the rest and the status
 * returned follows the order given.
 */
#include "publish.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "file_error.h"
#include "season_archive.h"

namespace velmora {

namespace {

bool NoRoom(int errnoValue) { return errnoValue == ENOSPC || errnoValue == EDQUOT; }

}  // namespace

Publication Publish(std::span<const PlannedOutput> outputs, const PlayerFileOpener& open, const SnapshotTime& when,
                    std::string_view programName, OutputFile::Way way, const std::optional<std::string>& archive) {
  Publication publication;
  std::unique_ptr<SeasonArchive> seasons;
  if (archive) {
    try {
      // This comes before any output file is created, so a directory refused here returns with
      // every output untouched.
      seasons = std::make_unique<SeasonArchive>(*archive, DateText(when.date, "-"), way);
    } catch (const FileError& error) {
      publication.lines.push_back(FileErrorLine(programName, error));
      publication.status = error.ExitStatus();
      publication.lasting = true;
      return publication;
    }
  }
  std::vector<int> statuses(outputs.size(), 0);
  // Lack of room sets diskFull alone and EAGAIN sets neither flag; any other errno value, 0
  // included, counts as lasting.
  const auto fail = [&](std::size_t i, int status, const std::string& line, int errnoValue) {
    if (statuses[i] == 0) statuses[i] = status;
    if (!line.empty()) publication.lines.push_back(line);
    // A ranking that the game kept changing is tried again at the next change.
    if (NoRoom(errnoValue)) publication.diskFull = true;
    else if (errnoValue != EAGAIN) publication.lasting = true;
  };

  // Each file is made before anything is read, so that one the directory
  // refuses is known at once; the others go on without it.
  FdSink standardOutput(STDOUT_FILENO);
  std::vector<std::unique_ptr<OutputFile>> files(outputs.size());
  std::vector<ExportJob> jobs;
  std::vector<std::size_t> jobOutput;  // the output that each job writes
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    ExportJob job{outputs[i].options, &standardOutput, {}};
    job.options.page.date = when.date;
    // Read once the file has been, before the ranked forms are written.
    if (seasons) job.options.page.hallOfFame = &seasons->Hall();
    if (outputs[i].path) {
      try {
        files[i] = std::make_unique<OutputFile>(*outputs[i].path, way);
      } catch (const FileError& error) {
        fail(i, error.ExitStatus(), FileErrorLine(programName, error), error.errnoValue());
        continue;
      }
      // The job only borrows the file; files owns it and must outlive the run and the commits
      // below.
      job.sink = files[i].get();
      job.name = *outputs[i].path;
    }
    jobs.push_back(std::move(job));
    // A refused output gets no job, so job and output indexes can drift apart: with output 1 of
    // three refused, this holds 0 and 2, and job 1 reports against output 2.
    jobOutput.push_back(i);
  }

  const ExportRunResult run = RunExports(jobs, open, when.seconds, programName, seasons.get());
  if (run.read.status == kCannotOpenPlayerFile) {
    publication.cannotOpen = true;
    publication.notOpened = run.read.message;
  }
  if (run.read.status == kDosShortRead) publication.fragment = true;
  // A failed open and a partial record have flags of their own; only other read failures are
  // lasting.
  if (run.read.status != kExportDone && !publication.cannotOpen && !publication.fragment) publication.lasting = true;
  if (!run.read.message.empty()) publication.lines.push_back(run.read.message);

  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const std::size_t i = jobOutput[j];
    const ExportResult& written = run.outputs[j];
    if (written.status != kExportDone) {
      fail(i, written.status, written.message, written.errnoValue);
      continue;
    }
    // After a short read only formats with Summary() count as whole; the others are left
    // uncommitted, so a ranking never replaces its file from a partial read.
    const bool whole = run.read.status == kExportDone ||
                       (run.read.status == kDosShortRead && jobs[j].options.format->Summary());
    // Standard output has no entry in files, so there is nothing to commit for it.
    if (!whole || !files[i]) continue;
    try {
      files[i]->Commit();
    } catch (const FileError& error) {
      fail(i, error.ExitStatus(), FileErrorLine(programName, error), error.errnoValue());
    }
  }

  if (seasons) {
    // Only the read decides this: the season is committed even when an output failed above.
    if (run.read.status == kExportDone) seasons->Commit();
    publication.lines.insert(publication.lines.end(), seasons->Trouble().begin(), seasons->Trouble().end());
  }

  // Output failures outrank the read's status, and the earliest output wins: statuses of 0, 3, 1
  // return 3.
  for (const int status : statuses) {
    if (status != 0) {
      publication.status = status;
      return publication;
    }
  }
  publication.status = run.read.status;
  // The archive's status counts only when the outputs and the read both ended with 0.
  if (publication.status == 0 && seasons) publication.status = seasons->Status();
  return publication;
}

}  // namespace velmora
