// Whatever a player record, a configuration record or a file name holds, the
// bytes that reach the terminal are the renderer's own sequences and the
// glyphs of code page 437: no byte of the data acts on the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config_program.h"
#include "config_record.h"
#include "console.h"
#include "cp437.h"
#include "held_standings.h"
#include "main_menu.h"
#include "memory_player_file.h"
#include "export_run.h"
#include "player_listing.h"
#include "player_record.h"
#include "scripted_backend.h"
#include "terminal_output_check.h"
#include "terminal_renderer.h"

namespace velmora {
namespace {

using test_support::MemoryPlayerFile;

struct CheckCase {
  const char* bytes;
  bool allowed;
};

// The checker itself: it must pass what the renderer makes and stop the
// sequences that data could smuggle to a terminal.
TEST(TerminalOutputCheck, AcceptsTheRendererSequencesAndRejectsEveryOther) {
  const CheckCase cases[] = {
      {"plain text\r\n", true},
      {"\x1b[H\x1b[25;80H\x1b[5H\x1b[;7H", true},
      {"\x1b[0;1;37;44m\x1b[97m\x1b[38;2;170;85;0;48;2;0;0;170m", true},
      {"\x1b[2J\x1b[K\x1b[C\x1b[12C\x1b[D\x1b[79D\x1b[A\x1b[24B\x08\x0a", true},
      {"\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?25h\x1b[?7h\x1b[?1049l", true},
      {"\x07\xe2\x94\x80\xe2\x95\x90\xc3\xa9\xe2\x86\x90", true},
      {"\x1b]0;owned\x07", false},          // OSC: window title
      {"\x1b]52;c;ZXZpbA==\x1b\\", false},  // OSC 52: the clipboard
      {"\x1bP+q544e\x1b\\", false},          // DCS
      {"\x1b[6n", false},                    // a device report, answered as typed keys
      {"\x1b[?1000h", false},                // mouse reporting
      {"\x1b[26;1H", false},                 // off the screen
      {"\x1b[1;81H", false},
      {"\x1b[80D", false},                   // back past the screen's width
      {"\x1b[25B", false},                   // down past its height
      {"\x1b[1;2A", false},
      {"\x1b[5m", false},                    // blink: not an SGR the renderer uses
      {"\x1b[38;5;200m", false},
      {"\x1b[4 q", false},                   // intermediate byte
      {"\x1b" "c", false},                   // full reset
      {"\x1b", false},
      {"\x1b[12", false},
      {"\x7f", false},
      {"\x0e", false},                       // shift out: the line-drawing set
      {"\xc2\x9b" "2J", false},              // CSI as a C1 control in UTF-8
      {"\x9b", false},                       // CSI as a raw 8-bit byte
      {"\xc0\x9b", false},                   // overlong
      {"\xe2\x94", false},                   // cut off
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(TerminalOutputProblem(c.bytes).empty(), c.allowed)
        << ::testing::PrintToString(std::string(c.bytes)) << ": " << TerminalOutputProblem(c.bytes);
  }
}

// Renders every model that the console presents, as the terminal backend
// does, and keeps the bytes and what a terminal would show.
class RenderingBackend : public ScriptedBackend {
 public:
  RenderingBackend(std::vector<KeyEvent> keys, ColorSupport colors)
      : ScriptedBackend(std::move(keys)), renderer_(colors), colors_(colors) {
    std::string bytes;
    renderer_.BeginScreen(bytes, true);
    Send(bytes);
  }
  void Present(const ScreenModel& model) override {
    std::string bytes;
    renderer_.Render(bytes, model);
    frameBytes_.push_back(bytes.size());
    Send(bytes);
    if (!PictureShowsModel(terminal_, model, colors_)) ++unlike_;
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        if (terminal_.At(column, row).codePoint != Cp437ToUnicode(model.At(column, row).character)) {
          ++mismatches_;
        }
      }
    }
    ++frames_;
  }
  void Bell() override {
    ScriptedBackend::Bell();
    Send("\x07");
  }
  void End(const ScreenModel& model) {
    std::string bytes;
    renderer_.EndScreen(bytes, true, model);
    Send(bytes);
  }

  const std::string& Problems() const { return problems_; }
  int Mismatches() const { return mismatches_; }
  int Frames() const { return frames_; }
  // The bytes of each frame, and how many frames left the terminal showing
  // other cells than the model in their colours, or the cursor elsewhere.
  const std::vector<std::size_t>& FrameBytes() const { return frameBytes_; }
  int Unlike() const { return unlike_; }

