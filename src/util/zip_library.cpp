/*
 * Gives callers one table of libzip function pointers, reached through api(). On Windows the table
 * holds addresses the linker resolves; elsewhere load() opens the shared library and looks each
 * function up by name. Either way the table is filled on the first api() call and the same one is
 * returned from then on.
 */
#include "util/zip_library.h"

#include "util/shared_library.h"

namespace veltrin::zip {

#ifdef _WIN32

const Api& api() {
  // Filled by position, so the order here must follow the order of Api's members.
  static const Api linked{&::zip_open,
                          &::zip_close,
                          &::zip_discard,
                          &::zip_strerror,
                          &::zip_error_init_with_code,
                          &::zip_error_strerror,
                          &::zip_error_fini,
                          &::zip_source_file,
                          &::zip_source_free,
                          &::zip_file_add,
                          &::zip_set_file_compression,
                          &::zip_file_set_mtime};
  return linked;
}

#else

namespace {

Api load() {
  using shared_library::function;
  const std::string name = VELTRIN_ZIP_LIBRARY;
  static const shared_library::Library& library = shared_library::open_for_good(name);
  // Each pointer type comes from the Api member, but the compiler cannot check the quoted name
  // against it, so the two must be changed together.
  return {function<decltype(Api::open)>(library, name, "zip_open"),
          function<decltype(Api::close)>(library, name, "zip_close"),
          function<decltype(Api::discard)>(library, name, "zip_discard"),
          function<decltype(Api::strerror)>(library, name, "zip_strerror"),
          function<decltype(Api::error_init_with_code)>(library, name, "zip_error_init_with_code"),
          function<decltype(Api::error_strerror)>(library, name, "zip_error_strerror"),
          function<decltype(Api::error_fini)>(library, name, "zip_error_fini"),
          function<decltype(Api::source_file)>(library, name, "zip_source_file"),
          function<decltype(Api::source_free)>(library, name, "zip_source_free"),
          function<decltype(Api::file_add)>(library, name, "zip_file_add"),
          function<decltype(Api::set_file_compression)>(library, name, "zip_set_file_compression"),
          function<decltype(Api::file_set_mtime)>(library, name, "zip_file_set_mtime")};
}

}  // namespace

const Api& api() {
  // Initialisation of a local static runs once even when threads race here; if load() throws, the
  // next call tries again.
  static const Api loaded = load();
  return loaded;
}

#endif

}  // namespace veltrin::zip
