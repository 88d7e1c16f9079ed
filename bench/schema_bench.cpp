// Reading a large SQL script (the embedded schema repeated with renamed
// objects) and ordering graphs of 500, 1,000 and 5,000 objects. Figures are
// printed with a baseline measured in the same run: a plain line scan of the
// same script, and the ordering rule followed word for word (each taken
// object rescans every object), which also checks that the order is the same.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/schema/database_schema.h"
#include "core/schema/veltrin_schema.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using veltrin::DependencyGraph;

// The best of five runs: the machine is shared and noisy.
template <typename F>
double seconds(F&& work) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), to), at += to.size();
  return text;
}

// The embedded schema repeated until it has at least `lines` lines, each
// copy's objects renamed so that no two copies share a name.
std::string large_script(std::size_t lines) {
  std::string schema(veltrin::get_embedded_schema());
  std::string script;
  std::size_t count = 0;
  for (int copy = 0; count < lines; ++copy) {
    std::string suffix = std::to_string(copy);
    std::string renamed = replaced(schema, "m_", "m" + suffix + "_");
    renamed = replaced(renamed, "print_clob_to_output", "print_clob_to_output_" + suffix);
    script += renamed;
    for (char c : renamed) count += c == '\n';
  }
  return script;
}

std::size_t line_scan(const std::string& script) {
  std::size_t non_blank = 0;
  std::size_t start = 0;
  while (start <= script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    non_blank += !veltrin::text::trim(std::string_view(script).substr(start, end - start)).empty();
    start = end + 1;
  }
  return non_blank;
}

// `objects` objects, each depending on up to three earlier ones (more often
// recent ones) and on two names outside the graph, added in shuffled order.
DependencyGraph random_graph(std::size_t objects, std::size_t& dependencies) {
  std::mt19937 random(20261215);
  std::vector<veltrin::SQLObject> made;
  dependencies = 0;
  for (std::size_t i = 0; i < objects; ++i) {
    veltrin::SQLObject object{"OBJ" + std::to_string(i),
                              veltrin::SQLObjectType::VIEW,
                              "",
                              {"DUAL", "V_RESULT"},
                              static_cast<int>(i + 1)};
    for (int k = 0; k < 3 && i > 0; ++k) {
      std::size_t back = 1 + random() % std::min<std::size_t>(i, 50);
      if (object.dependencies.insert("OBJ" + std::to_string(i - back)).second) ++dependencies;
    }
    made.push_back(std::move(object));
  }
  std::shuffle(made.begin(), made.end(), random);
  DependencyGraph graph;
  for (veltrin::SQLObject& object : made) graph.add_object(std::move(object));
  return graph;
}

// The ordering rule as written: after each taken object, every object of
// the graph is looked at.
std::vector<std::string> literal_order(const DependencyGraph& graph) {
  const std::vector<std::string>& names = graph.names();
  std::vector<std::size_t> count(names.size(), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const std::string& dependency : graph.dependencies(names[i]))
      for (const std::string& name : names) count[i] += dependency == name;
  }
  std::deque<std::size_t> ready;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (count[i] == 0) ready.push_back(i);
  std::vector<std::string> order;
  while (!ready.empty()) {
    std::size_t taken = ready.front();
    ready.pop_front();
    order.push_back(names[taken]);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (graph.dependencies(names[i]).contains(names[taken]) && --count[i] == 0)
        ready.push_back(i);
    }
  }
  return order;
}

}  // namespace

int main() {
  std::string script = large_script(50000);
  std::size_t lines = 0;
  for (char c : script) lines += c == '\n';

  std::size_t non_blank = 0;
  double scan = seconds([&] { non_blank = line_scan(script); });
  std::size_t objects = 0;
  double parse = seconds([&] {
    objects = 0;
    for (const auto& [statement, line] :
         veltrin::DatabaseSchemaManager::_split_sql_statements(script)) {
      objects += veltrin::DatabaseSchemaManager::_parse_sql_statement(
                     std::string(veltrin::text::trim(statement)), line)
                     .has_value();
    }
  });
  std::printf(
      "split and parse %zu lines (%zu recognised statements): %.3f s, %.0f lines/s; "
      "plain line scan %.4f s (%zu non-blank lines); ratio %.1f\n",
      lines, objects, parse, lines / parse, scan, non_blank, parse / scan);

  double first_per_item = 0;
  for (std::size_t size : {500, 1000, 5000}) {
    std::size_t dependencies = 0;
    DependencyGraph graph = random_graph(size, dependencies);
    std::vector<std::string> order, expected;
    double ours = seconds([&] { order = graph.get_execution_order(); });
    double literal = seconds([&] { expected = literal_order(graph); });
    if (order != expected) throw std::runtime_error("the orders differ");
    double per_item = ours / static_cast<double>(size + dependencies);
    if (first_per_item == 0) first_per_item = per_item;
    std::printf(
        "order %zu objects + %zu dependencies: %.3f ms (%.0f ns per object or "
        "dependency, %.2fx the 500-object figure); literal rule %.1f ms, ratio %.0f; "
        "same order\n",
        size, dependencies, ours * 1e3, per_item * 1e9, per_item / first_per_item, literal * 1e3,
        literal / ours);
  }
  return 0;
}
