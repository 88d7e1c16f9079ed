// An SQL script as the schema manager reads it from a file: statements,
// recognised objects, and the order in which they can be created.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/schema/database_schema.h"
#include "support/finding.h"
#include "support/quiet_log.h"
#include "support/temp_folder.h"

namespace {

using veltrin::fuzz::require;

// The path is worked out on the first call and kept for the process, so each run overwrites the
// same file.
const std::filesystem::path& script_file() {
  static const std::filesystem::path file =
      veltrin::test::process_temp_folder().path() / "script.sql";
  return file;
}

// An upper bound, not an exact count: CR and LF each add one, so "a\r\nb" gives 3 and an empty
// script gives 1.
std::size_t line_count(std::string_view text) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                      std::count(text.begin(), text.end(), '\r'));
}

void check_objects(const veltrin::DependencyGraph& graph, std::string_view script) {
  for (const std::string& name : graph.names()) {
    const veltrin::SQLObject& object = graph.object(name);
    require(!name.empty() && object.name == name, "an object is listed under another name");
    require(object.line_number >= 1 &&
                static_cast<std::size_t>(object.line_number) <= line_count(script),
            "an object's line lies outside the script");
  }
}

// True as soon as one object depends on a name in the same graph, itself included; names from
// outside do not count. This is weaker than finding a cycle: it only shows that a failed ordering
// had something to fail on.
bool some_object_waits_for_another(const veltrin::DependencyGraph& graph) {
  std::unordered_set<std::string> names(graph.names().begin(), graph.names().end());
  for (const std::string& name : graph.names()) {
    for (const std::string& dependency : graph.dependencies(name))
      if (names.contains(dependency)) return true;
  }
  return false;
}

// Every name once, each after the script's objects it depends on.
void check_order(const veltrin::DependencyGraph& graph) {
  std::vector<std::string> order;
  try {
    order = graph.get_execution_order();
  } catch (const std::runtime_error&) {
    require(some_object_waits_for_another(graph), "no order found though nothing waits");
    return;
  }
  require(order.size() == graph.size(), "the order does not hold every object once");
  std::unordered_map<std::string, std::size_t> place;
  // emplace keeps the first position of a repeated name, so a duplicate leaves the map smaller
  // than the graph and the next check notices it.
  for (std::size_t i = 0; i < order.size(); ++i) place.emplace(order[i], i);
  require(place.size() == graph.size(), "the order names an object twice");
  for (const std::string& name : graph.names())
    require(place.contains(name), "the order leaves an object out");
  for (const std::string& name : order) {
    for (const std::string& dependency : graph.dependencies(name)) {
      auto found = place.find(dependency);
      // A dependency without a place is not one of the script's objects and is let through. The
      // comparison is strict, so an object ordered despite depending on itself fails too.
      require(found == place.end() || found->second < place.at(name),
              "an object comes before one it depends on");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veltrin::fuzz::quiet_log();
  std::string_view script(reinterpret_cast<const char*>(data), size);
  // The temporary stream is closed at the end of this statement, so the whole script is written
  // out before the manager reads it. Binary mode keeps the input's line endings.
  std::ofstream(script_file(), std::ios::binary).write(script.data(), script.size());

  veltrin::DatabaseSchemaManager manager(script_file().string());
  veltrin::DependencyGraph graph;
  try {
    graph = manager.parse_sql_file();
  } catch (const std::runtime_error&) {
    return 0;  // text that is not UTF-8
  }
  check_objects(graph, script);
  check_order(graph);
  return 0;
}
