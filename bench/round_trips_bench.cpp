// What the hotel's network costs the program: round trips and time through
// the fake Oracle client, which waits a set time on each call a real client
// would send across the network. A 10,000-entry price document, loaded
// before (one execute per call, as the loading rule did) and after (array
// execute), at 0, 1 and 20 ms per round trip; the price export's day-by-day
// reads; the CSV export's fetches. Run it in a scratch folder: it writes there.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/db/oracle.h"
#include "core/settings/config.h"
#include "features/price_day_source.h"
#include "features/veltrin_logic.h"
#include "support/fake_oci_client.h"
#include "support/raw_sqlite.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using Controls = veltrin::test::FakeOciControls;

const std::string kConnectString = "bench/bench@sandbox:round_trips.db";
const char* const kPutRate = "BEGIN m_vnputrate(TO_DATE(:1, 'yyyy-mm-dd'), :2, :3, :4, :5); END;";
const char* const kAddChild = "BEGIN m_vnaddchild(TO_DATE(:1, 'yyyy-mm-dd'), :2, :3, :4, :5); END;";

// Guests 1, 2 and 3 in turn and a child rate on every fourth entry.
Json document_of(int count) {
  Json prices = Json::array();
  for (int e = 0; e < count; ++e) {
    Json entry = {{"date", "2025-03-01"},
                  {"category", fmt::format("C{}", e)},
                  {"ratecode", "BAR"},
                  {"price", 100.5 + e % 50},
                  {"guests", e % 3 + 1}};
    if (e % 4 == 0) entry["children_rates"] = Json::array({{{"price", 20}, {"age_category", "C1"}}});
    prices.push_back(entry);
  }
  return Json{{"prices", prices}};
}

struct Measured {
  double seconds;
  int round_trips;
};

Measured measure(const std::function<void()>& work) {
  int before = Controls::round_trips();
  auto started = Clock::now();
  work();
  return {std::chrono::duration<double>(Clock::now() - started).count(),
          Controls::round_trips() - before};
}

veltrin::OracleEnvironment environment() {
  veltrin::OracleEnvironment environment;
  environment.settings = std::make_shared<veltrin::Config>("settings.ini");
  environment.open = [](const std::string& s) { return veltrin::test::open_fake_oci_connection(s); };
  environment.logger = {"ORACLE", std::make_shared<veltrin::UnifiedLogger>()};
  return environment;
}

// The old path, kept here as the baseline: the probe, one execute per call, one commit.
void load_call_by_call(veltrin::OracleWrapper& wrapper, const std::vector<veltrin::PriceCall>& calls) {
  veltrin::OracleSession session = wrapper.session();
  if (!session.ensure_connected()) throw std::runtime_error("no connection");
  auto cursor = session.connection()->cursor();
  for (const veltrin::PriceCall& call : calls)
    cursor->execute(call.procedure == veltrin::PriceProcedure::m_vnputrate ? kPutRate : kAddChild,
                    call.params);
  session.connection()->commit();
}

void print_document_loads(veltrin::OracleWrapper& wrapper) {
  const Json document = document_of(10000);
  const std::vector<veltrin::PriceCall> calls = veltrin::build_plsql(document["prices"]);
  std::printf("A price document of 10,000 entries (%zu calls), from the first call to the commit\n",
              calls.size());
  for (int delay_ms : {0, 1, 20}) {
    Controls::set_round_trip_delay(std::chrono::milliseconds(delay_ms));
    Measured after = measure([&] {
      if (!veltrin::process_prices(document, wrapper)) throw std::runtime_error("load failed");
    });
    // At 20 ms the old path would take minutes: a tenth of the calls is
    // timed and scaled, the round trips being nearly all of its time.
    bool sampled = delay_ms >= 20;
    std::vector<veltrin::PriceCall> part(calls.begin(),
                                         calls.begin() + static_cast<std::ptrdiff_t>(
                                                             sampled ? calls.size() / 10 : calls.size()));
    Measured before = measure([&] { load_call_by_call(wrapper, part); });
    double scale = static_cast<double>(calls.size()) / static_cast<double>(part.size());
    std::printf(
        "  %2d ms per round trip: before %8.3f s (%6.0f round trips%s), after %7.3f s (%d round "
        "trips), %.1fx faster\n",
        delay_ms, before.seconds * scale, before.round_trips * scale,
        sampled ? ", scaled from a tenth" : "", after.seconds, after.round_trips,
        before.seconds * scale / after.seconds);
  }
}

void print_day_reads(veltrin::OracleWrapper& wrapper) {
  veltrin::ComponentLogger quiet{"PRICE", std::make_shared<veltrin::UnifiedLogger>()};
  veltrin::PriceDaySource source(wrapper, quiet);
  constexpr int kDays = 30;
  for (int delay_ms : {0, 1}) {
    Controls::set_round_trip_delay(std::chrono::milliseconds(delay_ms));
    Measured read = measure([&] {
      for (int day = 1; day <= kDays; ++day)
        if (!source.fetch(fmt::format("{:02}.03.2025", day))) throw std::runtime_error("read failed");
    });
    std::printf("  %d ms per round trip: %d days in %.3f s, %.1f round trips a day\n", delay_ms,
                kDays, read.seconds, static_cast<double>(read.round_trips) / kDays);
  }
}

void print_export_fetches(veltrin::OracleWrapper& wrapper) {
  veltrin::test::RawSqlite("round_trips.db")
      .exec(
          "DROP TABLE IF EXISTS export_rows; CREATE TABLE export_rows(line TEXT);"
          "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 10000) "
          "INSERT INTO export_rows SELECT 'DBL;BAR;' || n FROM s;");
  Controls::set_round_trip_delay(std::chrono::milliseconds(1));
  long rows = 0;
  Measured fetched = measure([&] {
    veltrin::QueryStream stream = wrapper.stream_read_only_query("SELECT line FROM export_rows");
    while (const veltrin::Batch* batch = stream.next()) rows += static_cast<long>(batch->size());
  });
  std::printf("  1 ms per round trip: %ld rows in %.3f s, %d round trips\n", rows, fetched.seconds,
              fetched.round_trips);
}

}  // namespace

int main() {
  std::filesystem::remove("round_trips.db");
  veltrin::OracleWrapper wrapper(kConnectString, environment());
  if (!wrapper.connect()) throw std::runtime_error("the fake client did not connect");
  print_document_loads(wrapper);
  std::printf("The price export's day-by-day reads of March (m_qxpricejson, one liveness probe each; the first day has the document's prices)\n");
  print_day_reads(wrapper);
  std::printf("The CSV export's fetches (a read-only query of 10,000 rows, arrays of 1,000)\n");
  print_export_fetches(wrapper);
  Controls::set_round_trip_delay(std::chrono::microseconds(0));
  return 0;
}
