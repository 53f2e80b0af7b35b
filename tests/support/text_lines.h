// Output text cut into its lines, for tests that compare whole lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// The lines of text, each without the end that closes it ("\n", "\r\n").
// Text after the last end, if any, is a last line of its own, so that a
// missing line end shows in a comparison.
inline std::vector<std::string> SplitLines(std::string_view text, std::string_view end) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t next; (next = text.find(end, at)) != std::string_view::npos; at = next + end.size()) {
    lines.emplace_back(text.substr(at, next - at));
  }
  if (at < text.size()) lines.emplace_back(text.substr(at));
  return lines;
}

}  // namespace velmora::testing
