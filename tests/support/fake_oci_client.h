#pragma once

// The fake Oracle client library built beside the tests, loaded through the
// driver's own loader, with the controls it offers tests.

#include <chrono>
#include <memory>
#include <string>

#include "core/db/driver/driver.h"
#include "core/db/oci/oci_api.h"

namespace veltrin::test {

// The fake client's path, as built.
std::string fake_oci_path();

// The fake client, loaded once for the test program.
std::shared_ptr<const db::oci::OciApi> fake_oci_api();

// Opens "user/password@dsn" through the Oracle client driver over the fake
// client; the DSN "sandbox:FILE" reaches the sandbox file FILE.
std::unique_ptr<db::Connection> open_fake_oci_connection(const std::string& connect_string);

// The fake client's counters and faults.
struct FakeOciControls {
  static int live_handles();
  static int fetch_calls();
  static int lob_reads();
  // Calls that would cross the network to a real server, and the wait on each.
  static int round_trips();
  static void set_round_trip_delay(std::chrono::microseconds delay);
  static void drop_connections();
};

}  // namespace veltrin::test
