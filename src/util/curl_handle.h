#pragma once

// The libcurl easy handle both clients (HTTP, SMTP) are built on: made with
// libcurl's process set-up done once, freed with the object.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

namespace veltrin::curl {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// A new handle that never uses signals (safe on any thread). Raises
// std::runtime_error when libcurl cannot make one.
Easy make_easy();

// Appends `item` to `list`; raises std::runtime_error when out of memory.
void append(List& list, const std::string& item);

// Ends a transfer of `handle` when no byte has gone either way for `limit`
// (checked about once a second): a time-out for each wait, which libcurl's
// average-speed limit only approximates. Must outlive the transfer.
class ReadTimeout {
 public:
  ReadTimeout(CURL* handle, std::chrono::milliseconds limit);
  ReadTimeout(const ReadTimeout&) = delete;
  ReadTimeout& operator=(const ReadTimeout&) = delete;

  // Bytes that the transfer counters leave out (a protocol's commands and
  // replies) also end a wait.
  void saw_traffic() { last_progress_ = std::chrono::steady_clock::now(); }

  // Whether the transfer ended (CURLE_ABORTED_BY_CALLBACK) for this reason.
  bool expired() const { return expired_; }

 private:
  static int check(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded);

  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
  curl_off_t last_bytes_ = 0;
  bool expired_ = false;
};

// The error buffer's text when libcurl filled it, else the code's own text.
std::string error_text(CURLcode code, const char* error_buffer);

}  // namespace veltrin::curl
