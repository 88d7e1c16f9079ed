/*
 * Stores mails on disk as pairs of files that share an id: a JSON record and the message text.
 * save() writes the message before the record, so a record marks a complete mail, and load()
 * deletes a half whose partner is missing. The id is held in the file names, not in the record.
 * The class keeps just the folder path and takes no lock, so its caller must prevent overlapping
 * calls.
 */
#include "core/mail/outbox_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/clock.h"
#include "util/files.h"

namespace veltrin {
namespace {

// The field names must match from_json(), which requires them all. A mail without a run is
// therefore written with a null "run", not without the field.
nlohmann::ordered_json to_json(const WaitingMail& mail) {
  nlohmann::ordered_json record = {{"key", mail.key},
                                   {"run", nullptr},
                                   {"run_failed", mail.run_failed},
                                   {"attempts", mail.attempts},
                                   {"next_attempt_at", mail.next_attempt_at},
                                   {"in_flight", mail.in_flight},
                                   {"last_reason", mail.last_reason},
                                   {"from", mail.from},
                                   {"to", mail.to},
                                   {"subject", mail.subject}};
  if (mail.run) record["run"] = {{"kind", mail.run->kind}, {"started_at", mail.run->started_at}};
  return record;
}

// at() raises on a missing field and get() on a wrong type, and load() then removes the mail. A
// new field read with at() would thus cost the mails whose records were written without it.
WaitingMail from_json(const std::string& id, const nlohmann::json& record) {
  WaitingMail mail;
  mail.id = id;
  mail.key = record.at("key").get<std::string>();
  if (!record.at("run").is_null())
    mail.run = RunRef{record["run"].at("kind").get<std::string>(),
                      record["run"].at("started_at").get<double>()};
  mail.run_failed = record.at("run_failed").get<bool>();
  mail.attempts = record.at("attempts").get<int>();
  mail.next_attempt_at = record.at("next_attempt_at").get<double>();
  mail.in_flight = record.at("in_flight").get<bool>();
  mail.last_reason = record.at("last_reason").get<std::string>();
  mail.from = record.at("from").get<std::string>();
  mail.to = record.at("to").get<std::string>();
  mail.subject = record.at("subject").get<std::string>();
  return mail;
}

}  // namespace

OutboxStore::OutboxStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path OutboxStore::record_file(const std::string& id) const {
  return folder_ / (id + ".json");
}

std::filesystem::path OutboxStore::message_file(const std::string& id) const {
  return folder_ / (id + ".eml");
}

std::vector<WaitingMail> OutboxStore::load() const {
  std::vector<WaitingMail> mails;
  std::error_code error;
  std::vector<std::filesystem::path> names;
  // The names are gathered first, because the loop below deletes files and a directory iterator
  // gives no promise about changes made during its walk. A folder that does not exist sets
  // `error`, and the result is empty.
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path());
  }
  // Ids begin with the date and time, so sorting by name follows those stamps.
  std::sort(names.begin(), names.end());
  for (const std::filesystem::path& path : names) {
    std::string id = path.stem().string();
    if (path.extension() == ".eml") {
      if (!std::filesystem::exists(record_file(id), error))
        std::filesystem::remove(path, error);  // its record never got written
      continue;
    }
    if (path.extension() != ".json") continue;
    try {
      if (!std::filesystem::exists(message_file(id))) throw std::runtime_error("no message");
      mails.push_back(from_json(id, nlohmann::json::parse(files::read_whole_file(path))));
    } catch (const std::exception&) {
      WaitingMail unreadable;
      unreadable.id = id;
      remove(unreadable);
    }
  }
  return mails;
}

// Two mails kept within one second get ids such as 20261215-182007-1 and 20261215-182007-2. An id
// counts as taken once a file bears it, so the caller must save before the next id is asked for.
std::string OutboxStore::new_id() const {
  std::string stamp = clock::format_local(clock::now(), "%Y%m%d-%H%M%S");
  for (int n = 1;; ++n) {
    std::string id = fmt::format("{}-{}", stamp, n);
    std::error_code error;
    if (!std::filesystem::exists(record_file(id), error) &&
        !std::filesystem::exists(message_file(id), error))
      return id;
  }
}

void OutboxStore::save(const WaitingMail& mail, const std::string* message) const {
  std::filesystem::create_directories(folder_);
  // Later saves pass no message and rewrite just the record; the message stays as first written.
  if (message) files::write_atomically(message_file(mail.id), *message, true);
  files::write_atomically(record_file(mail.id), to_json(mail).dump(), true);
}

std::string OutboxStore::message(const WaitingMail& mail) const {
  return files::read_whole_file(message_file(mail.id));
}

void OutboxStore::remove(const WaitingMail& mail) const {
  std::error_code error;
  // The record goes first: if the program ends between the two, a lone message is left, which
  // load() clears away.
  std::filesystem::remove(record_file(mail.id), error);
  std::filesystem::remove(message_file(mail.id), error);
}

}  // namespace veltrin
