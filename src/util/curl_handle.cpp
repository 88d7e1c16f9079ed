#include "util/curl_handle.h"

#include <mutex>
#include <stdexcept>

namespace veltrin::curl {

Easy make_easy() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { api().global_init(CURL_GLOBAL_DEFAULT); });
  Easy handle(api().easy_init());
  if (!handle) throw std::runtime_error("libcurl could not make a transfer handle");
  api().easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  return handle;
}

void append(List& list, const std::string& item) {
  curl_slist* longer = api().slist_append(list.get(), item.c_str());
  if (longer == nullptr) throw std::runtime_error("out of memory building a libcurl list");
  static_cast<void>(list.release());
  list.reset(longer);
}

TransferLimits::TransferLimits(CURL* handle, std::chrono::milliseconds each_wait,
                               std::chrono::milliseconds whole)
    : handle_(handle), each_wait_(each_wait), whole_(whole) {
  api().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check);
  api().easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  api().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

TransferLimits::~TransferLimits() { api().easy_setopt(handle_, CURLOPT_NOPROGRESS, 1L); }

int TransferLimits::check(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                          curl_off_t uploaded) {
  return static_cast<TransferLimits*>(self)->over_a_limit(downloaded + uploaded) ? 1 : 0;
}

bool TransferLimits::over_a_limit(curl_off_t bytes) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  auto now = std::chrono::steady_clock::now();
  if (bytes != last_bytes_) {
    last_bytes_ = bytes;
    last_progress_ = now;
  }
  // The first limit hit is final: later bytes cannot revive the transfer or change the reported
  // cause.
  if (ended_ != Ended::no) return true;
  // When both limits have passed at one check, the whole time is the one reported.
  if (duration_cast<milliseconds>(now - started_) >= whole_) {
    ended_ = Ended::whole_time;
  } else if (duration_cast<milliseconds>(now - last_progress_) >= each_wait_) {
    ended_ = Ended::silence;
  }
  return ended_ != Ended::no;
}

std::string error_text(CURLcode code, const char* error_buffer) {
  if (error_buffer != nullptr && error_buffer[0] != '\0') return error_buffer;
  return api().easy_strerror(code);
}

}  // namespace veltrin::curl
