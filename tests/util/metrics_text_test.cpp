/*
 * Checks the text written for metric families against exact expected strings. Escaping and number
 * formatting are tested alone first, then whole expositions that rely on both. Histograms go
 * through add_histogram, which turns counts per bucket into samples of a family, and exposition
 * then prints those like other samples. The last test covers input that must raise
 * std::invalid_argument, from either of these two calls.
 */
#include "util/metrics_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace veltrin::metrics_text {
namespace {

TEST(MetricsTextTest, LabelValuesAndHelpAreEscapedByTheirOwnRules) {
  struct Case {
    std::string text;
    std::string label_value;
    std::string help;
  };
  // Both escape backslashes and newlines, but only label values escape the double quote, since
  // they are printed between quotes. A backslash, a quote and a newline become six characters as a
  // label value and five as help.
  for (const Case& c : {
           Case{"plain", "plain", "plain"},
           Case{R"(a\b)", R"(a\\b)", R"(a\\b)"},
           Case{"say \"hi\"", R"(say \"hi\")", "say \"hi\""},
           Case{"two\nlines", R"(two\nlines)", R"(two\nlines)"},
           Case{"\\\"\n", R"(\\\"\n)", "\\\\\"\\n"},
           Case{"tab\tand ünïcode", "tab\tand ünïcode", "tab\tand ünïcode"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape_label_value(c.text), c.label_value);
    EXPECT_EQ(escape_help(c.text), c.help);
  }
}

TEST(MetricsTextTest, NumbersReadBackAsTheSameValue) {
  struct Case {
    double value;
    std::string text;
  };
  // Whole values carry no decimal point, and 9007199254740992 is 2 to the power 53. Comparing text
  // also lets NaN be checked, which as a double never equals itself.
  for (const Case& c :
       {Case{0, "0"}, Case{3, "3"}, Case{-2, "-2"}, Case{0.25, "0.25"},
        Case{1754000000.5, "1754000000.5"}, Case{9007199254740992.0, "9007199254740992"},
        Case{1e20, "1e+20"}, Case{std::numeric_limits<double>::infinity(), "+Inf"},
        Case{-std::numeric_limits<double>::infinity(), "-Inf"},
        Case{std::numeric_limits<double>::quiet_NaN(), "NaN"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(number(c.value), c.text);
  }
}

TEST(MetricsTextTest, AFamilyHasItsHelpTypeAndSamplesWithEscapedLabels) {
  Family requests{"app_requests_total", "Requests by route\nand status", MetricType::counter, {}};
  requests.samples.push_back({"", {{"route", "/a\"b"}, {"status", "200"}}, 3});
  // A sample without labels is printed without braces, and samples keep the order in which they
  // were pushed.
  requests.samples.push_back({"", {}, 1});
  Family up{"app_up", "Whether it runs", MetricType::gauge, {{"", {}, 1}}};
  EXPECT_EQ(exposition({requests, up}),
            "# HELP app_requests_total Requests by route\\nand status\n"
            "# TYPE app_requests_total counter\n"
            "app_requests_total{route=\"/a\\\"b\",status=\"200\"} 3\n"
            "app_requests_total 1\n"
            "# HELP app_up Whether it runs\n"
            "# TYPE app_up gauge\n"
            "app_up 1\n");
}

TEST(MetricsTextTest, AHistogramsBucketsAreCumulativeAndEndAtInfinity) {
  Family family{"app_seconds", "Durations", MetricType::histogram, {}};
  // Three bounds take four counts, the last for what lies above 2.5. The counts 2, 0, 3, 1 add up
  // along the way to 2, 2, 5, 6, so the +Inf bucket equals the total in _count. The le label
  // follows the caller's own labels.
  add_histogram(family, {{"kind", "x"}}, {{0.5, 1, 2.5}, {2, 0, 3, 1}, 7.25});
  EXPECT_EQ(exposition({family}),
            "# HELP app_seconds Durations\n"
            "# TYPE app_seconds histogram\n"
            "app_seconds_bucket{kind=\"x\",le=\"0.5\"} 2\n"
            "app_seconds_bucket{kind=\"x\",le=\"1\"} 2\n"
            "app_seconds_bucket{kind=\"x\",le=\"2.5\"} 5\n"
            "app_seconds_bucket{kind=\"x\",le=\"+Inf\"} 6\n"
            "app_seconds_sum{kind=\"x\"} 7.25\n"
            "app_seconds_count{kind=\"x\"} 6\n");

  Family empty{"app_empty_seconds", "None yet", MetricType::histogram, {}};
  // With nothing observed, the buckets, sum and count are still written, as zeros.
  add_histogram(empty, {}, {{1}, {0, 0}, 0});
  EXPECT_EQ(exposition({empty}),
            "# HELP app_empty_seconds None yet\n"
            "# TYPE app_empty_seconds histogram\n"
            "app_empty_seconds_bucket{le=\"1\"} 0\n"
            "app_empty_seconds_bucket{le=\"+Inf\"} 0\n"
            "app_empty_seconds_sum 0\n"
            "app_empty_seconds_count 0\n");
}

TEST(MetricsTextTest, WhatTheFormatCannotSayIsRefused) {
  Family good{"app_up", "", MetricType::gauge, {{"", {}, 1}}};
  EXPECT_THROW((void)exposition({good, good}), std::invalid_argument) << "a family given twice";
  for (const char* name : {"", "1app", "app-up", "app up", "app\"up"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW((void)exposition({Family{name, "", MetricType::gauge, {{"", {}, 1}}}}),
                 std::invalid_argument);
  }
  // A colon is allowed in a family's name but not in a label's, as "a:b" below shows.
  EXPECT_NO_THROW((void)exposition({Family{"app:up_2", "", MetricType::gauge, {{"", {}, 1}}}}));
  for (const char* label : {"", "__name", "a:b", "9a", "a-b"}) {
    SCOPED_TRACE(label);
    EXPECT_THROW(
        (void)exposition({Family{"app_up", "", MetricType::gauge, {{"", {{label, "v"}}, 1}}}}),
        std::invalid_argument);
  }
  Family histogram{"app_seconds", "", MetricType::histogram, {}};
  EXPECT_THROW(add_histogram(histogram, {}, {{1, 2}, {1, 1}, 0}), std::invalid_argument)
      << "one count fewer than the buckets";
  // Three counts fit two bounds here, so only the descending order can be the cause of the
  // refusal.
  EXPECT_THROW(add_histogram(histogram, {}, {{2, 1}, {1, 1, 1}, 0}), std::invalid_argument)
      << "bounds that descend";
  // add_histogram writes the le label itself, so one from the caller would appear twice in a
  // bucket's labels.
  EXPECT_THROW(add_histogram(histogram, {{"le", "1"}}, {{1}, {1, 1}, 0}), std::invalid_argument);
  // The refused calls must leave no samples behind, so the checks have to come before the first
  // sample is added.
  EXPECT_TRUE(histogram.samples.empty());
}

}  // namespace
}  // namespace veltrin::metrics_text
