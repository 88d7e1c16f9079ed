#pragma once

// A price-loading rule whose loads wait until the test lets them go on, so a
// test can see what the program does while documents are still loading.
// Header only: for test programs that link the HTTP server.

#include <future>

#include "core/http/price_loading.h"

namespace veltrin::test {

struct HeldLoad {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  PriceLoading loading(PriceLoading rule) {
    rule.load = [rule, released = released](const nlohmann::ordered_json& document,
                                            const DocumentOrigin& origin, OracleWrapper& wrapper) {
      released.wait();
      return rule.load(document, origin, wrapper);
    };
    return rule;
  }
};

}  // namespace veltrin::test
