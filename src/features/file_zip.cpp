/*
 * Packs one file into a new ZIP archive through libzip. The entry is described first, and the data
 * is read and written only by the closing call. A step that fails throws std::runtime_error with
 * the library's own message, after the archive object, if there is one, has been discarded.
 */
#include "features/file_zip.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "util/zip_library.h"

namespace veltrin {
namespace {

std::time_t modification_time(const std::filesystem::path& file) {
  auto written = std::filesystem::last_write_time(file);
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
}

// The message is copied into a string first, because discard frees the archive it belongs to.
// Discarding also drops the pending changes without writing them.
[[noreturn]] void fail(zip_t* archive, const std::string& what) {
  std::string reason = zip::api().strerror(archive);
  zip::api().discard(archive);
  throw std::runtime_error(what + ": " + reason);
}

}  // namespace

void zip_one_file(const std::filesystem::path& file, const std::filesystem::path& zip_path) {
  std::time_t modified = modification_time(file);  // raises for a missing file
  int error = 0;
  zip_t* archive = zip::api().open(zip_path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_error_t details;
    zip::api().error_init_with_code(&details, error);
    std::string reason = zip::api().error_strerror(&details);
    zip::api().error_fini(&details);
    throw std::runtime_error("cannot create " + zip_path.string() + ": " + reason);
  }
  zip_source_t* source = zip::api().source_file(archive, file.string().c_str(), 0, 0);
  if (source == nullptr) fail(archive, "cannot read " + file.string());
  zip_int64_t index = zip::api().file_add(archive, file.filename().string().c_str(), source,
                                          ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  // A successful add hands the source over to the archive. After a failed one it still belongs to
  // this function and must be freed here.
  if (index < 0) {
    zip::api().source_free(source);
    fail(archive, "cannot add " + file.string());
  }
  auto entry = static_cast<zip_uint64_t>(index);
  if (zip::api().set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0 ||
      zip::api().file_set_mtime(archive, entry, modified, 0) != 0) {
    fail(archive, "cannot set up the entry of " + file.string());
  }
  // The archive is written to a temporary file and renamed into place here.
  if (zip::api().close(archive) != 0) fail(archive, "cannot write " + zip_path.string());
}

}  // namespace veltrin
