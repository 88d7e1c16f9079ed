/*
 * Carries messages from component loggers through a UnifiedLogger to the sink attached to it. A
 * ComponentLogger either holds its own log or falls back on the process-wide one, and the first
 * record of at least info level then creates the default manager. A LoggerManager creates its
 * folder and rotating file and attaches that file to its log, replacing the previous sink. The
 * accessors pass on an exception when the manager cannot be made, while the free log_ functions
 * report the lost record on stderr.
 */
#include "core/log/logger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include "core/log/rotating_file_handler.h"
#include "util/text.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace veltrin {
namespace {

// Every manager made by the accessors, the current one last. None is destroyed:
// callers keep references, and threads may log until the process ends.
std::mutex manager_mutex;
// Appending to a deque leaves references to its elements valid, which a vector would not promise.
// The deque is allocated and never deleted, so no destructor runs at exit. Call with manager_mutex
// held.
std::deque<LoggerManager>& managers() {
  static auto* all = new std::deque<LoggerManager>;
  return *all;
}

std::string type_name(const std::exception& error) {
  // typeid on a reference to a polymorphic class gives the type actually thrown, not
  // std::exception.
  const char* name = typeid(error).name();
#if defined(__GNUG__)
  int status = 0;
  // The demangled name comes from malloc, so it must be released with free. With GCC,
  // "St13runtime_error" becomes "std::runtime_error"; if demangling fails, the raw name is
  // returned.
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  if (status == 0 && readable) return readable.get();
#endif
  return name;
}

std::string error_detail(const std::exception& error) {
  // A std::runtime_error saying "disk full" gives "Error: std::runtime_error: disk full".
  return "Error: " + type_name(error) + ": " + error.what();
}

// The process-wide log, given its file by the process-wide manager on first need.
const UnifiedLogger* process_log_with_file(std::string_view component, std::string_view message) {
  const std::shared_ptr<UnifiedLogger>& log = process_log();
  // Once a sink is attached, records pass here without taking manager_mutex.
  if (log->has_sink()) return log.get();
  try {
    get_logger_manager();
  } catch (const std::exception& failure) {
    // The caller only wanted to log, so the failure stops here. The record goes to stderr in one
    // write, which keeps its line together, and the null result tells write() that it has been
    // dealt with.
    std::string text = std::string("Logging error: ") + failure.what() + "; record lost: [";
    text.append(component).append("] ").append(message).append("\n");
    std::fwrite(text.data(), 1, text.size(), stderr);
    return nullptr;
  }
  return log.get();
}

// Records quote what came from outside (request targets, JSON parse errors,
// other services' answers), which may hold any bytes: each record stays
// UTF-8 whatever they held, so the file and the window read it whole.
std::string_view as_utf8(std::string_view text, std::string& mended) {
  // Valid text is returned without a copy. Otherwise the view points into `mended`, which the
  // caller must keep alive as long as the view is used.
  if (text::is_valid_utf8(text)) return text;
  mended = text::replace_invalid_utf8(text);
  return mended;
}

// The module's exception writers never raise, unlike get_logger_manager().
void write_exception(const std::string& component, const std::string& message,
                     const std::exception& error) {
  // The error's text goes into the message as well as the detail, so the message alone already
  // tells the cause.
  ComponentLogger(component).error(message + ": " + error.what(), error);
}

}  // namespace

std::shared_ptr<LogSink> UnifiedLogger::attach(std::shared_ptr<LogSink> sink) {
  // Swaps atomically and hands the previous sink back to the caller; a null argument leaves the
  // log without a sink.
  return sink_.exchange(std::move(sink));
}

void UnifiedLogger::log(LogLevel level, std::string_view component, std::string_view message,
                        std::string_view detail) const {
  if (level < LogLevel::info) return;
  // This copy shares ownership, so the sink stays alive until the write ends even if attach()
  // replaces it meanwhile.
  std::shared_ptr<LogSink> sink = sink_.load();
  if (!sink) return;
  // One buffer for each view, since any of the three may need mending and all must last through
  // the write.
  std::string mended_component;
  std::string mended_message;
  std::string mended_detail;
  sink->write(level, as_utf8(component, mended_component), as_utf8(message, mended_message),
              as_utf8(detail, mended_detail));
}

