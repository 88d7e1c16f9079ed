/*
 * Finds an Oracle client library at run time and fills a table with the addresses of its
 * functions. The process-wide call builds a candidate list, opens the files in turn and looks up
 * the entry points by name in each one that opens. A table is handed out only when every lookup
 * succeeded, so its users can call through it without null checks. The table owns the library,
 * which ties the addresses to its lifetime. One mutex guards the stored table.
 */
#include "core/db/oci/oci_api.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "core/db/driver/driver.h"

namespace veltrin::db::oci {
namespace {

const char* const kLibraryPathVariable =
#ifdef _WIN32
    "PATH";
#else
    "LD_LIBRARY_PATH";
#endif

std::string install_advice() {
  int bits = shared_library::program_bits();
  return fmt::format(
      "this {0}-bit program needs the {0}-bit Oracle Instant Client 19c or later (it connects to "
      "Oracle Database 11.2 and later): install it and add its folder to {1}, or place it beside "
      "the program",
      bits, kLibraryPathVariable);
}

// Keeps only the first missing name for the message. The cast is unchecked, so the field's
// declared type has to match the signature of the entry point named beside it.
template <typename Function>
void resolve(const OciApi& api, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(api.library->symbol(name));
  if (function == nullptr && missing.empty()) missing = name;
}

// Null when the library lacks an entry point, which `missing` then names.
std::shared_ptr<const OciApi> resolve_all(std::unique_ptr<shared_library::Library> library,
                                          const std::string& path, std::string& missing) {
  auto api = std::make_shared<OciApi>();
  api->library_path = path;
  // The library has to be in the table before the first resolve, which looks names up through it.
  api->library = std::move(library);
  resolve(*api, "OCIEnvNlsCreate", api->env_nls_create, missing);
  resolve(*api, "OCIHandleAlloc", api->handle_alloc, missing);
  resolve(*api, "OCIHandleFree", api->handle_free, missing);
  resolve(*api, "OCIDescriptorAlloc", api->descriptor_alloc, missing);
  resolve(*api, "OCIDescriptorFree", api->descriptor_free, missing);
  resolve(*api, "OCILogon2", api->logon2, missing);
  resolve(*api, "OCILogoff", api->logoff, missing);
  resolve(*api, "OCIStmtPrepare2", api->stmt_prepare2, missing);
  resolve(*api, "OCIStmtRelease", api->stmt_release, missing);
  resolve(*api, "OCIBindByPos", api->bind_by_pos, missing);
  resolve(*api, "OCIStmtExecute", api->stmt_execute, missing);
  resolve(*api, "OCIDefineByPos", api->define_by_pos, missing);
  resolve(*api, "OCIStmtFetch2", api->stmt_fetch2, missing);
  resolve(*api, "OCIParamGet", api->param_get, missing);
  resolve(*api, "OCIAttrGet", api->attr_get, missing);
  resolve(*api, "OCIAttrSet", api->attr_set, missing);
  resolve(*api, "OCITransCommit", api->trans_commit, missing);
  resolve(*api, "OCITransRollback", api->trans_rollback, missing);
  resolve(*api, "OCIErrorGet", api->error_get, missing);
  resolve(*api, "OCILobGetLength2", api->lob_get_length2, missing);
  resolve(*api, "OCILobRead2", api->lob_read2, missing);
  if (!missing.empty()) return nullptr;
  return api;
}

std::vector<std::string> process_candidates() {
  std::vector<std::string> candidates;
  std::filesystem::path folder = shared_library::program_folder();
  std::vector<std::string> names = oci_library_names();
  // Full paths go first, so a client placed beside the program wins over one the system would
  // find. Without a known folder only the bare names remain.
  if (!folder.empty())
    for (const std::string& name : names) candidates.push_back((folder / name).string());
  candidates.insert(candidates.end(), names.begin(), names.end());
  return candidates;
}

}  // namespace

std::vector<std::string> oci_library_names() {
#if defined(_WIN32)
  return {"oci.dll"};
#else
#if defined(__APPLE__)
  const std::string base = "libclntsh.dylib";
#else
  const std::string base = "libclntsh.so";
#endif
  // The plain name comes first, then the versioned ones, such as "libclntsh.so.19.1"; the order of
  // the version list is the order of the attempts.
  std::vector<std::string> names = {base};
  for (const char* version : {"19.1", "18.1", "12.1", "11.1", "20.1", "21.1"})
    names.push_back(base + "." + version);
  return names;
#endif
}

std::shared_ptr<const OciApi> load_oci_api(const std::vector<std::string>& candidates) {
  // The first reason, unless a later file was found but of the wrong bitness.
  std::optional<shared_library::OpenError> reported;
  for (const std::string& candidate : candidates) {
    shared_library::OpenError error;
    std::unique_ptr<shared_library::Library> library = shared_library::open(candidate, error);
    if (library) {
      std::string missing;
      if (auto api = resolve_all(std::move(library), candidate, missing)) return api;
      // The failed table has already taken the library with it here, so the message is built from
      // the candidate's name alone.
      error = {candidate + " does not export " + missing + ", so it is not a usable Oracle client"};
    }
    // With the reasons "not found", "wrong bitness", "not found" in turn, the second is reported;
    // a further wrong-bitness file does not replace it.
    if (!reported || (error.wrong_architecture && !reported->wrong_architecture)) reported = error;
  }
  throw DatabaseError(fmt::format("Oracle client library not available: {}; {}",
                                  reported ? reported->text : "no library name to try",
                                  install_advice()));
}

std::shared_ptr<const OciApi> process_oci_api() {
  // Never unloaded: threads may still be in the library while the process ends.
  static auto* mutex = new std::mutex();
  static auto* loaded = new std::shared_ptr<const OciApi>();
  std::lock_guard lock(*mutex);
  // The lock is held during the load, so callers arriving together wait for one result. When the
  // load throws, the pointer stays null and the next call starts over.
  if (!*loaded) *loaded = load_oci_api(process_candidates());
  return *loaded;
}

}  // namespace veltrin::db::oci
