#pragma once

// Mails the two export files, each in a message of its own whose subject and
// body are the file's key; a file above the size limit goes out zipped when
// compress_attachments is on. Logs under [EXPORT].

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log/logger.h"
#include "core/mail/mailer.h"
#include "core/mail/outbox.h"
#include "core/settings/config.h"
#include "features/export_figures.h"
#include "util/result.h"
#include "util/temporary_files.h"

namespace veltrin {

class ExportMailSender {
 public:
  // `logger` outlives the sender. The zips it makes are listed in
  // `temporary_files` while they exist (null: not listed). A mail not sent
  // for now goes to `outbox` (null: it fails), as a mail of `run`.
  ExportMailSender(std::shared_ptr<Config> config, std::unique_ptr<Mailer> mailer,
                   const ComponentLogger& logger, std::shared_ptr<TemporaryFiles> temporary_files,
                   Outbox* outbox = nullptr, std::optional<RunRef> run = std::nullopt);

  // The path to attach: "{file_path}.zip" when compression is on and the file
  // is larger than `max_size_mb` MiB, else `file_path` (also when zipping fails).
  std::string compress_if_needed(const std::string& file_path, int max_size_mb = 20);

  // Reloads the settings, then sends the main mail and the blocks mail (the
  // second also when the first failed) and removes the zips made for them;
  // each mail accepted counts in `figures`, and so does each that may have
  // been sent (its end went out unconfirmed) and each kept in the outbox. A
  // mail of the same file still waiting there is replaced first. Fails with
  // the first failed mail's failure: the mail server's reply and its kind, or
  // why the mail may have been sent; mails kept to be sent again are no
  // failure (see waiting_note()).
  Result<void> send(const std::string& main_csv, const std::string& blocks_csv,
                    const std::string& hotel_key, ExportFigures& figures);

  // After send(): "waiting to be sent again (attempt 2 of 5): {cause}" when a
  // mail was kept in the outbox, else nothing.
  const std::optional<std::string>& waiting_note() const { return waiting_note_; }

 private:
  // The mail as its log lines name it: "main" or "blocks".
  struct MailName {
    const char* lower;
    const char* capitalised;
  };
  // A mail not sent for now, to be kept once both mails were tried.
  struct ToKeep {
    ComposedMail mail;
    std::string reason;
  };
  Result<void> send_one(MailName name, const std::string& key, const std::string& attachment,
                        ExportFigures& figures, std::vector<ToKeep>& to_keep);
  // Hands the mails over to the outbox; the failure of one that it could not keep.
  Result<void> keep(std::vector<ToKeep> to_keep, bool run_failed, ExportFigures& figures);
  void remove_zip(const std::string& attachment, const std::string& csv);

  std::shared_ptr<Config> config_;
  std::unique_ptr<Mailer> mailer_;
  const ComponentLogger& logger_;
  std::shared_ptr<TemporaryFiles> temporary_files_;
  Outbox* outbox_;
  std::optional<RunRef> run_;
  std::optional<std::string> waiting_note_;
};

// The blocks export's key, from the hotel's: its file's name and its mail's subject.
std::string blocks_key(const std::string& hotel_key);

}  // namespace veltrin
