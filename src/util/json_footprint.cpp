#include "util/json_footprint.h"

#include <string>

namespace veltrin::json_footprint {
namespace {

using Json = nlohmann::ordered_json;

// What one allocation of `size` bytes takes: glibc keeps 8 bytes beside it
// and rounds to 16, 32 bytes at least.
std::size_t allocated(std::size_t size) {
  std::size_t chunk = (size + 8 + 15) / 16 * 16;
  return chunk < 32 ? 32 : chunk;
}

// A string's heap part: none while it fits in the string itself.
std::size_t string_heap(const std::string& text) {
  return text.capacity() > 15 ? allocated(text.capacity() + 1) : 0;
}

// Beyond the node that holds `value`: what its array, object or string keeps.
std::size_t contents(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      const auto& object = value.get_ref<const Json::object_t&>();
      std::size_t bytes = allocated(sizeof(Json::object_t)) +
                          allocated(object.capacity() * sizeof(Json::object_t::value_type));
      for (const auto& [key, member] : object) bytes += string_heap(key) + contents(member);
      return bytes;
    }
    case Json::value_t::array: {
      const auto& array = value.get_ref<const Json::array_t&>();
      std::size_t bytes =
          allocated(sizeof(Json::array_t)) + allocated(array.capacity() * sizeof(Json));
      for (const Json& element : array) bytes += contents(element);
      return bytes;
    }
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return allocated(sizeof(std::string)) + string_heap(text);
    }
    default:
      return 0;  // numbers, booleans and null live in the node
  }
}

}  // namespace

std::size_t bytes_of(const Json& value) { return sizeof(Json) + contents(value); }

}  // namespace veltrin::json_footprint
