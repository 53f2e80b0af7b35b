#include "export_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <cstring>
#include <type_traits>
#include <utility>

#include "cp437.h"
#include "dos_text.h"
#include "record_layout.h"

namespace velmora {

namespace {

// The row writers write through a pointer into room the caller made: at most
// kLongestRow bytes a record, with no check for room on the way. They take
// the record's bytes as they lie, so that a streamed export decodes nothing
// that it does not show.

// Numbers are a sixth of a row's fields: they go in as PutDecimal makes them.
inline char* PutNumber(char* at, int32_t value) { return PutDecimal(at, value); }

char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// A short text held in a fixed block, so that one copy of the whole block and
// one add place it; the bytes after its own are overwritten by what comes
// next. Texts (a byte's glyph or escape, a word, a JSON key) are made into
// them once, as the tables below are built.
template <std::size_t kBlock>
struct Piece {
  char bytes[kBlock - 1] = {};
  uint8_t length = 0;

  constexpr Piece() = default;
  constexpr explicit Piece(std::string_view text) {
    if (text.size() > sizeof bytes) throw std::length_error("an export piece is longer than its block");
    std::copy(text.begin(), text.end(), bytes);
    length = static_cast<uint8_t>(text.size());
  }
};

template <std::size_t kBlock>
char* PutPiece(char* at, const Piece<kBlock>& piece) {
  std::memcpy(at, &piece, sizeof piece);
  return at + piece.length;
}

// A byte of player text: its glyph's UTF-8, or an escape of up to six bytes.
using TextPiece = Piece<8>;
using TextPieces = std::array<TextPiece, 256>;
// A word of the output, or a JSON key with its punctuation.
using WordPiece = Piece<16>;

// Every byte as its code page 437 glyph, but those that escaped(byte) gives
// another form for (a non-empty text).
template <typename Escaped>
TextPieces MakeTextPieces(Escaped escaped) {
  TextPieces table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    const Utf8Glyph& glyph = kCp437Utf8[b];
    const std::string other = escaped(static_cast<uint8_t>(b));
    table[b] = TextPiece(other.empty() ? std::string_view(glyph.bytes, glyph.length) : std::string_view(other));
  }
  return table;
}

// A CSV cell doubles its quotes. A control byte becomes its glyph like any
// other, so no cell holds a line break or a terminal command.
const TextPieces kCsvPieces = MakeTextPieces([](uint8_t b) { return std::string(b == '"' ? "\"\"" : ""); });

// JSON has the characters of code page 437 with the control codes (0-31 and
// 127) as escapes, so the raw bytes can be had back.
const TextPieces kJsonPieces = MakeTextPieces([](uint8_t b) -> std::string {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (b) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default:
      if (b >= 0x20 && b != 0x7f) return "";
      return {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
  }
});

inline char* PutText(char* at, const TextPieces& pieces, const uint8_t* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) at = PutPiece(at, pieces[text[i]]);
  return at;
}

// A spreadsheet takes a cell that starts with one of these for a formula.
bool LeadsAFormula(uint8_t first) {
  switch (first) {
    case '=': case '+': case '-': case '@': case '\t': case '\r': return true;
    default: return false;
  }
}

// Player text as a quoted CSV cell of glyphs.
inline char* PutCsvText(char* at, const uint8_t* text, std::size_t length) {
  *at++ = '"';
  if (length > 0 && LeadsAFormula(text[0])) *at++ = '\'';
  at = PutText(at, kCsvPieces, text, length);
  *at++ = '"';
  return at;
}

inline char* PutJsonText(char* at, const uint8_t* text, std::size_t length) {
  *at++ = '"';
  at = PutText(at, kJsonPieces, text, length);
  *at++ = '"';
  return at;
}

// One field of the layout as the row writers take it.
struct RowField {
  PlayerFieldKind kind;
  std::size_t offset;
  std::size_t size;
  WordPiece jsonKey;  // "{" or "," then the quoted name and ":"
};

// The fields that rows show, the unread regions left out, laid out for the
// compiler: each row writer is unrolled from them into straight code.
constexpr std::size_t kRowFieldCount =
    static_cast<std::size_t>(std::count_if(std::begin(kPlayerLayout), std::end(kPlayerLayout),
                                           [](const PlayerField& f) { return f.kind != PlayerFieldKind::Unused; }));

constexpr std::array<RowField, kRowFieldCount> kRowFields = [] {
  std::array<RowField, kRowFieldCount> fields{};
  std::size_t n = 0;
  for (const PlayerField& field : kPlayerLayout) {
    if (field.kind == PlayerFieldKind::Unused) continue;
    char key[sizeof(WordPiece::bytes)] = {n == 0 ? '{' : ',', '"'};
    std::size_t length = 2;
    for (const char c : field.name) key[length++] = c;
    key[length++] = '"';
    key[length++] = ':';
    fields[n++] = {field.kind, field.offset, field.size, WordPiece(std::string_view(key, length))};
  }
  return fields;
}();

