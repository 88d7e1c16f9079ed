#pragma once

// The settings store over settings.ini.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrin {

// One view of settings.ini, read when made. Readers serve from memory and never
// raise; set() rewrites the whole file. Safe to use from several threads.
class Config {
 public:
  using Section = std::vector<std::pair<std::string, std::string>>;  // keys in file order
  using Sections = std::vector<std::pair<std::string, Section>>;     // sections in file order

  // Loads `config_file`: creates it with every default when missing, completes a
  // partial one (writing it only when something was added). Raises
  // std::runtime_error when the file cannot be read, decoded, parsed or written.
  explicit Config(std::string config_file = "settings.ini");

  // The value with percent references resolved, or `fallback` when the section or
  // key is missing. Raises std::runtime_error when a hand-edited value holds a lone
  // percent sign or a reference to a key that does not exist (typed readers too).
  std::optional<std::string> get(const std::string& key, const std::string& section = "settings",
                                 std::optional<std::string> fallback = std::nullopt) const;
  long long get_int(const std::string& key, const std::string& section = "settings",
                    long long fallback = 0) const;
  bool get_bool(const std::string& key, const std::string& section = "settings",
                bool fallback = false) const;
  double get_float(const std::string& key, const std::string& section = "settings",
                   double fallback = 0.0) const;

  // Stores `value` (a new key goes to the end of its section) and rewrites the
  // file. Raises std::runtime_error on a lone percent sign (nothing changed) or
  // when the file cannot be written (the file keeps its old content).
  void set(const std::string& key, const std::string& value,
           const std::string& section = "settings");

  // The hours of schedule_hours in the order written; 8, 12, 15, 18, 20 when the
  // key is missing or any piece is not an integer.
  std::vector<int> get_schedule_hours() const;

  // Every section with every key, values as get() gives them.
  std::map<std::string, std::map<std::string, std::string>> get_all_settings() const;

  const std::string& config_file() const { return config_file_; }

  // The 28 keys of the settings section with their defaults, in file order.
  static const Section& defaults();

 private:
  void load();
  void save_config() const;

  std::string config_file_;
  mutable std::mutex mutex_;
  Sections sections_;
};

// The process-wide instance, made from settings.ini on the first call.
std::shared_ptr<Config> get_config();

// Reads settings.ini into a new instance, makes it the process-wide one and
// returns it. Raises like the constructor; the slot then keeps the old instance.
std::shared_ptr<Config> reload_config();

}  // namespace veltrin
