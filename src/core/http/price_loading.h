#pragma once

// What the price intake asks of the loading rule, which lives above it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/oracle.h"
#include "util/result.h"

namespace veltrin {

// Which document a load is: its number, and the address that sent it.
struct DocumentOrigin {
  std::uint64_t number = 0;
  std::string sender;
};

// The loading rule the server hands price documents to: reading a request
// body into a document (absent when it is not valid JSON), counting its
// entries, and loading one document through the server's shared wrapper,
// which says whether it was loaded or why not.
struct PriceLoading {
  std::function<std::optional<nlohmann::ordered_json>(std::string_view body)> parse;
  std::function<std::size_t(const nlohmann::ordered_json& document)> entries;
  std::function<Result<void>(const nlohmann::ordered_json& document, const DocumentOrigin& origin,
                             OracleWrapper& wrapper)>
      load;
  // Told when the program ends before a queued document's load did;
  // `started` says whether the load had begun. May be empty.
  std::function<void(const nlohmann::ordered_json& document, const DocumentOrigin& origin,
                     bool started)>
      not_loaded;
};

}  // namespace veltrin
