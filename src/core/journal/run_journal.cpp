#include "core/journal/run_journal.h"

#include <fmt/format.h>

#include "core/journal/journal_file.h"
#include "util/clock.h"

namespace veltrin {
namespace {

constexpr double kSecondsPerDay = 24 * 60 * 60;
constexpr auto kFailureLogInterval = std::chrono::minutes(1);
constexpr auto kReadWait = std::chrono::seconds(1);
constexpr auto kGatherFor = std::chrono::milliseconds(20);

double keep_seconds() { return std::chrono::duration<double>(RunJournal::kKeepFor).count(); }

}  // namespace

RunJournal::RunJournal(std::filesystem::path file, ComponentLogger logger)
    : path_(std::move(file)), logger_(std::move(logger)) {}

RunJournal::~RunJournal() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_writer_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void RunJournal::set_outcome_listener(OutcomeListener listener) {
  outcome_listener_ = std::move(listener);
}

void RunJournal::open() {
  if (writer_.joinable()) return;  // a second start-up over the same journal
  try {
    auto file = std::make_unique<JournalFile>(path_);
    if (file->moved_aside()) {
      logger_.warning(
          fmt::format("The run journal {} was damaged; moved it to {} and started a "
                      "new one",
                      path_.string(), file->moved_aside()->string()));
    }
    next_document_ = file->last_document_number() + 1;
    std::lock_guard file_lock(file_mutex_);
    file_ = std::move(file);
  } catch (const std::exception& error) {
    logger_.error(fmt::format("The run journal cannot be opened; outcomes are not recorded: {}",
                              error.what()));
  }
  prune_if_due();
  writer_ = std::thread(&RunJournal::writer_loop, this);
}

void RunJournal::record_task_run(TaskRunRecord run) {
  if (run.outcome != kRunCancelled) {
    tell({run.kind, run.outcome == kRunSucceeded, run.ended_at, run.reason});
  }
  hand_over([run = std::move(run)](JournalFile& file) { file.insert_task_run(run); });
}

std::uint64_t RunJournal::document_received(const std::string& sender, std::int64_t entries) {
  DocumentRecord document;
  document.received_at = clock::unix_seconds();
  document.sender = sender;
  document.entries = entries;
  {
    std::lock_guard lock(mutex_);
    document.number = next_document_++;
  }
  std::uint64_t number = document.number;
  hand_over(
      [document = std::move(document)](JournalFile& file) { file.insert_document(document); });
  return number;
}

void RunJournal::document_finished(std::uint64_t number, const Result<void>& loaded,
                                   std::optional<double> seconds_to_commit) {
  std::string reason = loaded ? std::string() : loaded.reason();
  tell({kDocumentKind, loaded.ok(), clock::unix_seconds(),
        loaded ? std::string() : fmt::format("price document {}: {}", number, reason)});
  hand_over([number, ok = loaded.ok(), reason, seconds_to_commit](JournalFile& file) {
    file.finish_document(number, ok ? kDocumentCommitted : kDocumentFailed, reason,
                         ok ? seconds_to_commit : std::nullopt);
  });
}

void RunJournal::tell(const WorkOutcome& outcome) {
  if (!outcome_listener_) return;
  try {
    outcome_listener_(outcome);
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error reporting an outcome of {}: {}", outcome.kind, error.what()));
  }
}

void RunJournal::hand_over(Write write) {
  std::size_t dropped = 0;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= kMaxWaiting) {
      dropped = ++dropped_;
    } else {
      first = waiting_.empty();
      waiting_.push_back(std::move(write));
      ++handed_over_;
    }
  }
  if (dropped == 1) {
    logger_.error(
        fmt::format("The run journal is {} records behind; further records are dropped "
                    "until it catches up",
                    kMaxWaiting));
  }
  // A writer with records waiting is already awake or gathering more.
  if (first) wake_writer_.notify_one();
}

