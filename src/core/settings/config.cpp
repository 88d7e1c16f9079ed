/*
 * Holds INI settings in memory as ordered sections of raw text and keeps them in line with a file.
 * Loading adds missing defaults and writes them back; a read finds the raw text, resolves its
 * '%(name)s' references and, for the typed getters, converts the result. A write is checked first,
 * merged into the file's present content and saved before memory takes it over. `mutex_` guards
 * the sections in memory, while one process-wide mutex guards the files.
 */
#include "core/settings/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "core/settings/ini_format.h"
#include "core/settings/ini_references.h"
#include "core/settings/setting_values.h"
#include "util/files.h"
#include "util/text.h"

namespace veltrin {
namespace {

const char* const kSettingsSection = "settings";

// Serialises every read and write of a settings file in the process, so that no
// instance is made from a half-written file and no two writes mix.
std::mutex& settings_file_mutex() {
  // Made on first use, so a Config built during static initialisation finds it ready.
  static std::mutex mutex;
  return mutex;
}

// False when `file` does not exist; raises when it is no file or cannot be examined.
bool settings_file_exists(const std::string& file) {
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(file, error);
  // Tested before `error`, because a missing file may set the error code as well, and here it is
  // an ordinary answer, not a failure.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error) throw std::runtime_error(fmt::format("Cannot read {}: {}", file, error.message()));
  if (!std::filesystem::is_regular_file(status))
    throw std::runtime_error(fmt::format("Cannot read {}: it is not a file", file));
  return true;
}

std::string read_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("Cannot read {}: {}", file, std::strerror(errno)));
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error(fmt::format("Cannot read {}: read error", file));
  return text;
}

// Matches a section or a key entry by its name.
auto named(const std::string& name) {
  // The predicate refers to `name` without copying it, so it must not outlive that string. The
  // match is exact: callers lower-case keys beforehand, and section names keep their case.
  return [&name](const auto& entry) { return entry.first == name; };
}

// The result points into `sections`, or is null when the name is absent; the list must not change
// while the pointer is in use.
const Config::Section* find_section(const Config::Sections& sections, const std::string& name) {
  auto found = std::find_if(sections.begin(), sections.end(), named(name));
  return found == sections.end() ? nullptr : &found->second;
}

const std::string* find_key(const Config::Section& section, const std::string& key) {
  auto found = std::find_if(section.begin(), section.end(), named(key));
  return found == section.end() ? nullptr : &found->second;
}

// A new section goes to the end, so the existing ones keep their order in the file.
Config::Section& section_or_new(Config::Sections& sections, const std::string& name) {
  auto found = std::find_if(sections.begin(), sections.end(), named(name));
  if (found != sections.end()) return found->second;
  return sections.emplace_back(name, Config::Section{}).second;
}

// Names are not quoted: text that is not UTF-8 would spoil the message too.
void check_utf8(const std::string& name, const char* what) {
  if (!text::is_valid_utf8(name))
    throw std::runtime_error(
        fmt::format("Cannot store the setting: its {} is not valid UTF-8 text", what));
}

// Whether every line of `value` is still there when the file is read back: a
// blank line, or one that begins with '#' or ';' after the first, would vanish.
// Blanks around the value, or around a line of it, are dropped as in any
// hand-written value; the readers of numbers and words ignore them too.
bool keeps_its_lines(const std::string& value) {
  const Config::Sections written = {{kSettingsSection, {{"key", value}}}};
  Config::Sections read_back = ini::parse(ini::format(written, files::platform_line_end()), "");
  const std::string& read = read_back.front().second.front().second;
  return std::count(read.begin(), read.end(), '\n') == std::count(value.begin(), value.end(), '\n');
}

void check_storable_value(const std::string& key, const std::string& section,
                          const std::string& value) {
  // Raises each time it is called, so a later check sees only values that passed the earlier ones.
  auto refuse = [&](const char* reason) {
    throw std::runtime_error(
        fmt::format("Cannot store the value of '{}' in section [{}]: {}", key, section, reason));
  };
  if (!text::is_valid_utf8(value)) refuse("it is not valid UTF-8 text");
  if (!ini::percent_signs_valid(value))
    refuse("a '%' must be written as '%%' or begin a '%(name)s' reference");
  if (!keeps_its_lines(value))
    refuse(
        "a line of it would be lost when the file is read: it must not hold an empty or blank "
        "line, nor continue on a line beginning with '#' or ';'");
}

std::optional<std::string> raw_value_in(const Config::Sections& sections,
                                        const std::string& section, const std::string& key) {
  const Config::Section* own = find_section(sections, section);
  // An unknown section gives nothing, even when the default section holds the key.
  if (own == nullptr) return std::nullopt;
  if (const std::string* value = find_key(*own, key)) return *value;
  // The shared default section is asked only when the section itself lacks the key, so a section's
  // own value wins.
  const Config::Section* shared = find_section(sections, ini::kDefaultSection);
  if (const std::string* value = shared ? find_key(*shared, key) : nullptr) return *value;
  return std::nullopt;
}

