/*
 * Owns one Oracle logon from environment creation to log-off and turns client status codes into
 * DatabaseError. The constructor builds the environment, the error handle and the service context
 * in that order, and frees what exists when a step fails. Commit and rollback pass their status
 * through check, whose failure path marks a lost connection that service() then refuses. None of
 * these methods takes the mutex, so callers hold lock() around them.
 */
#include "core/db/oci/oci_session.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/db/driver/driver.h"
#include "core/db/driver/session_loss.h"
#include "core/db/oci/oci_errors.h"

namespace veltrin::db::oci {
namespace {

// The bytes need no terminator, because each call passes the length beside the pointer.
const OraText* text_of(const std::string& text) {
  return reinterpret_cast<const OraText*>(text.data());
}

ub4 length_of(const std::string& text) { return static_cast<ub4>(text.size()); }

}  // namespace

OciSession::OciSession(std::shared_ptr<const OciApi> api, const ConnectString& parts)
    : api_(std::move(api)) {
  // UTF-8 whatever NLS_LANG's character set says; its language and territory still apply.
  sword status = api_->env_nls_create(&environment_, kThreaded, nullptr, nullptr, nullptr, nullptr,
                                      0, nullptr, kCharsetAl32Utf8, kCharsetAl32Utf8);
  if (status != kSuccess) {
    // No error handle exists yet, so the text is read from the environment handle.
    ClientError error = read_client_error(*api_, environment_, kHandleEnv, status);
    free_handles();
    throw DatabaseError("Cannot create the Oracle client environment: " + error.message);
  }
  void* error_handle = nullptr;
  status = api_->handle_alloc(environment_, &error_handle, kHandleError, 0, nullptr);
  if (status != kSuccess) {
    // A constructor that throws never runs its destructor, so the handles must be freed here.
    free_handles();
    throw DatabaseError("Cannot allocate an Oracle client error handle");
  }
  error_ = static_cast<OCIError*>(error_handle);
  status = api_->logon2(environment_, error_, &service_, text_of(parts.user), length_of(parts.user),
                        text_of(parts.password), length_of(parts.password), text_of(parts.dsn),
                        length_of(parts.dsn), kDefault);
  if (status != kSuccess && status != kSuccessWithInfo) {
    // Read before free_handles, which frees the handle holding the text.
    ClientError error = read_client_error(*api_, error_, kHandleError, status);
    service_ = nullptr;
    free_handles();
    throw DatabaseError(error.message);
  }
}

OciSession::~OciSession() {
  try {
    close();
  } catch (const DatabaseError&) {
    // A destructor cannot report; the handles are freed all the same.
  }
}

OCISvcCtx* OciSession::service() const {
  if (service_ == nullptr || lost_) throw DatabaseError("ORA-03114: not connected to ORACLE");
  return service_;
}

bool OciSession::succeeded(sword status) {
  return status == kSuccess || status == kSuccessWithInfo || status == kNoData;
}

ClientError OciSession::failure(sword status) {
  ClientError error = read_client_error(*api_, error_, kHandleError, status);
  // Nothing resets this flag, so a session once found dead stays refused.
  if (ends_the_session(error.code)) lost_ = true;
  return error;
}

sword OciSession::check(sword status) {
  if (succeeded(status)) return status;
  throw DatabaseError(failure(status).message);
}

void OciSession::commit() { check(api_->trans_commit(service(), error_, kDefault)); }

void OciSession::rollback() { check(api_->trans_rollback(service(), error_, kDefault)); }

void OciSession::close() {
  // Iterates over a copy, so a child that detaches itself while releasing cannot invalidate the
  // loop.
  std::vector<SessionChild*> children(children_.begin(), children_.end());
  for (SessionChild* child : children) child->release_handles();
  children_.clear();
  std::optional<ClientError> refused;
  if (service_ != nullptr) {
    // Work left uncommitted is undone, whatever the client would do at log-off.
    if (!lost_) api_->trans_rollback(service_, error_, kDefault);
    sword status = api_->logoff(service_, error_);
    // A dead session is expected to fail at log-off, so only a live one's refusal is kept, to be
    // thrown once everything is freed.
    if (status != kSuccess && status != kSuccessWithInfo && !lost_)
      refused = read_client_error(*api_, error_, kHandleError, status);
    // Null makes a repeated close skip the rollback and log-off.
    service_ = nullptr;
  }
  free_handles();
  if (refused) throw DatabaseError(refused->message);
}

void OciSession::free_handles() {
  // The error handle was allocated from the environment, so it goes first.
  if (error_ != nullptr) api_->handle_free(error_, kHandleError);
  if (environment_ != nullptr) api_->handle_free(environment_, kHandleEnv);
  error_ = nullptr;
  environment_ = nullptr;
}

}  // namespace veltrin::db::oci
