#pragma once

// The libcurl easy handle both clients (HTTP, SMTP) are built on: made with
// libcurl's process set-up done once, freed with the object.

#include <curl/curl.h>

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

// The error buffer's text when libcurl filled it, else the code's own text.
std::string error_text(CURLcode code, const char* error_buffer);

}  // namespace veltrin::curl
