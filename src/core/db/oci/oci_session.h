#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/db/driver/connect_string.h"
#include "core/db/oci/oci_api.h"
#include "core/db/oci/oci_errors.h"

namespace veltrin::db::oci {

// Something holding client handles of a session (a cursor's statement) that
// must be released before the session's own handles go.
class SessionChild {
 public:
  virtual void release_handles() = 0;

 protected:
  ~SessionChild() = default;
};

// One logged-on session: its environment, error handle and service context,
// shared by the connection and its cursors. Every call on it and on its
// children is made under lock(), so one session never serves two threads at once.
class OciSession {
 public:
  // Creates a threaded environment with UTF-8 text and logs on. Raises
  // DatabaseError with the server's "ORA-NNNNN: text"; nothing is left allocated.
  OciSession(std::shared_ptr<const OciApi> api, const ConnectString& parts);
  ~OciSession();
  OciSession(const OciSession&) = delete;
  OciSession& operator=(const OciSession&) = delete;

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  const OciApi& api() const { return *api_; }
  OCIEnv* environment() const { return environment_; }
  OCIError* error_handle() const { return error_; }
  // The service context; raises ORA-03114 once closed or found dead.
  OCISvcCtx* service() const;

  // Returns `status` when it reports success (with or without a warning) or
  // the end of the rows; otherwise raises DatabaseError with the client's
  // message, noting a lost connection for service() to refuse.
  sword check(sword status);
  // Whether check would let `status` pass.
  static bool succeeded(sword status);
  // The client's message for a call that returned `status` and did not
  // succeed, noting a lost connection as check does.
  ClientError failure(sword status);

  void commit();
  void rollback();
  // Releases every child's handles, logs off and frees the session's
  // handles. Raises DatabaseError when a live session refuses to log off
  // (the handles are freed all the same). Safe to repeat.
  void close();

  void attach(SessionChild* child) { children_.insert(child); }
  void detach(SessionChild* child) { children_.erase(child); }

 private:
  void free_handles();

  std::shared_ptr<const OciApi> api_;
  std::mutex mutex_;
  OCIEnv* environment_ = nullptr;
  OCIError* error_ = nullptr;
  OCISvcCtx* service_ = nullptr;
  bool lost_ = false;
  std::set<SessionChild*> children_;
};

}  // namespace veltrin::db::oci
