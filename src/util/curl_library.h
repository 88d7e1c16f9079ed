#pragma once

// The libcurl functions the HTTP and SMTP clients call. Outside Windows
// libcurl is opened at the first call, not as the program starts: libcurl and
// what it brings (TLS, Kerberos, LDAP, SSH, IDN) made about half of the
// dynamic loader's work at start, before the window could show, for transfers
// that come later or never. On Windows the program links it, and the
// installer ships it beside the program.

#include <curl/curl.h>

namespace veltrin::curl {

struct Api {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_getdate) getdate;
};

// libcurl's functions, opened once per process on the first call (any
// thread). Raises std::runtime_error with the loader's reason when libcurl
// cannot be opened or lacks one of them; a later call tries again.
const Api& api();

}  // namespace veltrin::curl
