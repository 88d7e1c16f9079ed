/*
 * Writes metric families in the Prometheus text format. A caller fills each Family with samples,
 * using add_histogram() to turn bucket counts into the samples a histogram needs, and exposition()
 * then checks the names and writes it all as one string. Bad input raises std::invalid_argument,
 * and since the text is built in a local string, no partial output gets out.
 */
#include "util/metrics_text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>

namespace veltrin::metrics_text {
namespace {

bool is_name(std::string_view name, bool colon_allowed) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    // A digit may not come first, so "9xx" is refused and "x99" accepted. A colon passes only
    // where the caller allows it: in metric names, not in label names.
    if (!(letter || (digit && i > 0) || (c == ':' && colon_allowed))) return false;
  }
  return true;
}

const char* type_name(MetricType type) {
  switch (type) {
    case MetricType::counter:
      return "counter";
    case MetricType::gauge:
      return "gauge";
    case MetricType::histogram:
      return "histogram";
  }
  // Reached only when the value is none of the enumerators above.
  return "untyped";
}

void check_labels(const Labels& labels, const std::string& family) {
  for (const auto& [name, value] : labels) {
    // Names that start with two underscores are reserved by Prometheus for its own use; a single
    // one is fine.
    if (!is_name(name, false) || name.starts_with("__"))
      throw std::invalid_argument(fmt::format("label name '{}' of {} is not valid", name, family));
  }
}

void write_sample(std::string& out, const std::string& family, const Sample& sample) {
  out += family;
  out += sample.suffix;
  // The braces are left out when there are no labels. A bucket line comes out as
  // name_bucket{le="0.5"} 3, with the suffix joined directly to the family name.
  if (!sample.labels.empty()) {
    out += '{';
    for (std::size_t i = 0; i < sample.labels.size(); ++i) {
      if (i > 0) out += ',';
      out += sample.labels[i].first;
      out += "=\"";
      out += escape_label_value(sample.labels[i].second);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  out += number(sample.value);
  out += '\n';
}

std::string escaped(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Each input character is looked at once, so backslashes added here are not escaped again. A
    // raw line feed would end the sample or HELP line early.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      // Quotes matter only in label values, which stand between quotes; in help text they stay as
      // they are.
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void add_histogram(Family& family, const Labels& labels, const HistogramValues& values) {
  // The extra count is for values above the last bound. All checks come before the first push, so
  // refused input leaves the family unchanged.
  if (values.counts.size() != values.upper_bounds.size() + 1)
    throw std::invalid_argument(family.name + ": one count more than bounds is needed");
  for (std::size_t i = 0; i < values.upper_bounds.size(); ++i) {
    if (!std::isfinite(values.upper_bounds[i]) ||
        (i > 0 && values.upper_bounds[i] <= values.upper_bounds[i - 1]))
      throw std::invalid_argument(family.name + ": bucket bounds must be finite and ascend");
  }
  for (const auto& label : labels) {
    if (label.first == "le") throw std::invalid_argument(family.name + ": 'le' is the bucket's");
  }
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < values.counts.size(); ++i) {
    // The input counts are per bucket, while the format wants each bucket to include all lower
    // ones. With bounds 0.1 and 1 and counts 2, 3 and 1, the buckets become 2, 5 and 6.
    cumulative += values.counts[i];
    Labels bucket = labels;
    // The last count has no bound of its own and gets "+Inf", which the format requires in every
    // histogram.
    bucket.emplace_back("le", i < values.upper_bounds.size() ? number(values.upper_bounds[i])
                                                             : std::string("+Inf"));
    family.samples.push_back({"_bucket", std::move(bucket), static_cast<double>(cumulative)});
  }
  family.samples.push_back({"_sum", labels, values.sum});
  // After the loop `cumulative` is the total, so _count always equals the "+Inf" bucket.
  family.samples.push_back({"_count", labels, static_cast<double>(cumulative)});
}

std::string exposition(const std::vector<Family>& families) {
  std::set<std::string> seen;
  std::string out;
  for (const Family& family : families) {
    if (!is_name(family.name, true))
      throw std::invalid_argument(fmt::format("metric name '{}' is not valid", family.name));
    // insert() reports false in `second` when the name was there before; the format allows one
    // HELP and TYPE block per family.
    if (!seen.insert(family.name).second)
      throw std::invalid_argument(fmt::format("metric family {} is given twice", family.name));
    out += fmt::format("# HELP {} {}\n", family.name, escape_help(family.help));
    out += fmt::format("# TYPE {} {}\n", family.name, type_name(family.type));
    for (const Sample& sample : family.samples) {
      // Labels are checked here, not when samples are added, so samples put in by hand are covered
      // as well.
      check_labels(sample.labels, family.name);
      write_sample(out, family.name, sample);
    }
  }
  return out;
}

std::string escape_label_value(std::string_view value) { return escaped(value, true); }

std::string escape_help(std::string_view help) { return escaped(help, false); }

std::string number(double value) {
  // NaN and the infinities are handled first because the cast to an integer below is undefined for
  // them.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  constexpr double kExactWhole = 9007199254740992.0;  // 2^53
  // Up to 2^53 every whole number has an exact double and fits the 64-bit cast, so 3.0 is written
  // as 3 and large counters keep all their digits.
  if (value == std::trunc(value) && std::fabs(value) <= kExactWhole)
    return fmt::format("{}", static_cast<std::int64_t>(value));
  // fmt picks the shortest digits that read back as the same double, so 0.1 is written as 0.1.
  return fmt::format("{}", value);
}

}  // namespace veltrin::metrics_text
