/*
 * Orders objects by their dependencies with Kahn's algorithm. add_object() fills three members
 * that must stay in step under the same names, and get_execution_order() counts what each object
 * still waits for, then takes objects from a first-in, first-out queue as their counts reach zero.
 */
#include "core/schema/dependency_graph.h"

#include <deque>
#include <stdexcept>

namespace veltrin {

void DependencyGraph::add_object(SQLObject object) {
  std::string name = object.name;
  if (!objects_.contains(name)) names_.push_back(name);
  // Copied before the next line moves `object` away.
  dependency_map_[name] = object.dependencies;
  objects_.insert_or_assign(name, std::move(object));
}

std::vector<std::string> DependencyGraph::get_execution_order() const {
  // Positions stand for names; each object lists the objects waiting for it.
  std::unordered_map<std::string, std::size_t> position;
  position.reserve(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) position.emplace(names_[i], i);

  // With A needing B and an outside name X, A counts 1 and B 0; taking B brings A to 0.
  std::vector<std::size_t> waiting_count(names_.size(), 0);
  std::vector<std::vector<std::size_t>> dependents(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    for (const std::string& dependency : dependency_map_.at(names_[i])) {
      auto found = position.find(dependency);
      if (found == position.end()) continue;
      ++waiting_count[i];
      dependents[found->second].push_back(i);  // ascending i: script order
    }
  }

  std::deque<std::size_t> ready;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (waiting_count[i] == 0) ready.push_back(i);
  }
  std::vector<std::string> order;
  order.reserve(names_.size());
  while (!ready.empty()) {
    std::size_t taken = ready.front();
    ready.pop_front();
    order.push_back(names_[taken]);
    for (std::size_t dependent : dependents[taken]) {
      if (--waiting_count[dependent] == 0) ready.push_back(dependent);
    }
  }
  // Objects on a cycle, or waiting behind one, keep a count above zero and are missing from
  // `order`.
  if (order.size() < names_.size())
    throw std::runtime_error("Circular dependency detected in SQL objects");
  return order;
}

}  // namespace veltrin
