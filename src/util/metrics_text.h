#pragma once

// The text exposition format (version 0.0.4) that metric scrapers read:
// families of samples, each with its HELP and TYPE lines. Pure: it formats
// what it is given and keeps nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrin::metrics_text {

inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class MetricType { counter, gauge, histogram };

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Sample {
  std::string suffix;  // after the family's name: "", "_bucket", "_sum", "_count"
  Labels labels;
  double value = 0;
};

struct Family {
  std::string name;
  std::string help;
  MetricType type = MetricType::gauge;
  std::vector<Sample> samples;
};

// A histogram's observations: `counts[i]` fell at or below `upper_bounds[i]`
// and above the bound before it; the one count more fell above the last bound.
struct HistogramValues {
  std::vector<double> upper_bounds;   // ascending, finite
  std::vector<std::uint64_t> counts;  // upper_bounds.size() + 1
  double sum = 0;
};

// Adds the cumulative "_bucket" samples (the last with le="+Inf"), "_sum" and
// "_count" of `values` under `labels`. Raises std::invalid_argument when the
// counts do not match the bounds, the bounds do not ascend, or `labels`
// hold "le".
void add_histogram(Family& family, const Labels& labels, const HistogramValues& values);

// The families in their order, each once. Raises std::invalid_argument for a
// family named twice, or a metric or label name outside [a-zA-Z_:][a-zA-Z0-9_:]*
// (label names without ':' and not starting with "__").
std::string exposition(const std::vector<Family>& families);

// A label value with \, " and line feeds escaped.
std::string escape_label_value(std::string_view value);
// A HELP text with \ and line feeds escaped.
std::string escape_help(std::string_view help);
// A sample value: whole numbers without exponent or point up to 2^53,
// otherwise the shortest text that reads back the same; +Inf, -Inf, NaN.
std::string number(double value);

}  // namespace veltrin::metrics_text