const std::shared_ptr<UnifiedLogger>& process_log() {
  // Allocated and never deleted, so code that logs from destructors at exit still finds the log.
  static auto* log = new std::shared_ptr<UnifiedLogger>(std::make_shared<UnifiedLogger>());
  return *log;
}

void ComponentLogger::write(LogLevel level, const std::string& message,
                            std::string_view detail) const {
  // UnifiedLogger::log() has the same test, but it is needed here too: without it a debug message
  // could create the default manager, with its folder and file, only to be discarded.
  if (level < LogLevel::info) return;
  // A logger with its own log uses it as it is; if that log has no sink, the record is dropped
  // silently.
  const UnifiedLogger* log = log_ ? log_.get() : process_log_with_file(component_, message);
  if (log != nullptr) log->log(level, component_, message, detail);
}

void ComponentLogger::debug(const std::string& message) const { write(LogLevel::debug, message); }
void ComponentLogger::info(const std::string& message) const { write(LogLevel::info, message); }
void ComponentLogger::warning(const std::string& message) const {
  write(LogLevel::warning, message);
}
void ComponentLogger::error(const std::string& message) const { write(LogLevel::error, message); }
void ComponentLogger::error(const std::string& message, const std::exception& error) const {
  write(LogLevel::error, message, error_detail(error));
}

LoggerManager::LoggerManager(std::string log_dir)
    : LoggerManager(std::move(log_dir), process_log()) {}

LoggerManager::LoggerManager(std::string log_dir, std::shared_ptr<UnifiedLogger> log)
    : log_dir_(std::move(log_dir)), log_(std::move(log)) {
  // A folder that already exists is not an error. A failure throws before attach(), so the log
  // keeps the sink it had.
  std::error_code failure;
  std::filesystem::create_directories(log_dir_, failure);
  if (failure)
    throw std::runtime_error("Cannot create the log folder " + log_dir_ + ": " + failure.message());
  handler_ = std::make_shared<RotatingFileHandler>(std::filesystem::path(log_dir_) / log_file_);
  log_->attach(handler_);
}

void LoggerManager::start_new_file(const std::string& component) {
  handler_->start_new_file(component,
                           "The log was cleared from the window; the records before "
                           "this one are in " +
                               log_file_ + ".1");
}

ComponentLogger LoggerManager::get_logger(const std::string& component) const {
  // The logger shares this manager's log, so it does not depend on the process-wide fallback in
  // write().
  return ComponentLogger(component, log_);
}

// The component names below are repeated as literals in the free log_ functions at the end; a
// changed name must be changed in both places to keep one component's records together.
ComponentLogger LoggerManager::get_pelmoraexport_logger() const { return get_logger("EXPORT"); }
ComponentLogger LoggerManager::get_pelmorapriceexport_logger() const { return get_logger("PRICE"); }
ComponentLogger LoggerManager::get_veltrin_logger() const { return get_logger("VELTRIN"); }
ComponentLogger LoggerManager::get_gui_logger() const { return get_logger("GUI"); }
ComponentLogger LoggerManager::get_oracle_logger() const { return get_logger("ORACLE"); }
ComponentLogger LoggerManager::get_scheduler_logger() const { return get_logger("SCHEDULER"); }
ComponentLogger LoggerManager::get_http_logger() const { return get_logger("HTTP"); }
ComponentLogger LoggerManager::get_queue_logger() const { return get_logger("QUEUE"); }

void LoggerManager::log_info(const std::string& component, const std::string& message) const {
  get_logger(component).info(message);
}

void LoggerManager::log_warning(const std::string& component, const std::string& message) const {
  get_logger(component).warning(message);
}

void LoggerManager::log_error(const std::string& component, const std::string& message) const {
  get_logger(component).error(message);
}

void LoggerManager::log_debug(const std::string& component, const std::string& message) const {
  get_logger(component).debug(message);
}

void LoggerManager::log_exception(const std::string& component, const std::string& message,
                                  const std::exception& error) const {
  // Gives the same message form as write_exception(), but writes to this manager's log.
  get_logger(component).error(message + ": " + error.what(), error);
}

LoggerManager& get_logger_manager() {
  std::lock_guard lock(manager_mutex);
  // The first call without setup_logging() uses "log", relative to the working folder. If the
  // constructor throws, the deque stays empty and the next call tries again.
  if (managers().empty()) managers().emplace_back("log");
  return managers().back();
}

