/*
 * Presents one client session as a Connection. The connection and its cursors share the session,
 * and closing or destroying the connection releases the handles of cursors that still exist.
 */
#include "core/db/oci/oci_driver.h"

#include "core/db/oci/oci_cursor.h"
#include "core/db/oci/oci_session.h"

namespace veltrin::db {
namespace {

class OciConnection : public Connection {
 public:
  explicit OciConnection(std::shared_ptr<oci::OciSession> session) : session_(std::move(session)) {}
  ~OciConnection() override {
    auto lock = session_->lock();
    try {
      session_->close();
    } catch (const DatabaseError&) {
      // Nothing can report here; the handles are freed all the same.
    }
  }

  // Takes no lock here: the cursor's constructor locks the session, and the mutex is not
  // recursive.
  std::unique_ptr<Cursor> cursor() override { return oci::make_oci_cursor(session_); }
  void commit() override {
    auto lock = session_->lock();
    session_->commit();
  }
  void rollback() override {
    auto lock = session_->lock();
    session_->rollback();
  }
  void close() override {
    auto lock = session_->lock();
    session_->close();
  }

 private:
  std::shared_ptr<oci::OciSession> session_;
};

}  // namespace

std::unique_ptr<Connection> open_oci_connection(const ConnectString& parts) {
  return open_oci_connection(parts, oci::process_oci_api());
}

std::unique_ptr<Connection> open_oci_connection(const ConnectString& parts,
                                                std::shared_ptr<const oci::OciApi> api) {
  // The session logs on in its constructor, so a refused logon raises before any connection object
  // exists.
  auto session = std::make_shared<oci::OciSession>(std::move(api), parts);
  return std::make_unique<OciConnection>(std::move(session));
}

}  // namespace veltrin::db