 private:
  void Send(const std::string& bytes) {
    const std::string problem = TerminalOutputProblem(bytes);
    if (!problem.empty() && problems_.size() < 2000) problems_ += problem + "\n";
    if (problem.empty()) terminal_.Apply(bytes);
  }

  TerminalRenderer renderer_;
  ColorSupport colors_;
  TerminalPicture terminal_;
  std::string problems_;
  int mismatches_ = 0;
  int frames_ = 0;
  std::vector<std::size_t> frameBytes_;
  int unlike_ = 0;
};

// Bytes that a hostile or broken file could hold: terminal commands in
// 7-bit and 8-bit form, UTF-8 of C1 controls, and plain noise.
constexpr std::string_view kHostile[] = {
    "\x1b]0;owned\x07", "\x1b]52;c;ZXZpbA==\x1b\\", "\x1bP+q544e\x1b\\", "\x1b[6n", "\x1b[?1000h",
    "\x9b" "2J", "\xc2\x9b" "31m", "\x1b" "c", "\x0e\x0f", "\x7f\x08\x08", "\r\n\x07", "\x1b[1;999r",
};

std::vector<uint8_t> HostileBytes(std::mt19937& random, std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  // Plant whole sequences at random places, over the random bytes.
  for (int n = 0; n < 6; ++n) {
    const std::string_view s = kHostile[random() % std::size(kHostile)];
    const std::size_t at = random() % (size - s.size());
    std::copy(s.begin(), s.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return bytes;
}

constexpr ColorSupport kAllColors[] = {ColorSupport::Eight, ColorSupport::Sixteen, ColorSupport::TrueColor};

TEST(TerminalSafety, RandomPlayerRecordsReachTheTerminalOnlyAsGlyphs) {
  std::mt19937 random(20240611);
  for (const ColorSupport colors : kAllColors) {
    for (int file = 0; file < 20; ++file) {
      constexpr int kRecords = 10;
      std::vector<uint8_t> content = HostileBytes(random, kPlayerRecordSize * kRecords);
      // Length bytes that point into the planted sequences as often as not.
      for (std::size_t r = 0; r < kRecords; ++r) content[r * kPlayerRecordSize] = static_cast<uint8_t>(random() % 40);
      RenderingBackend backend(std::vector<KeyEvent>(kRecords + 1, KeyEvent::Char(' ')), colors);
      Console console(backend);
      EXPECT_EQ(RunPlayerListing(console, [&] { return std::make_unique<MemoryPlayerFile>(content); }), 0);
      console.Flush();
      backend.End(console.Screen());
      EXPECT_EQ(backend.Problems(), "") << "file " << file;
      EXPECT_EQ(backend.Mismatches(), 0) << "file " << file;
      EXPECT_GE(backend.Frames(), kRecords);
    }
  }
}

// Record screens of plausible players: after the first, each sends only what
// changed from the one before, though the screen is cleared for each (the
// first one's blanks are grey, the later ones' white, which looks the same),
// and the terminal shows every screen exactly, colours and cursor included.
TEST(PagerFrames, ARecordScreenAfterTheFirstSendsOnlyWhatChanged) {
  std::vector<uint8_t> content(3 * kPlayerRecordSize);
  const auto text = [&](int record, std::size_t offset, std::string_view value) {
    uint8_t* field = content.data() + static_cast<std::size_t>(record) * kPlayerRecordSize + offset;
    field[0] = static_cast<uint8_t>(value.size());
    std::copy(value.begin(), value.end(), field + 1);
  };
  const char* const names[] = {"Alric Bea", "Dotson Gus", "Hal Ivyford"};
  for (int n = 0; n < 3; ++n) {
    text(n, 0, names[n]);
    text(n, 36, "Bea the Bold");
    text(n, 72, "03-1" + std::to_string(n) + "-95");
    content[static_cast<std::size_t>(n) * kPlayerRecordSize + 91] = static_cast<uint8_t>(10 + 7 * n);  // the score
    content[static_cast<std::size_t>(n) * kPlayerRecordSize + 209] = 1;                                // ready
    text(n, 212, "snap" + std::to_string(n));
  }
  for (const ColorSupport colors : kAllColors) {
    RenderingBackend backend(std::vector<KeyEvent>(4, KeyEvent::Char(' ')), colors);
    Console console(backend);
    EXPECT_EQ(RunPlayerListing(console, [&] { return std::make_unique<MemoryPlayerFile>(content); }), 0);
    const std::vector<std::size_t>& bytes = backend.FrameBytes();
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_GT(bytes[0], 2000u) << "the first screen draws every cell";
    // The name, the date, the score and the snapshot change: a few runs,
    // where a repaint of the screen's text alone would take over 400 bytes.
    for (std::size_t n = 1; n < 3; ++n) EXPECT_LT(bytes[n], 120u) << "screen " << n + 1;
    EXPECT_EQ(backend.Unlike(), 0);
    EXPECT_EQ(backend.Problems(), "");
  }
}

// The standings table goes to a terminal as plain text, and CSV and JSON may
// well be looked at on one: each holds the glyphs of the data and nothing else.
TEST(TerminalSafety, HostilePlayerRecordsInTheExportsReachTheTerminalOnlyAsGlyphs) {
  std::mt19937 random(79);
  constexpr int kRecords = 200;
  std::vector<uint8_t> content = HostileBytes(random, kPlayerRecordSize * kRecords);
  testing::HeldStandings standings(StandingsOrder::Score, 0);
  std::string csv, json;
  AppendCsvHeader(csv);
  for (std::size_t r = 0; r < kRecords; ++r) {
    uint8_t* record = content.data() + r * kPlayerRecordSize;
    // The alias holds one whole hostile sequence after a random length byte.
    const std::string_view planted = kHostile[r % std::size(kHostile)];
    std::copy(planted.begin(), planted.end(), record + 37);
    record[36] = static_cast<uint8_t>(planted.size() + random() % (36 - planted.size()));
    const RecordView bytes(record, kPlayerRecordSize);
    standings.Add(DecodePlayer(bytes));
    AppendCsvRow(csv, bytes);
    AppendJsonLine(json, bytes);
  }
  std::string table;
  standings.AppendTable(table);
  for (const auto& [name, text] : {std::pair{"table", &table}, std::pair{"csv", &csv}, std::pair{"json", &json}}) {
    EXPECT_EQ(TerminalOutputProblem(*text), "") << name;
  }
  // A terminal shows the table's lines one under another, each alias as its
  // glyphs: the first row's alias cell is what the best player's bytes show.
  std::string firstRows;
  std::size_t end = 0;
  for (int line = 0; line < 24; ++line) end = table.find('\n', end + 1);
  for (char c : table.substr(0, end + 1)) {
    if (c == '\n') firstRows += "\r";
    firstRows += c;
  }
  ASSERT_EQ(TerminalOutputProblem(firstRows), "");
  TerminalPicture picture;
  picture.Apply(firstRows);
  EXPECT_EQ(picture.row, 25);
  EXPECT_EQ(picture.At(4, 3).codePoint, U'1');
  PlayerRecord best;
  best.Score = INT32_MIN;
  for (std::size_t r = 0; r < kRecords; ++r) {
    const PlayerRecord p = DecodePlayer(
        std::span<const uint8_t, kPlayerRecordSize>(content.data() + r * kPlayerRecordSize, kPlayerRecordSize));
    if (r == 0 || p.Score > best.Score) best = p;
  }
  for (std::size_t i = 0; i < 10 && i < best.GameAlias.size(); ++i) {
    EXPECT_EQ(picture.At(7 + static_cast<int>(i), 3).codePoint, Cp437ToUnicode(static_cast<uint8_t>(best.GameAlias[i])))
        << "alias character " << i;
  }
}

TEST(TerminalSafety, RandomConfigurationAndFileNameReachTheTerminalOnlyAsGlyphs) {
  std::mt19937 random(1560);
  for (const ColorSupport colors : kAllColors) {
    for (int file = 0; file < 30; ++file) {
      const std::vector<uint8_t> bytes = HostileBytes(random, kConfigRecordSize);
      ConfigBytes record{};
      std::copy(bytes.begin(), bytes.end(), record.begin());
      const std::vector<uint8_t> name = HostileBytes(random, 60);
      // The main screen, then Escape and N at the save prompt.
      RenderingBackend backend({KeyEvent::Char(27), KeyEvent::Char('N')}, colors);
      Console console(backend);
      ConfigProgram program{console, DecodeConfig(record), std::string(name.begin(), name.end())};
      MainMenu(program);
      console.Flush();
      backend.End(console.Screen());
      EXPECT_EQ(backend.Problems(), "") << "file " << file;
      EXPECT_EQ(backend.Mismatches(), 0) << "file " << file;
      EXPECT_EQ(backend.KeysLeft(), 0u) << "the screen did not read its keys";
    }
  }
}

}  // namespace
}  // namespace velmora
