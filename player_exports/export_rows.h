// The player file as data for scripts and spreadsheets: one record at a time
// as a CSV row or a JSON line, written straight from the record's bytes.
// Player texts are untrusted: no byte of them reaches the output as a control
// character or as a spreadsheet formula.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "player_record.h"

namespace velmora {


// A record's bytes as the file holds them.
using RecordView = std::span<const uint8_t, kPlayerRecordSize>;

// The CSV header: the field names in record order, ended with CRLF.
void AppendCsvHeader(std::string& out);
// One record as an RFC 4180 row in UTF-8, ended with CRLF. Texts and
// characters are always quoted and shown as their code page 437 glyphs, so a
// row is one line; one whose first byte is =, +, -, @, tab or carriage return
// starts with a single quote. Numbers are plain decimals, never guarded.
// Flags are YES or NO, Status READY! or RECOVERING, Items "#7 #12" or NONE.
void AppendCsvRow(std::string& out, RecordView record);
// One record as a JSON object on one line, ended with LF: the raw values,
// with the same names in the same order. Texts decode as code page 437,
// with every control character escaped; numbers are numbers, flags booleans,
// Status its byte value and Items the five slots.
void AppendJsonLine(std::string& out, RecordView record);

// The room a streamed row may take: no byte of a record gives more than six
// bytes of output (a JSON escape), and names and punctuation fit in the rest.
inline constexpr std::size_t kLongestRow = 8 * kPlayerRecordSize;

// Each writes one record's row at at, at most kLongestRow bytes, and returns
// its end: the streamed exports write through a pointer into room made once.
char* PutCsvRow(char* at, RecordView record);
char* PutJsonLine(char* at, RecordView record);

// A player's Status as the exports show it: "READY!" or "RECOVERING".
std::string_view ReadyText(bool ready);

}  // namespace velmora
