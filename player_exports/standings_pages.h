// The standings as pages to publish: a bulletin (a BBS display file, plain
// or in ANSI colour) and a standalone HTML page. Both rank as the table does
// and are written from a filled Standings.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "export_rows.h"
#include "standings.h"

namespace velmora {

// What the bulletin and the web page show above the table.
struct CalendarDate {
  int year;
  int month;  // 1-12
  int day;    // 1-31
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

struct StandingsPageOptions {
  std::string title = "Velmora Keep Standings";  // UTF-8, as the command line gives it
  CalendarDate date{1970, 1, 1};
  bool colour = false;  // the bulletin in ANSI colour, with its SAUCE record
  // The seasons kept (--archive), shown after the standings when there are
  // any; filled in once the player file has been read.
  const HallOfFame* hallOfFame = nullptr;
};

// The day of a time given in seconds since 1970-01-01 00:00 UTC, in UTC.
CalendarDate UtcDate(int64_t secondsSinceEpoch);

// When a run reads the player file: the moment its metrics carry, and the
// day its pages carry.
struct SnapshotTime {
  CalendarDate date;
  int64_t seconds;  // since 1970-01-01 00:00 UTC
};

// SOURCE_DATE_EPOCH and its UTC day when it is set (sourceDateEpoch neither
// null nor empty, as other tools take an empty one), so that a test or a
// reproducible build fixes it, otherwise now and its local day. Nothing,
// with why set, when the variable is not a whole number of seconds from 0
// to year 9999.
std::optional<SnapshotTime> SnapshotTimeOf(const char* sourceDateEpoch, std::time_t now, std::string& why);

// The date as digits: "2026-12-26" with separator "-", "20261226" with "".
std::string DateText(CalendarDate date, std::string_view separator);

// The bulletin's columns are fixed, so the rank of this many rows is the
// most that they hold.
inline constexpr uint64_t kBulletinMostRows = 9'999'999;
// Its lines are this wide at most, as the table's.
inline constexpr std::size_t kBulletinWidth = kStandingsWidth;

// The bulletin: code page 437 bytes, CRLF line ends, every line 79
// columns, fixed column widths. A title line with the date, a rule, the
// headings, one player a line ("No players yet" in place of the headings
// when there is none), a closing rule; then the Hall of Fame, when there is
// one, framed alike. No line holds a BBS code.
// In colour, each line sets its colours with SGR sequences only and ends
// with a reset, and a Ctrl-Z and the SAUCE record follow the last line.
// When given, spill is called with out whenever it holds a block of whole
// lines, to hand them on and clear it.
void AppendBulletin(std::string& out, const Standings& standings, const StandingsPageOptions& options,
                    const std::function<void(std::string&)>& spill = {});

// A standalone HTML5 page in UTF-8: the title, the date and the table ("No
// players yet" in its place when there is no row), then the Hall of Fame
// when there is one, with every glyph as its Unicode character and every
// text escaped. It holds no
// script; its style sheet is in the page, in the DOS screen's colours.
void AppendStandingsHtml(std::string& out, const Standings& standings, const StandingsPageOptions& options,
                         const std::function<void(std::string&)>& spill = {});

}  // namespace velmora
