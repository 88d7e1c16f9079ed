/*
 * Posts price data to the API, as a batch or for a single day, and repeats a post whose failure
 * looks passing. Both public methods wrap their arguments in a Post and run the same loop, which
 * sends, then ends in accepted, refused or stopped, or waits and tries again. Those three endings
 * do the logging and raise the counters in the caller's PriceExportStats. With deeper logging on,
 * each answered attempt also leaves a request file and a response file.
 */
#include "features/price_api_poster.h"

#include <fmt/format.h>

#include <exception>

#include "features/text_preview.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/stoppable_wait.h"
#include "util/value_notation.h"

namespace veltrin {
namespace {

// Stands in for the token in the log lines and in the dump files.
constexpr const char* kMaskedToken = "***";

// The words and counters of one kind of post: a batch, or a single day.
struct PostWording {
  // The pointers to members below let the shared loop raise the right counter and use the right
  // time-outs without asking at each place which kind of post it has.
  const char* posting;  // "Posting {posting}: {what}"
  const char* size_noun;
  const char* subject;  // "... posting {subject} {what}: ..."
  int PriceExportStats::*status_counter;
  int PriceExportStats::*success_counter;  // null: counted by the caller
  http::Timeouts PriceApiSettings::*timeouts;
};

// The two sets are function statics, so the reference that a Post keeps stays valid.
const PostWording& wording(bool batch) {
  static const PostWording batch_words{"batched price data to API",
                                       "Batch",
                                       "batched price data",
                                       &PriceExportStats::batch_errors,
                                       &PriceExportStats::batches_sent,
                                       &PriceApiSettings::batch_timeouts};
  static const PostWording day_words{
      "price data to API for date",   "Data",  "price data for date",
      &PriceExportStats::http_errors, nullptr, &PriceApiSettings::day_timeouts};
  return batch ? batch_words : day_words;
}

// The start of the line that reports a failed transport.
const char* transport_failure(FailureKind kind) {
  switch (kind) {
    case FailureKind::timed_out:
      return "Timeout";
    case FailureKind::unreachable:
      return "Connection error";
    default:
      return "Network error";
  }
}

// A record as its dump file holds it: two blanks per level, CR LF line ends,
// characters outside ASCII as themselves.
std::string dump_text(const nlohmann::ordered_json& record) {
  // With the replace handler, bytes that are not valid UTF-8 become the replacement character; the
  // default handler would throw and the dump would be lost.
  std::string indented = record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string text;
  for (char c : indented) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text + "\r\n";
}

nlohmann::ordered_json answer_record(const http::Response& response, const std::string& timestamp) {
  nlohmann::ordered_json received_headers = nlohmann::ordered_json::object();
  // Assigning by name means that of several headers with the same name the last one is kept.
  for (const auto& [name, value] : response.headers) received_headers[name] = value;
  std::string preview = first_characters(response.body, 500);
  // The dots are added only when something was cut off, so a body of up to 500 characters appears
  // whole and unmarked.
  if (preview.size() < response.body.size()) preview += "...";
  return {{"timestamp", timestamp},      {"status_code", response.status},
          {"headers", received_headers}, {"content_length", response.body.size()},
          {"content_preview", preview},  {"elapsed_seconds", response.elapsed_seconds}};
}

// Mirrors the headers that send() really posts; a header added there has to be added here too,
// with any secret masked.
nlohmann::ordered_json masked_headers() {
  return {{"Content-Type", "application/json"}, {"X-QX-Token", kMaskedToken}};
}

// The service's refusal in its own words, shortened: a page of HTML says no more.
Failure status_failure(const http::Response& response) {
  std::string reason = fmt::format("HTTP status {}", response.status);
  if (!response.body.empty()) reason += ": " + first_characters(response.body, 200);
  return Failure{FailureKind::refused, reason};
}

}  // namespace

// One post as its attempts share it: the body, what it carries, and how its
// lines name it ("Batch 3 (7 dates (...))" or "Price data for date ...").
struct PriceApiPoster::Post {
  // References are enough, since a Post lives only while post_batch or post_day runs and their
  // arguments outlive it.
  const std::string& body;
  const std::string& what;
  bool batch;
  const PostWording& words;
  std::string label;
  std::string stopped_before;  // "batch 3", "the price data for date ..."
};

PriceApiPoster::PriceApiPoster(PriceApiSettings settings, const ComponentLogger& logger,
                               std::stop_token stop)
    : settings_(std::move(settings)),
      logger_(logger),
      stop_(std::move(stop)),
      http_client_(settings_.ca_file) {}

Result<void> PriceApiPoster::post_batch(const std::string& body, const std::string& batch_info,
                                        PriceExportStats& stats) const {
  // Numbers the batch by those already settled: after 2 sent and 1 failed this is batch 4.
  // Repeated attempts do not shift it, as the counters move only when a post ends.
  int number = stats.batches_sent + stats.batch_errors + 1;
  return post({body, batch_info, true, wording(true),
               fmt::format("Batch {} ({})", number, batch_info), fmt::format("batch {}", number)},
              stats);
}

Result<void> PriceApiPoster::post_day(const std::string& body, const std::string& date_str,
                                      PriceExportStats& stats) const {
  return post({body, date_str, false, wording(false), "Price data for date " + date_str,
               "the price data for date " + date_str},
              stats);
}

Result<void> PriceApiPoster::post(const Post& post, PriceExportStats& stats) const {
  const PostWording& words = post.words;
  try {
    logger_.info(fmt::format("Posting {}: {}", words.posting, post.what));
    logger_.debug("API URL: " + settings_.api_url);
    logger_.debug("Headers: " + to_inline_notation(masked_headers()));
    logger_.debug(fmt::format("{} size: {} bytes", words.size_noun, character_count(post.body)));
    const int attempts = settings_.retry.attempts();
    // The loop has no condition of its own and is left by the returns inside. The default schedule
    // of four waits allows five attempts.
    for (int attempt = 1;; ++attempt) {
      ++stats.attempts;
      // Counts the post once, at its second attempt, however many more follow; stats.attempts
      // counts every one.
      if (attempt == 2) ++stats.retried_posts;
      Result<http::Response> outcome = send(post);
      // Only 200 counts as success. Another status, even 201, goes on to the test below and, not
      // being a passing one, ends in refused().
      if (outcome && outcome->status == 200) return accepted(post, attempt, stats);
      // The last attempt is ruled out before a wait is asked for, since the schedule has no wait
      // beyond it.
      if (attempt == attempts || !worth_posting_again(outcome)) {
        return refused(post, outcome, attempt, stats);
      }
      // Without an answer there is no Retry-After to read, so a null pointer is passed and the
      // schedule's own wait applies.
      RetryWait next = wait_before_attempt(settings_.retry, attempt + 1,
                                           outcome ? &*outcome : nullptr, clock::now());
      Failure failure = outcome ? status_failure(*outcome) : outcome.failure();
      logger_.warning(fmt::format("{} attempt {} of {} failed: {}; posting again in {}{}",
                                  post.label, attempt, attempts, failure.reason,
                                  wait_text(next.wait), next.origin));
      // A stop request during the wait ends the post here, with the failure of the attempt just
      // made as its last one.
      if (!wait_unless_stopped(next.wait, stop_)) return stopped(post, failure, stats);
    }
  } catch (const std::exception& error) {
    logger_.error(
        fmt::format("Unexpected error posting {} {}: {}", words.subject, post.what, error.what()));
    // Callers get a Failure for a standard exception too, so they have one way of handling a post
    // that did not go through.
    return Failure{FailureKind::internal, error.what()};
  }
}

Result<http::Response> PriceApiPoster::send(const Post& post) const {
  // One timestamp, taken before sending, goes into both records and into the file names, which
  // ties the pair together.
  std::string timestamp = clock::format_local(clock::now(), "%Y%m%d_%H%M%S");
  nlohmann::ordered_json request = {{"timestamp", timestamp},
                                    {"url", settings_.api_url},
                                    {"method", "POST"},
                                    {"headers", masked_headers()},
                                    {"data_length", character_count(post.body)},
                                    {"data", post.body}};
  if (post.batch) request["batch_info"] = post.what;
  // The real token goes only into this call; the request record built above carries the mask.
  Result<http::Response> result =
      http_client_.post(settings_.api_url, post.body,
                        {{"Content-Type", "application/json"}, {"X-QX-Token", settings_.token}},
                        settings_.*post.words.timeouts);
  // An answer of any status is dumped. A transport failure has no response to record, so neither
  // file is written for it.
  if (result) {
    nlohmann::ordered_json answer = answer_record(*result, timestamp);
    if (post.batch) answer["batch_info"] = post.what;
    save_http_data(request, answer, timestamp);
  }
  return result;
}

Result<void> PriceApiPoster::accepted(const Post& post, int attempt,
                                      PriceExportStats& stats) const {
  logger_.info(
      fmt::format("Successfully posted {}: {} (Status: 200)", post.words.subject, post.what));
  if (attempt > 1) {
    logger_.info(fmt::format("{} accepted on attempt {} of {}", post.label, attempt,
                             settings_.retry.attempts()));
  }
  if (post.words.success_counter != nullptr) ++(stats.*post.words.success_counter);
  return {};
}

Result<void> PriceApiPoster::refused(const Post& post, const Result<http::Response>& outcome,
                                     int attempt, PriceExportStats& stats) const {
  const PostWording& words = post.words;
  Failure failure;
  if (!outcome) {
    logger_.error(fmt::format("{} posting {} {}: {}", transport_failure(outcome.kind()),
                              words.subject, post.what, outcome.reason()));
    // A batch without an answer counts twice, as a network error and as a failed batch; a single
    // day counts only as a network error. With an answer, only the status counter goes up.
    ++stats.network_errors;
    if (post.batch) ++(stats.*words.status_counter);
    failure = outcome.failure();
  } else {
    // The log gets the whole response body, while the failure returned to the caller carries at
    // most its first 200 characters.
    logger_.error(fmt::format("HTTP error posting {} {}: Status {}, Response: {}", words.subject,
                              post.what, outcome->status, outcome->body));
    ++(stats.*words.status_counter);
    failure = status_failure(*outcome);
  }
  // A post refused at its first attempt keeps its plain reason; after a fifth it ends with "(given
  // up after 5 attempts)".
  if (attempt > 1) {
    logger_.error(fmt::format("{} given up after {} attempts", post.label, attempt));
    failure.reason += fmt::format(" (given up after {} attempts)", attempt);
  }
  return failure;
}

// Keeps the kind of the last real failure, so the caller still sees, for example, a time-out.
// stats.stopped gets the bare reason, and the returned failure adds what the last attempt met.
Result<void> PriceApiPoster::stopped(const Post& post, const Failure& last,
                                     PriceExportStats& stats) const {
  std::string reason =
      fmt::format("the program stopped before {} could be posted again", post.stopped_before);
  logger_.error(fmt::format("{} not posted again: the program is stopping", post.label));
  if (post.batch) ++(stats.*post.words.status_counter);
  stats.stopped = Failure{last.kind, reason};
  return Failure{last.kind, fmt::format("{} (its last attempt: {})", reason, last.reason)};
}

void PriceApiPoster::save_http_data(const nlohmann::ordered_json& request_data,
                                    const nlohmann::ordered_json& response_data,
                                    const std::string& timestamp) const {
  if (!settings_.deeper_logging) return;
  // Errors are logged and go no further. One that escaped would reach the handler in post() and
  // turn a post the service had already accepted into an internal failure.
  try {
    const std::filesystem::path& folder = settings_.dump_folder;
    std::filesystem::create_directories(folder);
    std::string stamp = timestamp;
    // Posts within the same second share a timestamp, so the second pair gets the suffix _2 and
    // the third _3, each built from the plain timestamp. Testing the request name is enough,
    // because the request file is written first and so claims the stamp for both.
    for (int n = 2; std::filesystem::exists(folder / ("request_" + stamp + ".json")); ++n) {
      stamp = fmt::format("{}_{}", timestamp, n);
    }
    std::filesystem::path request_file = folder / ("request_" + stamp + ".json");
    std::filesystem::path response_file = folder / ("response_" + stamp + ".json");
    files::write_atomically(request_file, dump_text(request_data), true);
    files::write_atomically(response_file, dump_text(response_data), true);
    // Forward slashes throughout: on Windows the name is joined with a `\`.
    logger_.info(fmt::format("Deeper logging: Saved HTTP data to {} and {}",
                             request_file.generic_string(), response_file.generic_string()));
  } catch (const std::exception& error) {
    logger_.error(fmt::format("Failed to save deeper logging data: {}", error.what()));
  }
}

}  // namespace veltrin
