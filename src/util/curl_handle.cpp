#include "util/curl_handle.h"

#include <mutex>
#include <stdexcept>

namespace veltrin::curl {

Easy make_easy() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Easy handle(curl_easy_init());
  if (!handle) throw std::runtime_error("libcurl could not make a transfer handle");
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  return handle;
}

void append(List& list, const std::string& item) {
  curl_slist* longer = curl_slist_append(list.get(), item.c_str());
  if (longer == nullptr) throw std::runtime_error("out of memory building a libcurl list");
  static_cast<void>(list.release());
  list.reset(longer);
}

std::string error_text(CURLcode code, const char* error_buffer) {
  if (error_buffer != nullptr && error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(code);
}

}  // namespace veltrin::curl
