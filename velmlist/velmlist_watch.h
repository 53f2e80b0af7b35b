// velmlist --watch: every output written at start, then again after each
// change to the player file, until a signal ends it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "player_file.h"
#include "publish.h"

namespace velmora {

struct WatchedBoard {
  std::span<const PlannedOutput> outputs;
  std::string path;  // the player file, as it is looked up
  PlayerFileOpener open;
  const char* sourceDateEpoch = nullptr;  // the environment's, checked already
  // Says what the publication just done has to say beside its own lines
  // (the records read anyway past their locks).
  std::function<void()> published;
  std::optional<std::string> archive;  // --archive DIR, kept at each publication
};

// How long the file must stay quiet before its change is published, and how
// long a file that never goes quiet waits at most.
inline constexpr std::chrono::milliseconds kWatchQuiet{500};
inline constexpr std::chrono::milliseconds kWatchLongest{10'000};

// Publishes at start and after each change. SIGTERM, SIGINT and SIGHUP end
// it with 0 once the publication in progress is done. A missing player file,
// a partial record and a full disk keep the outputs as they were until the
// next change; any other failure ends the watch with the status that a
// single run would end with. Says each failure once until a publication
// goes through.
int RunWatch(const WatchedBoard& board);

}  // namespace velmora
