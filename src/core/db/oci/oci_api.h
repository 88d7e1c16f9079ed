#pragma once

// The Oracle client library, loaded at run time, and its entry points.

#include <memory>
#include <string>
#include <vector>

#include "core/db/oci/oci_types.h"
#include "util/shared_library.h"

namespace veltrin::db::oci {

// The entry points of one loaded client library; the library stays loaded
// while the object lives.
struct OciApi {
  std::string library_path;
  std::unique_ptr<shared_library::Library> library;
  EnvNlsCreateFn env_nls_create = nullptr;
  HandleAllocFn handle_alloc = nullptr;
  HandleFreeFn handle_free = nullptr;
  HandleAllocFn descriptor_alloc = nullptr;
  HandleFreeFn descriptor_free = nullptr;
  LogonFn logon2 = nullptr;
  LogoffFn logoff = nullptr;
  StmtPrepareFn stmt_prepare2 = nullptr;
  StmtReleaseFn stmt_release = nullptr;
  BindByPosFn bind_by_pos = nullptr;
  StmtExecuteFn stmt_execute = nullptr;
  DefineByPosFn define_by_pos = nullptr;
  StmtFetch2Fn stmt_fetch2 = nullptr;
  ParamGetFn param_get = nullptr;
  AttrGetFn attr_get = nullptr;
  AttrSetFn attr_set = nullptr;
  TransFn trans_commit = nullptr;
  TransFn trans_rollback = nullptr;
  ErrorGetFn error_get = nullptr;
  LobGetLength2Fn lob_get_length2 = nullptr;
  LobRead2Fn lob_read2 = nullptr;
};

// The client library's file names on this platform, in the order they are tried.
std::vector<std::string> oci_library_names();

// Loads the first of `candidates` (paths, or bare names for the system's
// search) that opens and exports every entry point. Raises DatabaseError
// "Oracle client library not available: ..." naming the bitness this program
// needs, the system's first reason and what to install.
std::shared_ptr<const OciApi> load_oci_api(const std::vector<std::string>& candidates);

// The client library for the whole process: the program's own folder is
// searched first, then the system's library search. Loaded on the first call
// that succeeds and kept; a failed load is tried again by the next call.
// Thread-safe. Raises DatabaseError as load_oci_api does.
std::shared_ptr<const OciApi> process_oci_api();

}  // namespace veltrin::db::oci
