#pragma once

// The program's own Oracle script (docs/veltrin.sql, compiled in at build time).

#include <string_view>

namespace veltrin {

extern const std::string_view VELTRIN_SCHEMA_SQL;

// VELTRIN_SCHEMA_SQL, unchanged.
std::string_view get_embedded_schema();

}  // namespace veltrin
