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

ReadTimeout::ReadTimeout(CURL* handle, std::chrono::milliseconds limit) : limit_(limit) {
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

int ReadTimeout::check(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                       curl_off_t uploaded) {
  auto* timeout = static_cast<ReadTimeout*>(self);
  auto now = std::chrono::steady_clock::now();
  if (downloaded + uploaded != timeout->last_bytes_) {
    timeout->last_bytes_ = downloaded + uploaded;
    timeout->last_progress_ = now;
    return 0;
  }
  timeout->expired_ = now - timeout->last_progress_ >= timeout->limit_;
  return timeout->expired_ ? 1 : 0;
}

std::string error_text(CURLcode code, const char* error_buffer) {
  if (error_buffer != nullptr && error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(code);
}

}  // namespace veltrin::curl
