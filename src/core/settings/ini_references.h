#pragma once

// Percent signs in settings values: "%%" stands for one percent sign and
// "%(name)s" for the value of the key `name` of the same section.

#include <functional>
#include <optional>
#include <string>

namespace veltrin::ini {

// The unresolved value of a lower-case key, or nothing when it does not exist.
using RawLookup = std::function<std::optional<std::string>(const std::string& key)>;

// Whether every '%' of `raw` belongs to "%%" or to a "%(name)s" reference.
bool percent_signs_valid(const std::string& raw);

// `raw` (the value of `key` in `section`) with "%%" written as "%" and each
// reference replaced by the resolved value that `lookup` gives for its name in
// lower case. Raises std::runtime_error on a lone '%', a reference to a key that
// does not exist, references nested more than 10 deep (a loop), or a result
// longer than 1 MiB (found while it grows, so a small file cannot take all
// memory). The message names the key and section, never a value: values may be
// secrets.
std::string resolve_references(const std::string& raw, const std::string& key,
                               const std::string& section, const RawLookup& lookup);

}  // namespace veltrin::ini