// Adds the settings section and the defaults it lacks; true when anything was added.
bool complete_with_defaults(Config::Sections& sections) {
  // Must be worked out before the next line, which creates the section if it is missing.
  bool added = find_section(sections, kSettingsSection) == nullptr;
  Config::Section& settings = section_or_new(sections, kSettingsSection);
  for (const auto& [key, value] : Config::defaults()) {
    // The lookup includes the default section, so a key set there counts as present and is not
    // overridden by a built-in default.
    if (raw_value_in(sections, kSettingsSection, key)) continue;
    settings.emplace_back(key, value);
    added = true;
  }
  return added;
}

void store(Config::Sections& sections, const std::string& section, const std::string& key,
           const std::string& value) {
  Config::Section& keys = section_or_new(sections, section);
  auto stored = std::find_if(keys.begin(), keys.end(), named(key));
  if (stored != keys.end()) {
    // Replaced in place, so the key keeps its position; a new key goes to the end of its section.
    stored->second = value;
  } else {
    keys.emplace_back(key, value);
  }
}

// A value whose references cannot be resolved among `sections` (a missing key,
// a cycle) would make every later read of its key raise: it is refused.
void check_resolvable(const Config::Sections& sections, const std::string& section,
                      const std::string& key, const std::string& value) {
  try {
    // References are looked up in `sections`, which already holds the new values, so a value may
    // refer to another one set in the same call.
    ini::resolve_references(value, key, section, [&](const std::string& name) {
      return raw_value_in(sections, section, name);
    });
  } catch (const std::exception& error) {
    throw std::runtime_error(fmt::format("Cannot store the value of '{}' in section [{}]: {}", key,
                                         section, error.what()));
  }
}

// The default of a key of the settings section as a typed reader takes it.
long long default_integer(const std::string& key) {
  // `key` must be listed in the defaults with text that parses as an integer: neither the pointer
  // nor the parse result is checked for a missing value.
  return parse_setting_integer(*find_key(Config::defaults(), key)).value();
}

bool default_flag(const std::string& key) {
  return parse_setting_boolean(*find_key(Config::defaults(), key)).value();
}

}  // namespace

Config::Config(std::string config_file) : config_file_(std::move(config_file)) {
  // The file mutex is enough here, since no other thread can know this object yet.
  std::lock_guard file_lock(settings_file_mutex());
  load_into(sections_);
}

Config::Config(InMemory) : sections_{{kSettingsSection, defaults()}} {}

std::shared_ptr<Config> Config::in_memory(
    const std::vector<std::pair<std::string, std::string>>& values) {
  std::shared_ptr<Config> config(new Config(InMemory{}));
  // Goes through the same checks as any other write; save_config() then returns without touching a
  // file.
  config->set_all(values);
  return config;
}

// The caller holds the settings file mutex, because this may examine, read and write the file.
// `sections` is assigned only after those steps succeed, so an error leaves it as it was.
void Config::load_into(Sections& sections) const {
  if (!settings_file_exists(config_file_)) {
    std::cout << config_file_
              << " configuration file not found. Creating a new one with default settings."
              << std::endl;
    Sections fresh = {{kSettingsSection, defaults()}};
    save_config(fresh);
    sections = std::move(fresh);
    return;
  }
  Sections read = ini::parse(read_text(config_file_), config_file_);
  // A file that already has every default is not rewritten by loading it.
  if (complete_with_defaults(read)) save_config(read);
  sections = std::move(read);
}

void Config::reload() {
  if (in_memory_only()) return;
  // The file is read into a separate list with only the file mutex held, so readers of the old
  // values do not wait for the disk, and a failed load leaves those values in force.
  Sections fresh;
  std::lock_guard file_lock(settings_file_mutex());
  load_into(fresh);
  std::lock_guard lock(mutex_);
  sections_ = std::move(fresh);
}

void Config::save_config(const Sections& sections) const {
  if (in_memory_only()) return;
  // The whole list is written out, so `sections` must hold everything the file is to keep, not
  // just the changes.
  files::write_atomically(config_file_, ini::format(sections, files::platform_line_end()), true);
}

// Takes no lock itself: get() and get_all_settings() hold `mutex_` when they reach it, directly or
// through resolve().
std::optional<std::string> Config::raw_value(const std::string& section,
                                             const std::string& key) const {
  return raw_value_in(sections_, section, key);
}

// References are looked up from `section`, with the default section behind it: with base = out in
// that section, "%(base)s/log" becomes "out/log".
std::string Config::resolve(const std::string& section, const std::string& key,
                            const std::string& raw) const {
  return ini::resolve_references(raw, key, section, [this, &section](const std::string& name) {
    return raw_value(section, name);
  });
}

std::optional<std::string> Config::get(const std::string& key, const std::string& section,
                                       std::optional<std::string> fallback) const {
  // Keys are stored in lower case, so the caller's spelling is folded to match; the section name
  // is used as given.
  std::string name = ini::lower_case(key);
  std::lock_guard lock(mutex_);
  std::optional<std::string> raw = raw_value(section, name);
  // The fallback is returned as it stands, without resolving references in it.
  if (!raw) return fallback;
  return resolve(section, name, *raw);
}

