// Every output of one snapshot of the player file: the file read once, each
// form written from that read, and each named file made whole and put in
// place on its own. A run of velmlist publishes once; a watch publishes
// again after each change to the file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export_run.h"
#include "output_file.h"
#include "player_file.h"
#include "standings_pages.h"

namespace velmora {

// One output that the command line asks for.
struct PlannedOutput {
  ExportOptions options;            // options.format is its form
  std::optional<std::string> path;  // --output FILE; standard output when absent
};

// What a publication came to.
struct Publication {
  // 0 when every output was published; otherwise the status that a single
  // run ends with: the first output's own failure, in the order given, or
  // else the player file's.
  int status = 0;
  std::vector<std::string> lines;  // for standard error, in the order they happened
  // Why outputs were kept as they were, for a watch to weigh.
  bool cannotOpen = false;  // the player file could not be opened: nothing was read
  std::string notOpened;    // and the line of lines that says so
  bool fragment = false;    // it ends in a partial record: only the metrics were published
  bool diskFull = false;    // an output found no room on its disk (or over its quota)
  // A failure that the same run would meet again: a refused name, a missing
  // or closed directory, a failed read.
  bool lasting = false;
};

// Reads the player file once and writes every output from that read, each
// page dated when.date and the metrics stamped when.seconds. A named output
// takes its file's place only when it is whole and the file was read to its
// end; the metrics, which tell of a partial record, also when the file ends
// in one. Whatever fails leaves the outputs it concerns as they were.
//
// With an archive directory, the same read keeps the season there
// (season_archive.h) and the ranked outputs end with its Hall of Fame. A
// directory that cannot be an archive publishes nothing (lasting); a damaged
// archive file is said, and its status (kArchiveDamagedStatus) is the
// publication's when all else went through.
Publication Publish(std::span<const PlannedOutput> outputs, const PlayerFileOpener& open, const SnapshotTime& when,
                    std::string_view programName = "velmlist",
                    OutputFile::Way way = OutputFile::Way::UnnamedWhereOffered,
                    const std::optional<std::string>& archive = std::nullopt);

}  // namespace velmora