LoggerManager& setup_logging(const std::string& log_dir) {
  std::lock_guard lock(manager_mutex);
  // The new manager becomes the current one and its file takes over the process-wide log. Earlier
  // managers share that log, so their loggers write to the new file too, while their
  // start_new_file() still acts on their own handler. Called before the first record, it keeps the
  // default folder from being created.
  return managers().emplace_back(log_dir);
}

// These accessors may throw while no manager exists yet. A logger obtained here holds the
// process-wide log and not a file, so it can be kept across a later setup_logging() and follows it
// to the new file.
ComponentLogger get_pelmoraexport_logger() {
  return get_logger_manager().get_pelmoraexport_logger();
}
ComponentLogger get_pelmorapriceexport_logger() {
  return get_logger_manager().get_pelmorapriceexport_logger();
}
ComponentLogger get_veltrin_logger() { return get_logger_manager().get_veltrin_logger(); }
ComponentLogger get_gui_logger() { return get_logger_manager().get_gui_logger(); }
ComponentLogger get_oracle_logger() { return get_logger_manager().get_oracle_logger(); }
ComponentLogger get_scheduler_logger() { return get_logger_manager().get_scheduler_logger(); }
ComponentLogger get_http_logger() { return get_logger_manager().get_http_logger(); }
ComponentLogger get_queue_logger() { return get_logger_manager().get_queue_logger(); }

// The writers below go through a component logger, which makes the manager on
// the first record and never raises, unlike the accessors above.
void log_pelmoraexport_info(const std::string& message) { ComponentLogger("EXPORT").info(message); }
// The temporary logger has no log of its own, so write() finds the process-wide one on each call
// and nothing needs to be set up beforehand.
void log_pelmoraexport_error(const std::string& message) {
  ComponentLogger("EXPORT").error(message);
}
void log_pelmoraexport_exception(const std::string& message, const std::exception& error) {
  write_exception("EXPORT", message, error);
}
void log_pelmorapriceexport_info(const std::string& message) {
  ComponentLogger("PRICE").info(message);
}
void log_pelmorapriceexport_error(const std::string& message) {
  ComponentLogger("PRICE").error(message);
}
void log_pelmorapriceexport_exception(const std::string& message, const std::exception& error) {
  write_exception("PRICE", message, error);
}
void log_veltrin_info(const std::string& message) { ComponentLogger("VELTRIN").info(message); }
void log_veltrin_error(const std::string& message) { ComponentLogger("VELTRIN").error(message); }
// With the message "Start failed" and an error saying "disk full", the record reads "Start failed:
// disk full", and the detail adds the exception's type.
void log_veltrin_exception(const std::string& message, const std::exception& error) {
  write_exception("VELTRIN", message, error);
}
void log_gui_info(const std::string& message) { ComponentLogger("GUI").info(message); }
void log_gui_error(const std::string& message) { ComponentLogger("GUI").error(message); }
void log_gui_exception(const std::string& message, const std::exception& error) {
  write_exception("GUI", message, error);
}
void log_oracle_info(const std::string& message) { ComponentLogger("ORACLE").info(message); }
void log_oracle_error(const std::string& message) { ComponentLogger("ORACLE").error(message); }
void log_oracle_exception(const std::string& message, const std::exception& error) {
  write_exception("ORACLE", message, error);
}
void log_scheduler_info(const std::string& message) { ComponentLogger("SCHEDULER").info(message); }
void log_scheduler_error(const std::string& message) {
  ComponentLogger("SCHEDULER").error(message);
}
void log_scheduler_exception(const std::string& message, const std::exception& error) {
  write_exception("SCHEDULER", message, error);
}
void log_http_info(const std::string& message) { ComponentLogger("HTTP").info(message); }
void log_http_error(const std::string& message) { ComponentLogger("HTTP").error(message); }
void log_http_exception(const std::string& message, const std::exception& error) {
  write_exception("HTTP", message, error);
}
void log_queue_info(const std::string& message) { ComponentLogger("QUEUE").info(message); }
void log_queue_error(const std::string& message) { ComponentLogger("QUEUE").error(message); }
void log_queue_exception(const std::string& message, const std::exception& error) {
  write_exception("QUEUE", message, error);
}

}  // namespace veltrin