long long Config::get_int(const std::string& key, const std::string& section,
                          long long fallback) const {
  std::optional<std::string> text = get(key, section);
  // The fallback serves both a missing key and text that does not parse, such as "abc". A
  // reference that cannot be resolved still raises from get().
  return text ? parse_setting_integer(*text).value_or(fallback) : fallback;
}

bool Config::get_bool(const std::string& key, const std::string& section, bool fallback) const {
  std::optional<std::string> text = get(key, section);
  return text ? parse_setting_boolean(*text).value_or(fallback) : fallback;
}

double Config::get_float(const std::string& key, const std::string& section,
                         double fallback) const {
  std::optional<std::string> text = get(key, section);
  return text ? parse_setting_number(*text).value_or(fallback) : fallback;
}

void Config::set(const std::string& key, const std::string& value, const std::string& section) {
  set_all({{key, value}}, section);
}

void Config::set_all(const std::vector<std::pair<std::string, std::string>>& values,
                     const std::string& section) {
  std::vector<std::pair<std::string, std::string>> named;
  // The whole batch is checked before any lock is taken or anything stored, so one bad entry
  // refuses all of them.
  for (const auto& [key, value] : values) {
    std::string name = ini::lower_case(key);
    check_utf8(name, "key");
    check_utf8(section, "section");
    ini::check_writable_key(name);
    ini::check_writable_section(section);
    check_storable_value(name, section, value);
    named.emplace_back(std::move(name), value);
  }
  // Takes both mutexes with deadlock avoidance, which matters because reload() locks the file
  // mutex first and `mutex_` second.
  std::scoped_lock lock(mutex_, settings_file_mutex());
  // The file as it now stands is the base, so a hand edit of another key survives.
  Sections current = sections_;
  if (!in_memory_only() && settings_file_exists(config_file_)) {
    current = ini::parse(read_text(config_file_), config_file_);
    complete_with_defaults(current);
  }
  for (const auto& [name, value] : named) store(current, section, name, value);
  // A second loop, run once all values are in place: a = "%(b)s" with b = "1" passes in either
  // order. A refusal here comes before the save, so file and memory stay unchanged.
  for (const auto& [name, value] : named) check_resolvable(current, section, name, value);
  try {
    save_config(current);
  } catch (...) {
    // When the write fails, memory still takes the new values on top of what it held, and the
    // error goes on to the caller. A later reload() returns to what the file says.
    for (const auto& [name, value] : named) store(sections_, section, name, value);
    throw;
  }
  // Memory takes the merged list, so hand edits found in the file come into force along with the
  // new values.
  sections_ = std::move(current);
}

std::vector<int> Config::get_schedule_hours() const {
  // Parsed once, on the first call, and used when the setting is missing or is not a valid list of
  // integers.
  static const std::vector<int> kDefaultHours =
      parse_setting_integers(*find_key(defaults(), "schedule_hours")).value();
  std::optional<std::string> text = get("schedule_hours");
  return text ? parse_setting_integers(*text).value_or(kDefaultHours) : kDefaultHours;
}

int Config::get_server_port() const {
  return static_cast<int>(get_int("server_port", kSettingsSection, default_integer("server_port")));
}

int Config::get_months() const {
  return static_cast<int>(get_int("months", kSettingsSection, default_integer("months")));
}

// default_flag() runs even when the setting is present, so a getter written this way needs its key
// among the defaults.
bool Config::get_auto_update_sql() const {
  return get_bool("auto_update_sql", kSettingsSection, default_flag("auto_update_sql"));
}

bool Config::get_compress_attachments() const {
  return get_bool("compress_attachments", kSettingsSection, default_flag("compress_attachments"));
}

bool Config::get_deeper_logging() const {
  return get_bool("deeper_logging", kSettingsSection, default_flag("deeper_logging"));
}

std::map<std::string, std::map<std::string, std::string>> Config::get_all_settings() const {
  // Held for the whole walk, so the result shows one state and not a mix from before and after a
  // write. One value that cannot be resolved makes the whole call raise.
  std::lock_guard lock(mutex_);
  std::map<std::string, std::map<std::string, std::string>> all;
  const Section* shared = find_section(sections_, ini::kDefaultSection);
  for (const auto& [section, keys] : sections_) {
    // The default section gets no entry of its own; its keys appear within the other sections.
    if (section == ini::kDefaultSection) continue;
    std::map<std::string, std::string>& values = all[section];
    for (const auto& [key, raw] : keys) values[key] = resolve(section, key, raw);
    if (shared == nullptr) continue;
    // Shared keys fill only the gaps, and they are resolved from the receiving section: a shared
    // "%(base)s/x" uses that section's own base if it has one.
    for (const auto& [key, raw] : *shared)
      if (values.count(key) == 0) values[key] = resolve(section, key, raw);
  }
  return all;
}

}  // namespace veltrin
