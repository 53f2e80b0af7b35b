// libFuzzer target: the player record decoder on exact 262-byte blocks, the
// whole listing loop over arbitrary file contents driven by arbitrary keys,
// and the CSV, JSON and table exports of the same contents.
//
// Input: byte 0 is the number of keys (0-15), the next bytes choose them, and
// everything after is the content of velmora.dat.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console.h"
#include "file_error.h"
#include "memory_player_file.h"
#include "export_run.h"
#include "player_listing.h"
#include "player_record.h"
#include "scripted_backend.h"

namespace {

using namespace velmora;
using test_support::MemoryPlayerFile;

class CountingBackend : public ScriptedBackend {
 public:
  using ScriptedBackend::ScriptedBackend;
  void Cleared() override { ++clears; }
  int clears = 0;
};

constexpr KeyEvent kKeyChoices[] = {
    KeyEvent::Char(' '), KeyEvent::Char('Q'), KeyEvent::Char('q'), KeyEvent::Char(13),
    KeyEvent::Extended(scan::kPageDown), KeyEvent::Extended(scan::kDown), KeyEvent::Char(0),
    KeyEvent::Char(0xF1),
};

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void FuzzDecoder(const uint8_t* data, std::size_t size) {
  if (size < kPlayerRecordSize) return;
  // An exact-size heap copy, so that any read past the record is a sanitizer report.
  auto block = std::make_unique<uint8_t[]>(kPlayerRecordSize);
  std::memcpy(block.get(), data, kPlayerRecordSize);
  const PlayerRecord record = DecodePlayer(std::span<const uint8_t, kPlayerRecordSize>(block.get(), kPlayerRecordSize));
  Require(record.BbsUserName.size() <= 35 && record.GameAlias.size() <= 35 && record.LastDate.size() <= 18);
  Require(record.Willing.size() <= 45 && record.Unwilling.size() <= 45 && record.SnapShot.size() <= 12);
}

void FuzzListing(const uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t keyCount = std::min<std::size_t>(data[0] & 0x0F, size - 1);
  std::vector<KeyEvent> script;
  for (std::size_t i = 0; i < keyCount; ++i) {
    script.push_back(kKeyChoices[data[1 + i] % std::size(kKeyChoices)]);
  }
  const std::span<const uint8_t> content(data + 1 + keyCount, size - 1 - keyCount);

  CountingBackend backend(script);
  Console console(backend);
  int status = -1;
  try {
    status = RunPlayerListing(console, [&] { return std::make_unique<MemoryPlayerFile>(content); });
  } catch (const BreakRequested&) {
    return;  // the keys ran out
  } catch (const FileError& e) {
    // The only file error of an in-memory file is the fragment's short read.
    Require(e.DosNumber() == kDosShortRead && content.size() % kPlayerRecordSize != 0);
    return;
  }
  Require(status == 0);
  Require(content.size() % kPlayerRecordSize == 0);
  Require(static_cast<uint64_t>(backend.clears) <= WholeRecords(content.size()));
  Require(backend.KeysRead() <= backend.clears);
}

class CollectingSink : public ExportSink {
 public:
  void Write(std::string_view rows) override {
    Require(rows.empty() || rows.back() == '\n');  // whole rows only
    text += rows;
  }
  std::string text;
};

// Every whole record comes out as one line free of control bytes, and a
// fragment is reported after them.
void FuzzExports(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> content(data, size);
  const uint64_t records = WholeRecords(size);
  const uint64_t top = records / 2;  // 0 keeps them all
  for (const std::string_view name : {"csv", "json", "table"}) {
    const ExportFormat* format = FindExportFormat(name);
    Require(format != nullptr);
    CollectingSink sink;
    const ExportResult result = RunExport({.format = format, .order = StandingsOrder::Alias, .top = top},
                                          [&] { return std::make_unique<MemoryPlayerFile>(content); }, sink);
    Require(result.status == (size % kPlayerRecordSize == 0 ? 0 : kDosShortRead));
    uint64_t lines = 0;
    std::size_t columns = 0;
    for (std::size_t i = 0; i < sink.text.size(); ++i) {
      const auto c = static_cast<uint8_t>(sink.text[i]);
      if (c == '\n') {
        ++lines;
        Require(name != "table" || columns <= kStandingsWidth);
        columns = 0;
        continue;
      }
      Require((c >= 0x20 && c != 0x7f) || (c == '\r' && name == "csv" && sink.text[i + 1] == '\n'));
      if ((c & 0xC0) != 0x80) ++columns;
    }
    // The table: its headings and rule, or "No players yet" alone.
    const uint64_t expected = name == "csv"    ? records + 1
                              : name == "json" ? records
                              : records == 0   ? 1
                                               : (top == 0 ? records : top) + 2;
    Require(lines == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzDecoder(data, size);
  FuzzListing(data, size);
  FuzzExports(data, size);
  return 0;
}
