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

// The program's settings over settings.ini: one instance per file, shared by
// every part that reads or writes them. Readers serve from memory and raise
// only for a value that cannot be resolved; reload() takes up the file as it
// now stands, and a write changes only its own key in the file as it now
// stands, so a hand edit of another key survives. Keys are compared without
// letter case, sections with it; a key of the section DEFAULT counts as
// present in every section. Safe to use from several threads; every read and
// write of a settings file in the process is serialised with every other.
class Config {
 public:
  using Section = std::vector<std::pair<std::string, std::string>>;  // keys in file order
  using Sections = std::vector<std::pair<std::string, Section>>;     // sections in file order

  // Loads `config_file`: creates it with every default when missing (saying so
  // on standard output), completes a partial one (writing it only when something
  // was added). Raises std::runtime_error when the file cannot be read, decoded
  // or parsed, or cannot be written where it has to be (a read-only file then
  // stays as it was; a complete one is only read).
  explicit Config(std::string config_file = "settings.ini");

  // A store held in memory alone, for trying values before they are saved:
  // the defaults with `values` stored over them in the settings section,
  // refused as set_all() refuses them. No file is ever read or written:
  // reload() keeps what it holds and writes change memory only.
  static std::shared_ptr<Config> in_memory(
      const std::vector<std::pair<std::string, std::string>>& values);

  // The value with percent references resolved, or `fallback` when the section or
  // key is missing. Raises std::runtime_error when a hand-edited value holds a lone
  // percent sign, a reference to a key that does not exist, or references nested
  // more than 10 deep. The typed readers raise alike and give their fallback when
  // the text is not of their form (see setting_values.h).
  std::optional<std::string> get(const std::string& key, const std::string& section = "settings",
                                 std::optional<std::string> fallback = std::nullopt) const;
  long long get_int(const std::string& key, const std::string& section = "settings",
                    long long fallback = 0) const;
  bool get_bool(const std::string& key, const std::string& section = "settings",
                bool fallback = false) const;
  double get_float(const std::string& key, const std::string& section = "settings",
                   double fallback = 0.0) const;

  // Reads the file again into this instance. Raises like the constructor,
  // memory then keeping what it held.
  void reload();

  // Stores `value` under `key` in lower case (a new key goes to the end of its
  // section, a new section to the end of the file): reads the file as it now
  // stands, changes that key and writes it back, keeping its permissions;
  // memory then holds what the file holds. A missing file is written from
  // memory. Raises std::runtime_error, with nothing changed,
  // when the key, section or value is not UTF-8, on a lone percent sign, on a
  // key or section name that would not read back, and on a value a line of
  // which would vanish when read (an empty or blank line, or a line after the
  // first beginning with '#' or ';'), and on a reference that cannot be
  // resolved (a missing key, a cycle). Blanks around the value or its lines are
  // kept in memory but dropped when the file is read. Raises when the file
  // cannot be read or parsed, or written (read-only included), the file then
  // keeping its old content; memory keeps the new value only when the write failed.
  void set(const std::string& key, const std::string& value,
           const std::string& section = "settings");
  // Several keys of one section in one write, checked as set() checks one:
  // when any is refused, none is stored.
  void set_all(const std::vector<std::pair<std::string, std::string>>& values,
               const std::string& section = "settings");

  // The hours of schedule_hours in the order written; 8, 12, 15, 18, 20 when the
  // key is missing or any piece is not an integer. Raises like get().
  std::vector<int> get_schedule_hours() const;

  // Typed values that several parts read, each falling back to its default
  // when the text is not of its form. Raise like get().
  int get_server_port() const;
  int get_months() const;
  bool get_auto_update_sql() const;
  bool get_compress_attachments() const;
  bool get_deeper_logging() const;

  // Every section but DEFAULT, with its keys and those of DEFAULT, values as
  // get() gives them. Raises like get().
  std::map<std::string, std::map<std::string, std::string>> get_all_settings() const;

  // The 28 keys of the settings section with their defaults, in file order.
  static const Section& defaults();

 private:
  struct InMemory {};
  explicit Config(InMemory);
  bool in_memory_only() const { return config_file_.empty(); }
  // Reads the file (creating or completing it) into `sections`; the caller
  // holds the process's settings file lock.
  void load_into(Sections& sections) const;
  // Replaces the file with `sections`; the caller holds the process's settings file lock.
  void save_config(const Sections& sections) const;
  // The unresolved value from `section` or DEFAULT; the caller holds mutex_.
  std::optional<std::string> raw_value(const std::string& section, const std::string& key) const;
  // `raw` with its percent references resolved; the caller holds mutex_.
  std::string resolve(const std::string& section, const std::string& key,
                      const std::string& raw) const;

  std::string config_file_;  // empty: in memory only
  mutable std::mutex mutex_;
  Sections sections_;
};

// The program's instance over settings.ini, made on the first call (raising
// like the constructor when that fails, a later call then trying again) and the
// same ever after. Any thread may call it.
std::shared_ptr<Config> get_config();

// Reads settings.ini again into the program's instance and returns it. Raises
// like reload().
std::shared_ptr<Config> reload_config();

}  // namespace veltrin
