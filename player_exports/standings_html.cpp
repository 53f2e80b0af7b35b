/*
 * Writes the standings as one self-contained HTML page: head and style, title, date, the ranked
 * table and, when given, the Hall of Fame. Text reaches the page by two routes that end in the
 * same escaping: player bytes are turned from code page 437 into Unicode, and the title is decoded
 * from UTF-8. Numbers and fixed words skip the escaping. The standings must be settled beforehand,
 * because the row count is asked first and the rows are then pulled in rank order.
 */
#include <charconv>
#include <cstdint>
#include <type_traits>

#include "cp437.h"
#include "standings_pages.h"
#include "utf8.h"

namespace velmora {

namespace {

// Compared with all that out holds, and only after a finished row, so a block handed on can be
// longer than this by part of a row.
constexpr std::size_t kBlock = 64 * 1024;

// The page's whole style, in the colours of the DOS screen: light grey on
// black, a white-on-blue title, yellow headings and scores.
constexpr std::string_view kStyle =
    "body{background:#000;color:#aaa;font-family:\"DejaVu Sans Mono\",\"Courier New\",monospace;margin:1em}"
    "h1{background:#00a;color:#fff;font-size:1.25em;font-weight:normal;margin:0;padding:.2em .5em}"
    "p.date{color:#ff5;margin:.2em .5em 1em}"
    "table{border-collapse:collapse}"
    "th{color:#ff5;font-weight:normal;text-align:left;border-bottom:1px solid #555;padding:.1em .6em}"
    "td{padding:.1em .6em;white-space:pre}"
    "th.n,td.n{text-align:right}"
    "td.alias{color:#fff}"
    "td.score{color:#ff5}"
    "td.ready{color:#5f5}"
    "td.recovering{color:#a50}"
    "td.alive{color:#0a0}"
    "td.dead{color:#f55}"
    "p.empty{color:#fff;margin:.2em .5em}"
    "h2{color:#ff5;font-size:1.1em;font-weight:normal;margin:1.5em .5em .3em}"
    "td.season{color:#ff5}";

// Both quote characters are replaced too, so the result fits a quoted attribute as well as element
// text.
void AppendEscaped(std::string& out, char32_t codePoint) {
  switch (codePoint) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '"': out += "&quot;"; return;
    case '\'': out += "&#39;"; return;
    default: AppendUtf8(out, codePoint);
  }
}

// Player text: each byte's glyph, escaped.
void AppendGlyphs(std::string& out, std::string_view cp437) {
  // Where char is signed, a byte such as 0x80 would be -128; the cast makes it 128 again before
  // the lookup.
  for (const char c : cp437) AppendEscaped(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
}

// The sysop's title, escaped; a malformed byte or a control character is
// shown as the replacement character.
void AppendTitle(std::string& out, std::string_view utf8) {
  std::size_t at = 0;
  // The loop relies on NextCodePoint moving at forward, past a malformed byte too.
  while (at < utf8.size()) {
    const auto codePoint = NextCodePoint(utf8, at);
    // Tab and line feed count as controls here, as do 0x7F to 0x9F; 0xA0 is the first character
    // above them to pass.
    const bool control = codePoint && (*codePoint < 0x20 || (*codePoint >= 0x7F && *codePoint < 0xA0));
    AppendEscaped(out, codePoint && !control ? *codePoint : U'\uFFFD');
  }
}

template <typename T>
void AppendNumber(std::string& out, T value) {
  // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code is not looked at.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Text is appended unescaped, so pass only fixed words and send player text through AppendGlyphs.
// The type must be exactly std::string_view: a bare literal would fall to the number branch and
// not compile.
template <typename T>
void AppendCell(std::string& out, std::string_view cellClass, T value) {
  out += "<td class=\"";
  out += cellClass;
  out += "\">";
  if constexpr (std::is_same_v<T, std::string_view>) {
    out += value;
  } else {
    AppendNumber(out, value);
  }
  out += "</td>";
}

}  // namespace

// StandingsChanged or FileError from the rows passes straight through, leaving a partly written
// page in out and perhaps earlier blocks already spilled; a retry has to start the page again.
void AppendStandingsHtml(std::string& out, const Standings& standings, const StandingsPageOptions& options,
                         const std::function<void(std::string&)>& spill) {
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Even a browser that met a fault in the escaping would run no script.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  AppendTitle(out, options.title);
  out += "</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<h1>";
  AppendTitle(out, options.title);
  const std::string date = DateText(options.date, "-");
  out += "</h1>\n<p class=\"date\"><time datetime=\"" + date + "\">" + date + "</time></p>\n";
  // Without rows there is no table at all, but the Hall of Fame below can still follow.
  if (standings.RowCount() == 0) {
    out += "<p class=\"empty\">";
    out += kNoPlayersYet;
    out += "</p>\n";
  } else {
    out += "<table>\n<thead><tr><th class=\"n\">Rank</th><th>Game Alias</th><th class=\"n\">Score</th>"
           "<th class=\"n\">Turns</th><th class=\"n\">Area</th><th>Status</th><th>Life</th></tr></thead>\n<tbody>\n";
    // A row does not carry its rank, so it is counted here; players with equal keys still get
    // successive numbers.
    uint64_t rank = 0;
    standings.ForEachRow([&](const StandingsRow& row) {
      out += "<tr>";
      AppendCell(out, "n", ++rank);
      out += "<td class=\"alias\">";
      AppendGlyphs(out, row.alias());
      out += "</td>";
      AppendCell(out, "n score", row.score);
      AppendCell(out, "n", row.turns);
      AppendCell(out, "n", row.area);
      AppendCell(out, row.ready ? "ready" : "recovering", ReadyText(row.ready));
      AppendCell(out, row.dead ? "dead" : "alive", std::string_view(row.dead ? "DEAD" : "ALIVE"));
      out += "</tr>\n";
      // Testing between rows keeps each row whole within a block. With no spill the page gathers
      // in out, and with one the last part stays there for the caller.
      if (spill && out.size() >= kBlock) spill(out);
      return true;
    });
    out += "</tbody>\n</table>\n";
  }
  if (options.hallOfFame != nullptr && !options.hallOfFame->seasons.empty()) {
    out += "<h2>Hall of Fame</h2>\n<table class=\"hall\">\n<thead><tr><th>Season</th><th class=\"n\">Rank</th>"
           "<th>Game Alias</th><th class=\"n\">Score</th></tr></thead>\n<tbody>\n";
    for (const KeptSeason& season : options.hallOfFame->seasons) {
      // A season with no players adds no row, so its date does not appear either.
      for (std::size_t place = 0; place < season.best.size(); ++place) {
        out += "<tr><td class=\"season\">";
        // Only the season's first row carries the date; the later ones keep an empty cell so that
        // the columns stay aligned.
        if (place == 0) {
          // The day is digits and dashes as the archive's file name gives it.
          out += "<time datetime=\"" + season.date + "\">" + season.date + "</time>";
        }
        out += "</td>";
        AppendCell(out, "n", place + 1);
        out += "<td class=\"alias\">";
        AppendGlyphs(out, season.best[place].alias);
        out += "</td>";
        AppendCell(out, "n score", season.best[place].score);
        out += "</tr>\n";
      }
    }
    out += "</tbody>\n</table>\n";
  }
  out += "</body>\n</html>\n";
}

}  // namespace velmora