void RunJournal::writer_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_writer_.wait_for(lock, std::chrono::minutes(1),
                          [this] { return stopping_ || !waiting_.empty(); });
    // What comes in the next moments joins the same transaction: one commit
    // per document would cost the loads more than the records themselves.
    if (!waiting_.empty()) wake_writer_.wait_for(lock, kGatherFor, [this] { return stopping_; });
    std::vector<Write> batch(std::make_move_iterator(waiting_.begin()),
                             std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    if (batch.empty() && stopping_) return;
    dropped_ = 0;
    lock.unlock();
    write_batch(batch);
    prune_if_due();
    lock.lock();
    stored_ += batch.size();
    written_.notify_all();
  }
}

void RunJournal::write_batch(std::vector<Write>& batch) {
  if (batch.empty()) return;
  std::lock_guard file_lock(file_mutex_);
  if (!file_) return;
  try {
    file_->begin();
    for (Write& write : batch) write(*file_);
    file_->commit();
  } catch (const std::exception& error) {
    file_->rollback();
    auto now = std::chrono::steady_clock::now();
    if (!last_failure_logged_ || now - *last_failure_logged_ >= kFailureLogInterval) {
      last_failure_logged_ = now;
      logger_.error(fmt::format("The run journal could not record {} entries: {}", batch.size(),
                                error.what()));
    }
  }
}

void RunJournal::prune_if_due() {
  double now = clock::unix_seconds();
  if (now < next_prune_) return;
  next_prune_ = now + kSecondsPerDay;
  std::lock_guard file_lock(file_mutex_);
  if (!file_) return;
  try {
    std::int64_t removed = file_->remove_older_than(now - keep_seconds());
    if (removed > 0) {
      logger_.info(fmt::format("Removed {} run journal entries older than {} days", removed,
                               RunJournal::kKeepFor.count() / 24));
    }
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error removing old run journal entries: {}", error.what()));
  }
}

bool RunJournal::flush(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  std::uint64_t target = handed_over_;
  return written_.wait_for(lock, wait, [this, target] { return stored_ >= target; });
}

template <typename T>
std::optional<T> RunJournal::read(const std::function<T(JournalFile&)>& query,
                                  bool wait_for_writer) {
  if (wait_for_writer) flush(kReadWait);
  std::lock_guard file_lock(file_mutex_);
  if (!file_) return std::nullopt;
  try {
    return query(*file_);
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Error reading the run journal: {}", error.what()));
    return std::nullopt;
  }
}

std::optional<DocumentRecord> RunJournal::document(std::uint64_t number) {
  std::optional<std::optional<DocumentRecord>> found = read<std::optional<DocumentRecord>>(
      [number](JournalFile& file) { return file.document(number); });
  return found ? *found : std::nullopt;
}

std::optional<nlohmann::ordered_json> RunJournal::recent(std::size_t limit) {
  return read<nlohmann::ordered_json>([limit](JournalFile& file) {
    nlohmann::ordered_json answer{{"task_runs", nlohmann::ordered_json::array()},
                                  {"documents", nlohmann::ordered_json::array()}};
    for (const TaskRunRecord& run : file.recent_task_runs(limit))
      answer["task_runs"].push_back(to_json(run));
    for (const DocumentRecord& document : file.recent_documents(limit))
      answer["documents"].push_back(to_json(document));
    return answer;
  });
}

std::vector<DocumentRecord> RunJournal::stored_documents(std::size_t limit) {
  return read<std::vector<DocumentRecord>>(
             [limit](JournalFile& file) { return file.recent_documents(limit); }, false)
      .value_or(std::vector<DocumentRecord>());
}

std::map<std::string, bool> RunJournal::last_outcomes() {
  return read<std::map<std::string, bool>>([](JournalFile& file) { return file.last_outcomes(); })
      .value_or(std::map<std::string, bool>());
}

}  // namespace veltrin