// A text region: its length byte, no more than the region holds, then the
// characters.
std::size_t TextLength(const uint8_t* region, std::size_t size) {
  return std::min<std::size_t>(region[0], size - 1);
}

template <std::size_t kSize>
int32_t NumberAt(const uint8_t* region) {
  if constexpr (kSize == 4) return record_layout::GetInteger<int32_t>(region);
  else return record_layout::GetInteger<int16_t>(region);
}

constexpr WordPiece kYes("YES"), kNo("NO"), kTrue("true"), kFalse("false");
const WordPiece kReady(ReadyText(true)), kRecovering(ReadyText(false));

char* PutItemList(char* at, const uint8_t* slots, std::size_t size) {
  char* const start = at;
  for (std::size_t k = 0; k < size; k += 2) {
    const int16_t slot = record_layout::GetInteger<int16_t>(slots + k);
    if (slot == 0) continue;
    if (at != start) *at++ = ' ';
    *at++ = '#';
    at = PutNumber(at, slot);
  }
  return at != start ? at : Put(at, "NONE");
}

template <std::size_t kField>
char* PutCsvField(char* at, const uint8_t* record) {
  constexpr RowField field = kRowFields[kField];
  const uint8_t* const region = record + field.offset;
  using K = PlayerFieldKind;
  if constexpr (field.kind == K::Text) return PutCsvText(at, region + 1, TextLength(region, field.size));
  else if constexpr (field.kind == K::Character) return PutCsvText(at, region, 1);
  else if constexpr (field.kind == K::Number) return PutNumber(at, NumberAt<field.size>(region));
  else if constexpr (field.kind == K::ItemSlots) return PutItemList(at, region, field.size);
  else if constexpr (field.kind == K::YesNo) return PutPiece(at, *region != 0 ? kYes : kNo);
  else return PutPiece(at, *region == 1 ? kReady : kRecovering);
}

template <std::size_t kField>
char* PutJsonField(char* at, const uint8_t* record) {
  constexpr RowField field = kRowFields[kField];
  const uint8_t* const region = record + field.offset;
  using K = PlayerFieldKind;
  at = PutPiece(at, field.jsonKey);
  if constexpr (field.kind == K::Text) {
    return PutJsonText(at, region + 1, TextLength(region, field.size));
  } else if constexpr (field.kind == K::Character) {
    return PutJsonText(at, region, 1);
  } else if constexpr (field.kind == K::Number) {
    return PutNumber(at, NumberAt<field.size>(region));
  } else if constexpr (field.kind == K::ItemSlots) {
    char open = '[';
    for (std::size_t k = 0; k < field.size; k += 2) {
      *at++ = open;
      open = ',';
      at = PutNumber(at, record_layout::GetInteger<int16_t>(region + k));
    }
    *at++ = ']';
    return at;
  } else if constexpr (field.kind == K::YesNo) {
    return PutPiece(at, *region != 0 ? kTrue : kFalse);
  } else {
    return PutNumber(at, *region);  // the status byte as it stands
  }
}

template <std::size_t... kField>
char* PutCsvFields(char* at, const uint8_t* record, std::index_sequence<kField...>) {
  ((at = PutCsvField<kField>(at, record), *at++ = ','), ...);
  return at;
}

template <std::size_t... kField>
char* PutJsonFields(char* at, const uint8_t* record, std::index_sequence<kField...>) {
  ((at = PutJsonField<kField>(at, record)), ...);
  return at;
}

}  // namespace

char* PutCsvRow(char* at, RecordView record) {
  at = PutCsvFields(at, record.data(), std::make_index_sequence<kRowFieldCount>());
  // The last field's comma gives way to the line end.
  return Put(at - 1, "\r\n");
}

char* PutJsonLine(char* at, RecordView record) {
  return Put(PutJsonFields(at, record.data(), std::make_index_sequence<kRowFieldCount>()), "}\n");
}

namespace {

// The string forms, for callers that write a row at a time.
template <char* (*PutRow)(char*, RecordView)>
void AppendRow(std::string& out, RecordView record) {
  const std::size_t before = out.size();
  out.resize(before + kLongestRow);
  char* const end = PutRow(out.data() + before, record);
  out.resize(static_cast<std::size_t>(end - out.data()));
}
}  // namespace

std::string_view ReadyText(bool ready) { return ready ? "READY!" : "RECOVERING"; }

void AppendCsvHeader(std::string& out) {
  bool first = true;
  for (const PlayerField& field : PlayerLayout()) {
    if (field.kind == PlayerFieldKind::Unused) continue;
    if (!first) out += ',';
    out += field.name;
    first = false;
  }
  out += "\r\n";
}

void AppendCsvRow(std::string& out, RecordView record) { AppendRow<PutCsvRow>(out, record); }

void AppendJsonLine(std::string& out, RecordView record) { AppendRow<PutJsonLine>(out, record); }

}  // namespace velmora
