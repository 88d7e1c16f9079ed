#include "util/retry_after.h"

#include <algorithm>
#include <string>

#include "util/curl_library.h"
#include "util/text.h"

namespace veltrin::http {
namespace {

constexpr std::size_t kMostDigits = 9;

bool all_digits(std::string_view value) {
  return !value.empty() &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::chrono::milliseconds delta_seconds(std::string_view digits) {
  std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  if (digits.size() - first > kMostDigits) return std::chrono::seconds(999'999'999);
  return std::chrono::seconds(
      first == digits.size() ? 0 : std::stoll(std::string(digits.substr(first))));
}

}  // namespace

std::optional<std::chrono::milliseconds> retry_after_delay(std::string_view value,
                                                           clock::TimePoint now) {
  std::string_view trimmed = text::trim(value);
  if (all_digits(trimmed)) return delta_seconds(trimmed);
  // A sign or a fraction is no delta; libcurl's date reader would take it for something else.
  if (trimmed.empty() || trimmed.find_first_not_of("0123456789+-.") == std::string_view::npos) {
    return std::nullopt;
  }
  time_t moment = curl::api().getdate(std::string(trimmed).c_str(), nullptr);
  if (moment == -1) return std::nullopt;
  auto until = std::chrono::system_clock::from_time_t(moment) - now;
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(until));
}

}  // namespace veltrin::http
