/*
 * Loads the fake Oracle client through the driver's loader and looks up its test controls by
 * symbol name in that same library. Connections and controls share one cached API object, so a
 * counter read here belongs to the library the connections run on.
 */
#include "support/fake_oci_client.h"

#include <stdexcept>

#include "core/db/driver/connect_string.h"
#include "core/db/oci/oci_driver.h"

namespace veltrin::test {
namespace {

template <typename Function>
Function control(const char* name) {
  // The cast checks nothing: `Function` must match the signature the library exports under `name`.
  auto function = reinterpret_cast<Function>(fake_oci_api()->library->symbol(name));
  if (function == nullptr) throw std::runtime_error(std::string("The fake client lacks ") + name);
  return function;
}

}  // namespace

std::string fake_oci_path() { return VELTRIN_FAKE_OCI; }

std::shared_ptr<const db::oci::OciApi> fake_oci_api() {
  // Initialised on the first call, even with several threads; if loading throws, the next call
  // tries again.
  static const std::shared_ptr<const db::oci::OciApi> api =
      db::oci::load_oci_api({fake_oci_path()});
  return api;
}

std::unique_ptr<db::Connection> open_fake_oci_connection(const std::string& connect_string) {
  return db::open_oci_connection(db::parse_connect_string(connect_string), fake_oci_api());
}

int FakeOciControls::live_handles() { return control<int (*)()>("fake_oci_live_handles")(); }
int FakeOciControls::fetch_calls() { return control<int (*)()>("fake_oci_fetch_calls")(); }
int FakeOciControls::lob_reads() { return control<int (*)()>("fake_oci_lob_reads")(); }
int FakeOciControls::round_trips() { return control<int (*)()>("fake_oci_round_trips")(); }
void FakeOciControls::set_round_trip_delay(std::chrono::microseconds delay) {
  control<void (*)(int)>("fake_oci_set_round_trip_delay_us")(static_cast<int>(delay.count()));
}
void FakeOciControls::drop_connections() { control<void (*)()>("fake_oci_drop_connections")(); }

}  // namespace veltrin::test
