#pragma once

// The outbox's folder: each mail waiting to be sent again is two files, the
// message as it goes to the server ({id}.eml) and what is known of it
// ({id}.json). Both are written through temporary files, the message first,
// so a crash leaves a mail whole or not there at all.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltrin {

// The task run a mail belongs to, as the run journal knows it.
struct RunRef {
  std::string kind;
  double started_at = 0;  // seconds since 1970
  bool operator==(const RunRef&) const = default;
};

struct WaitingMail {
  std::string id;
  // A newer mail with the same key replaces this one; empty: never replaced.
  std::string key;
  std::optional<RunRef> run;
  // Another mail of the same run failed for good: the run stays failed.
  bool run_failed = false;
  int attempts = 0;            // made so far
  double next_attempt_at = 0;  // seconds since 1970
  // An attempt began and its end was not recorded: the program ended during it.
  bool in_flight = false;
  std::string last_reason;
  std::string from;
  std::string to;
  std::string subject;
};

class OutboxStore {
 public:
  // The folder is made at the first save.
  explicit OutboxStore(std::filesystem::path folder);

  // Every mail kept, oldest first. A record without its message, or one that
  // cannot be read, is left out and removed. Never raises.
  std::vector<WaitingMail> load() const;
  // A new id, unique in this folder.
  std::string new_id() const;
  // Writes the record, and first the message when given. Raises
  // std::runtime_error naming the file and the cause.
  void save(const WaitingMail& mail, const std::string* message = nullptr) const;
  // The message kept for `mail`. Raises std::runtime_error when unreadable.
  std::string message(const WaitingMail& mail) const;
  // Removes both files; never raises (a file that cannot go stays).
  void remove(const WaitingMail& mail) const;

 private:
  std::filesystem::path record_file(const std::string& id) const;
  std::filesystem::path message_file(const std::string& id) const;

  std::filesystem::path folder_;
};

}  // namespace veltrin
