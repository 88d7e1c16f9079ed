// Makes a PMS sandbox file and fills it with the demo seed:
//   veltrin_demo_seed FILE USER PASSWORD SEED.sql
// The seed's statements end with ";" at the end of a line.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/driver.h"

namespace {

std::vector<std::string> split_statements(std::istream& seed) {
  std::vector<std::string> statements;
  std::string line;
  std::string current;
  while (std::getline(seed, line)) {
    if (line.rfind("--", 0) == 0) continue;
    current += line + "\n";
    if (!line.empty() && line.back() == ';') {
      current.erase(current.find_last_of(';'));
      statements.push_back(current);
      current.clear();
    }
  }
  return statements;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FILE USER PASSWORD SEED.sql\n", argv[0]);
    return 2;
  }
  std::ifstream seed(argv[4]);
  if (!seed) {
    std::fprintf(stderr, "cannot read %s\n", argv[4]);
    return 1;
  }
  try {
    auto connection =
        veltrin::db::open_connection(std::string(argv[2]) + "/" + argv[3] + "@sandbox:" + argv[1]);
    auto cursor = connection->cursor();
    for (const std::string& statement : split_statements(seed)) cursor->execute(statement);
    connection->commit();
    connection->close();
  } catch (const veltrin::db::DatabaseError& error) {
    std::fprintf(stderr, "seeding %s failed: %s\n", argv[1], error.what());
    return 1;
  }
  std::printf("Sandbox %s ready with the demo data.\n", argv[1]);
  return 0;
}
