#pragma once

// The libcurl easy handle both clients (HTTP, SMTP) are built on: made with
// libcurl's process set-up done once, freed with the object.

#include <chrono>
#include <memory>
#include <string>

#include "util/curl_library.h"

namespace veltrin::curl {

struct EasyDeleter {
  void operator()(CURL* handle) const { api().easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { api().slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// A new handle that never uses signals (safe on any thread). Raises
// std::runtime_error when libcurl cannot make one.
Easy make_easy();

// Appends `item` to `list`; raises std::runtime_error when out of memory.
void append(List& list, const std::string& item);

// Ends a transfer of `handle` (checked about once a second) when no byte has
// gone either way for `each_wait`, or when `whole` has passed since it was
// made. libcurl's own options only approximate the first, and neither of them
// holds while libcurl says goodbye on a connection (an SMTP QUIT waits up to
// 120 s). Once it has ended a transfer it ends every later wait at once, so
// that goodbye gets no fresh wait. Must outlive the transfer; unhooks itself
// from `handle` when it goes.
class TransferLimits {
 public:
  enum class Ended { no, silence, whole_time };

  TransferLimits(CURL* handle, std::chrono::milliseconds each_wait,
                 std::chrono::milliseconds whole = std::chrono::milliseconds::max());
  ~TransferLimits();
  TransferLimits(const TransferLimits&) = delete;
  TransferLimits& operator=(const TransferLimits&) = delete;

  // Bytes that the transfer counters leave out (a protocol's commands and
  // replies) also end a wait.
  void saw_traffic() { last_progress_ = std::chrono::steady_clock::now(); }

  // Which limit ended the transfer (CURLE_ABORTED_BY_CALLBACK), if one did.
  Ended ended() const { return ended_; }

 private:
  static int check(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded);
  bool over_a_limit(curl_off_t bytes);

  CURL* handle_;
  std::chrono::milliseconds each_wait_;
  std::chrono::milliseconds whole_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_progress_ = started_;
  curl_off_t last_bytes_ = 0;
  Ended ended_ = Ended::no;
};

// The error buffer's text when libcurl filled it, else the code's own text.
std::string error_text(CURLcode code, const char* error_buffer);

}  // namespace veltrin::curl
