/*
 * Turns a moment into the calendar date and seconds of a snapshot, and a date into text.
 * SnapshotTimeOf prefers a non-empty source epoch, converted by UtcDate, and otherwise takes the
 * caller's clock value in local time. On failure it returns nothing and leaves the reason in why.
 */
#include <charconv>
#include <cstring>

#include "message_escape.h"
#include "standings_pages.h"

namespace velmora {

namespace {

// The last second of 9999-12-31, UTC: a page's date has four digits of year.
constexpr int64_t kLastSecond = 253402300799;

}  // namespace

CalendarDate UtcDate(int64_t secondsSinceEpoch) {
  // Days to a civil date in the proleptic Gregorian calendar, counted in
  // eras of 400 years from 0000-03-01, so that a leap day ends its year.
  const int64_t days = (secondsSinceEpoch >= 0 ? secondsSinceEpoch : secondsSinceEpoch - 86399) / 86400 + 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Discounts the leap days already passed, so that 365 divides out whole years: 1970-01-01 has
  // dayOfEra 135080, giving yearOfEra 369 and dayOfYear 306.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // From March on, five months span 153 days; day 306 gives shifted month 10, January.
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  // January and February end a year counted from March, hence the added one: 369 + 4 * 400 + 1 is
  // 1970.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

std::string DateText(CalendarDate date, std::string_view separator) {
  std::string text;
  const int values[] = {date.year, date.month, date.day};
  const int digits[] = {4, 2, 2};
  for (std::size_t f = 0; f < 3; ++f) {
    if (f > 0) text += separator;
    // Highest digit first, keeping leading zeros: month 7 gives 07.
    for (int k = digits[f], scale = digits[f] == 4 ? 1000 : 10; k > 0; --k, scale /= 10) {
      text += static_cast<char>('0' + values[f] / scale % 10);
    }
  }
  return text;
}

std::optional<SnapshotTime> SnapshotTimeOf(const char* sourceDateEpoch, std::time_t now, std::string& why) {
  if (sourceDateEpoch != nullptr && *sourceDateEpoch != '\0') {
    const char* end = sourceDateEpoch + std::strlen(sourceDateEpoch);
    int64_t seconds = -1;
    const auto [stop, error] = std::from_chars(sourceDateEpoch, end, seconds);
    // from_chars accepts a minus sign and stops quietly at trailing text, as in 12x, so both need
    // their own test.
    if (error != std::errc() || stop != end || seconds < 0 || seconds > kLastSecond) {
      why = "SOURCE_DATE_EPOCH must be a whole number of seconds since 1970, not '" + EscapedForMessage(sourceDateEpoch) +
            "'";
      return std::nullopt;
    }
    return SnapshotTime{UtcDate(seconds), seconds};
  }
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    why = "the date of today is not known";
    return std::nullopt;
  }
  return SnapshotTime{{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}, static_cast<int64_t>(now)};
}

}  // namespace velmora
