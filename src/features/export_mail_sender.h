#pragma once

// Mails the two export files, each in a message of its own whose subject and
// body are the file's key; a file above the size limit goes out zipped when
// compress_attachments is on. Logs under [EXPORT].

#include <memory>
#include <string>

#include "core/log/logger.h"
#include "core/mail/mailer.h"
#include "core/settings/config.h"
#include "features/export_figures.h"
#include "util/result.h"
#include "util/temporary_files.h"

namespace veltrin {

class ExportMailSender {
 public:
  // `logger` outlives the sender. The zips it makes are listed in
  // `temporary_files` while they exist (null: not listed).
  ExportMailSender(std::shared_ptr<Config> config, std::unique_ptr<Mailer> mailer,
                   const ComponentLogger& logger, std::shared_ptr<TemporaryFiles> temporary_files);

  // The path to attach: "{file_path}.zip" when compression is on and the file
  // is larger than `max_size_mb` MiB, else `file_path` (also when zipping fails).
  std::string compress_if_needed(const std::string& file_path, int max_size_mb = 20);

  // Reloads the settings, then sends the main mail and the blocks mail (the
  // second also when the first failed) and removes the zips made for them;
  // each mail accepted counts in `figures`, and so does each that may have
  // been sent (its end went out unconfirmed). Fails with the first failed
  // mail's failure: the mail server's reply and its kind, or why the mail may
  // have been sent.
  Result<void> send(const std::string& main_csv, const std::string& blocks_csv,
                    const std::string& hotel_key, ExportFigures& figures);

 private:
  // The mail as its log lines name it: "main" or "blocks".
  struct MailName {
    const char* lower;
    const char* capitalised;
  };
  Result<void> send_one(MailName name, const std::string& key, const std::string& attachment,
                        ExportFigures& figures);
  void remove_zip(const std::string& attachment, const std::string& csv);

  std::shared_ptr<Config> config_;
  std::unique_ptr<Mailer> mailer_;
  const ComponentLogger& logger_;
  std::shared_ptr<TemporaryFiles> temporary_files_;
};

// The blocks export's key, from the hotel's: its file's name and its mail's subject.
std::string blocks_key(const std::string& hotel_key);

}  // namespace veltrin
