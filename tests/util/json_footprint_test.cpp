#include "util/json_footprint.h"

#include <gtest/gtest.h>

#include "util/json_quick_parse.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <memory>
#include <string>

namespace veltrin {
namespace {

using Json = nlohmann::ordered_json;

#if defined(__GLIBC__)
std::string price_document(int entries, const std::string& note) {
  Json prices = Json::array();
  for (int e = 0; e < entries; ++e) {
    prices.push_back({{"date", "2026-03-01"},
                      {"category", "DBL"},
                      {"ratecode", "RACK" + std::to_string(e)},
                      {"price", 100.5 + e},
                      {"guests", 2},
                      {"note", note}});
  }
  return Json{{"prices", prices}}.dump();
}

std::string nested_arrays(int count) {
  Json outer = Json::array();
  for (int i = 0; i < count; ++i)
    outer.push_back(
        Json::array({1, 2, Json::array({3, "a string longer than fifteen"}), Json::object()}));
  return outer.dump();
}
#endif

// The estimate against what the allocator really hands out for a parsed
// document: what the intake's bound counts must be what memory holds.
TEST(JsonFootprintTest, EstimatesWhatAParsedDocumentHoldsOnTheHeap) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "measured with glibc's allocator statistics (the address sanitizer brings "
                  "its own allocator)";
#else
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"2,000 entries, short strings", price_document(2000, "")},
      {"200 entries, long strings", price_document(200, std::string(300, 'n'))},
      {"nested arrays and objects", nested_arrays(1000)},
  };
  // Large enough that the allocator's small caches do not blur the figure.
  // Both readers of a request body: they size arrays and objects differently.
  for (bool quick : {false, true}) {
    for (const Case& item : cases) {
      SCOPED_TRACE(std::string(item.name) + (quick ? ", quick reader" : ", general parser"));
      std::size_t before = mallinfo2().uordblks;
      auto document = std::make_unique<Json>(quick ? json_quick::parse(item.body).value()
                                                   : Json::parse(item.body));
      std::size_t measured = mallinfo2().uordblks - before;
      std::size_t estimated = json_footprint::bytes_of(*document);
      EXPECT_NEAR(static_cast<double>(estimated), static_cast<double>(measured), measured * 0.15)
          << "body " << item.body.size() << " bytes";
    }
  }
#endif
}

}  // namespace
}  // namespace veltrin
