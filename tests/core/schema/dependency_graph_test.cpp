// The execution order of a script's objects.

#include "core/schema/dependency_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrin {
namespace {

using ::testing::ElementsAre;

// Gives every object the same type, empty third field and last value, so the orders below come
// only from names, dependencies and the order of adding.
SQLObject object(std::string name, std::set<std::string> dependencies = {}) {
  return SQLObject{std::move(name), SQLObjectType::VIEW, "", std::move(dependencies), 1};
}

// Takes the vector by value so that each object can be moved out of it. Vector order stands for
// script order.
DependencyGraph graph_of(std::vector<SQLObject> objects) {
  DependencyGraph graph;
  for (SQLObject& each : objects) graph.add_object(std::move(each));
  return graph;
}

TEST(DependencyGraph, OrdersInLayersKeepingScriptOrderWithinEach) {
  struct Case {
    const char* what;
    std::vector<SQLObject> objects;
    std::vector<std::string> expected;
  } cases[] = {
      {"independent objects keep their order", {object("B"), object("A")}, {"B", "A"}},
      {"a view before its table, then a constraint",
       {object("V", {"T", "DUAL"}), object("T"), object("alter_T_3", {"T"})},
       {"T", "V", "alter_T_3"}},
      {"the table first gives the same order",
       {object("T"), object("V", {"T"}), object("alter_T_3", {"T"})},
       {"T", "V", "alter_T_3"}},
      {"layers: all free objects first, then those waiting only for them",
       {object("C", {"B"}), object("B", {"A"}), object("A"), object("D"), object("E", {"A"})},
       {"A", "D", "B", "E", "C"}},
      {"names outside the script count for nothing",
       {object("F", {"YRCH", "V_X", "DUAL"}), object("G")},
       {"F", "G"}},
  };
  // In the layer case A and D wait for nothing and come first, in script order; then B and E,
  // which wait only for A; then C. Going depth first from C would give A, B, C, D, E instead.
  for (const Case& c : cases) {
    EXPECT_EQ(graph_of(c.objects).get_execution_order(), c.expected) << c.what;
  }
}

TEST(DependencyGraph, RefusesCyclesAndSelfReferences) {
  for (const auto& objects : {std::vector<SQLObject>{object("A", {"B"}), object("B", {"A"})},
                              std::vector<SQLObject>{object("T", {"T"}), object("U")}}) {
    // In the second case U is free to run, yet T waiting for itself refuses the whole script.
    DependencyGraph graph = graph_of(objects);
    try {
      graph.get_execution_order();
      ADD_FAILURE() << "an order was given";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Circular dependency detected in SQL objects");
    }
  }
}

TEST(DependencyGraph, ReplacingAnObjectKeepsItsPlaceAndTakesItsNewDependencies) {
  // The second A has no dependencies. Had the first one's wait for B survived, the order would be
  // B, A; had the replacement moved A to the end, names() would give B, A.
  DependencyGraph graph = graph_of({object("A", {"B"}), object("B"), object("A")});
  EXPECT_THAT(graph.names(), ElementsAre("A", "B"));
  EXPECT_TRUE(graph.dependencies("A").empty());
  EXPECT_THAT(graph.get_execution_order(), ElementsAre("A", "B"));
}

}  // namespace
}  // namespace veltrin
