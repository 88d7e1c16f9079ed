#pragma once

namespace veltrin {

// What one export mailer run did, for the run journal and the window.
struct ExportFigures {
  int files_written = 0;
  // Rows that reached a file, also of a file whose query failed later.
  long long rows_written = 0;
  int mails_sent = 0;
  // Mails whose final dot went out but which the server never confirmed.
  int mails_unconfirmed = 0;
  // Mails not sent for now and kept in the outbox to be sent again.
  int mails_waiting = 0;
};

}  // namespace veltrin
