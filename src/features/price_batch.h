#pragma once

// The open batch of the range export: its records already in the body's
// one-line form, so its size is exact at every moment without writing the
// whole batch again.

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "features/price_days.h"

namespace veltrin {

class PriceBatch {
 public:
  explicit PriceBatch(Day start) : start_(start) {}

  // Appends one record, written once in the body's form (", " and ": "
  // separators, characters outside ASCII as themselves).
  void add(const nlohmann::ordered_json& record);
  void count_day() { ++day_count_; }
  // The days whose records are in the batch: they succeed or fail with it.
  void count_day_with_records() { ++days_with_records_; }
  int days_with_records() const { return days_with_records_; }

  bool empty() const { return element_count_ == 0; }
  // The UTF-8 length of body(): exact, kept as records are added.
  std::size_t size_bytes() const { return items_.size() + 2; }
  int day_count() const { return day_count_; }
  Day start() const { return start_; }
  // The JSON array of every record, in the order added.
  std::string body() const { return "[" + items_ + "]"; }
  // The bytes serialised so far (each record once), for measurement.
  std::size_t serialised_bytes() const { return serialised_bytes_; }

 private:
  Day start_;
  std::string items_;  // the records joined by ", "
  std::size_t element_count_ = 0;
  std::size_t serialised_bytes_ = 0;
  int day_count_ = 0;
  int days_with_records_ = 0;
};

}  // namespace veltrin
