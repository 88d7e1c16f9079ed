#pragma once

// The libzip functions the export's ZIP writer calls. Outside Windows libzip
// is opened at the first call, not as the program starts (it brings
// libcrypto with it); see util/curl_library.h. On Windows the program links it.

#include <zip.h>

namespace veltrin::zip {

struct Api {
  decltype(&::zip_open) open;
  decltype(&::zip_close) close;
  decltype(&::zip_discard) discard;
  decltype(&::zip_strerror) strerror;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_source_file) source_file;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_file_add) file_add;
  decltype(&::zip_set_file_compression) set_file_compression;
  decltype(&::zip_file_set_mtime) file_set_mtime;
};

// libzip's functions, opened once per process on the first call (any
// thread). Raises std::runtime_error with the loader's reason when libzip
// cannot be opened or lacks one of them; a later call tries again.
const Api& api();

}  // namespace veltrin::zip
