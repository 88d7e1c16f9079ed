// Makes a new PMS sandbox file and fills it with the demo seed:
//   veltrin_demo_seed FILE USER PASSWORD SEED.sql
// The seed's statements end with ";" at the end of a line. The sandbox is made
// under a temporary name beside FILE and renamed to FILE only once the whole
// seed is in, so that FILE never names a half-seeded sandbox; an existing FILE
// is refused and left alone.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/open_connection.h"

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

std::string temporary_name(const std::string& file) {
  return file + ".seeding-" + std::to_string(std::random_device()());
}

void seed_into(const std::string& file, const std::string& user, const std::string& password,
               const std::vector<std::string>& statements) {
  auto connection = veltrin::db::open_connection(user + "/" + password + "@sandbox:" + file);
  auto cursor = connection->cursor();
  for (std::size_t i = 0; i < statements.size(); ++i) {
    try {
      cursor->execute(statements[i]);
    } catch (const veltrin::db::DatabaseError& error) {
      throw std::runtime_error("statement " + std::to_string(i + 1) + ": " + error.what());
    }
  }
  connection->commit();
  cursor->close();
  connection->close();
}

// The sandbox file and the side files SQLite may leave beside it.
void remove_sandbox(const std::string& file) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(file + suffix, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FILE USER PASSWORD SEED.sql\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  if (std::filesystem::exists(file)) {
    std::fprintf(stderr, "%s exists already; the seed makes a new sandbox only\n", argv[1]);
    return 1;
  }
  std::ifstream seed(argv[4]);
  if (!seed) {
    std::fprintf(stderr, "cannot read the seed file %s\n", argv[4]);
    return 1;
  }
  const std::string temporary = temporary_name(file);
  try {
    seed_into(temporary, argv[2], argv[3], split_statements(seed));
    std::filesystem::rename(temporary, file);
  } catch (const std::exception& error) {
    remove_sandbox(temporary);
    std::fprintf(stderr, "seeding %s from %s failed: %s\n", argv[1], argv[4], error.what());
    return 1;
  }
  std::printf("Sandbox %s ready with the demo data.\n", argv[1]);
  return 0;
}
