#pragma once

// The objects of one SQL script and the order in which they can be created.

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/schema/sql_object.h"

namespace veltrin {

class DependencyGraph {
 public:
  // Adds `object` under its name. A name added before keeps its first place
  // in the order; its object and dependencies are replaced.
  void add_object(SQLObject object);

  // Every name, each after the script's objects it depends on: first the
  // objects that depend on none of them, in script order, then those that
  // waited only for these, and so on. Names outside the script count for
  // nothing. Raises std::runtime_error "Circular dependency detected in SQL
  // objects" when no complete order exists (a cycle, or an object naming itself).
  std::vector<std::string> get_execution_order() const;

  // In the order the names were first added.
  const std::vector<std::string>& names() const { return names_; }
  const SQLObject& object(const std::string& name) const { return objects_.at(name); }
  const std::set<std::string>& dependencies(const std::string& name) const {
    return dependency_map_.at(name);
  }
  std::size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, SQLObject> objects_;
  std::unordered_map<std::string, std::set<std::string>> dependency_map_;
};

}  // namespace veltrin
