#include "util/curl_library.h"

#include "util/shared_library.h"

namespace veltrin::curl {

#ifdef _WIN32

const Api& api() {
  static const Api linked{&::curl_global_init,   &::curl_easy_init,    &::curl_easy_setopt,
                          &::curl_easy_perform,  &::curl_easy_getinfo, &::curl_easy_cleanup,
                          &::curl_easy_strerror, &::curl_slist_append, &::curl_slist_free_all,
                          &::curl_getdate};
  return linked;
}

#else

namespace {

Api load() {
  using shared_library::function;
  const std::string name = VELTRIN_CURL_LIBRARY;
  static const shared_library::Library& library = shared_library::open_for_good(name);
  return {function<decltype(Api::global_init)>(library, name, "curl_global_init"),
          function<decltype(Api::easy_init)>(library, name, "curl_easy_init"),
          function<decltype(Api::easy_setopt)>(library, name, "curl_easy_setopt"),
          function<decltype(Api::easy_perform)>(library, name, "curl_easy_perform"),
          function<decltype(Api::easy_getinfo)>(library, name, "curl_easy_getinfo"),
          function<decltype(Api::easy_cleanup)>(library, name, "curl_easy_cleanup"),
          function<decltype(Api::easy_strerror)>(library, name, "curl_easy_strerror"),
          function<decltype(Api::slist_append)>(library, name, "curl_slist_append"),
          function<decltype(Api::slist_free_all)>(library, name, "curl_slist_free_all"),
          function<decltype(Api::getdate)>(library, name, "curl_getdate")};
}

}  // namespace

const Api& api() {
  static const Api loaded = load();
  return loaded;
}

#endif

}  // namespace veltrin::curl
