#include "features/export_mail_sender.h"

#include <fmt/format.h>

#include <exception>
#include <filesystem>

#include "features/file_zip.h"

namespace veltrin {

std::string blocks_key(const std::string& hotel_key) { return "BLOCKS-" + hotel_key; }

ExportMailSender::ExportMailSender(std::shared_ptr<Config> config, std::unique_ptr<Mailer> mailer,
                                   const ComponentLogger& logger,
                                   std::shared_ptr<TemporaryFiles> temporary_files, Outbox* outbox,
                                   std::optional<RunRef> run)
    : config_(std::move(config)),
      mailer_(std::move(mailer)),
      logger_(logger),
      temporary_files_(std::move(temporary_files)),
      outbox_(outbox),
      run_(std::move(run)) {}

std::string ExportMailSender::compress_if_needed(const std::string& file_path, int max_size_mb) {
  try {
    if (!config_->get_compress_attachments()) {
      logger_.info("Attachment compression disabled in settings");
      return file_path;
    }
    double size_mb = static_cast<double>(std::filesystem::file_size(file_path)) / 1048576.0;
    // The limit itself still passes: with 20, a file of 20971520 bytes is exactly 20.0 and goes
    // out as it is, while one byte more is zipped.
    if (size_mb <= max_size_mb) {
      logger_.info(
          fmt::format("File size {:.2f}MB is within limit, no compression needed", size_mb));
      return file_path;
    }
    logger_.info(fmt::format("File size {:.2f}MB exceeds limit, compressing...", size_mb));
    std::string zip_path = file_path + ".zip";
    // Listed before zipping starts, so a zip left incomplete by an abandoned run is listed too.
    if (temporary_files_) temporary_files_->add(zip_path);
    zip_one_file(file_path, zip_path);
    double zip_mb = static_cast<double>(std::filesystem::file_size(zip_path)) / 1048576.0;
    logger_.info(fmt::format("File compressed to {:.2f}MB", zip_mb));
    return zip_path;
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error compressing file {}: {}", file_path, error.what()));
    return file_path;
  }
}

Result<void> ExportMailSender::send(const std::string& main_csv, const std::string& blocks_csv,
                                    const std::string& hotel_key, ExportFigures& figures) {
  try {
    config_->reload();
    std::string main_attachment = compress_if_needed(main_csv);
    std::string blocks_attachment = compress_if_needed(blocks_csv);

    std::vector<ToKeep> to_keep;
    Result<void> main_sent =
        send_one({"main", "Main"}, hotel_key, main_attachment, figures, to_keep);
    Result<void> blocks_sent =
        send_one({"blocks", "Blocks"}, blocks_key(hotel_key), blocks_attachment, figures, to_keep);
    remove_zip(main_attachment, main_csv);
    remove_zip(blocks_attachment, blocks_csv);
    Result<void> kept = keep(std::move(to_keep), !main_sent || !blocks_sent, figures);
    if (!main_sent) return main_sent;
    if (!blocks_sent) return blocks_sent;
    return kept;
  } catch (const std::exception& error) {
    std::string line = fmt::format("Error sending emails: {}", error.what());
    logger_.error(line);
    return Failure{FailureKind::internal, line};
  }
}

Result<void> ExportMailSender::send_one(MailName name, const std::string& key,
                                        const std::string& attachment, ExportFigures& figures,
                                        std::vector<ToKeep>& to_keep) {
  logger_.info(fmt::format("Sending {} export email for hotel key: {}", name.lower, key));
  logger_.info(fmt::format("Email details - From: {}, To: {}, Subject: {}, Attachment: {}",
                           config_->get("sendfrom").value_or(""),
                           config_->get("sendto").value_or(""), key, attachment));
  // A report of this file still waiting is older than the one made now.
  if (outbox_) outbox_->replace(key);
  MailDelivery delivery = MailDelivery::not_sent;
  Result<ComposedMail> composed = mailer_->compose(key, key, attachment);
  Result<void> sent = composed ? mailer_->transmit(*composed, &delivery) : composed.failure();
  if (delivery == MailDelivery::not_sent_for_now && outbox_) {
    to_keep.push_back({std::move(*composed), sent.reason()});
    logger_.warning(fmt::format("{} export email not sent for now; it is kept to be sent again",
                                name.capitalised));
    return {};
  }
  switch (delivery) {
    case MailDelivery::sent:
      ++figures.mails_sent;
      logger_.info(fmt::format("{} export email sent successfully", name.capitalised));
      break;
    case MailDelivery::may_have_been_sent:
      ++figures.mails_unconfirmed;
      logger_.warning(fmt::format(
          "{} export email may have been sent: the server did not confirm it", name.capitalised));
      break;
    case MailDelivery::not_sent:
    case MailDelivery::not_sent_for_now:
      logger_.error(fmt::format("Failed to send {} export email", name.lower));
      break;
  }
  return sent;
}

Result<void> ExportMailSender::keep(std::vector<ToKeep> to_keep, bool run_failed,
                                    ExportFigures& figures) {
  Result<void> all_kept;
  for (ToKeep& waiting : to_keep) {
    std::string key = waiting.mail.subject;
    Result<std::string> note =
        outbox_->keep(waiting.mail, KeepAs{key, run_, run_failed, waiting.reason});
    if (!note) {
      if (all_kept) all_kept = Failure{note.kind(), waiting.reason + "; " + note.reason()};
      continue;
    }
    ++figures.mails_waiting;
    if (!waiting_note_) waiting_note_ = *note + ": " + waiting.reason;
  }
  return all_kept;
}

void ExportMailSender::remove_zip(const std::string& attachment, const std::string& csv) {
  // Equal paths mean that no zip was made; without this check the CSV itself would be deleted.
  if (attachment == csv) return;
  if (std::filesystem::remove(attachment)) {
    logger_.info("Cleaned up compressed file: " + attachment);
  }
  // Dropped from the list only after the removal, so the zip stays listed for as long as it may
  // exist. A zip that was already gone is dropped as well.
  if (temporary_files_) temporary_files_->forget(attachment);
}

}  // namespace veltrin
