#pragma once

// The unified log: one file, log/veltrin.log, written by every component with
// its name as a prefix ("[ORACLE] ..."). Writing never raises.

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/log/log_sink.h"

namespace veltrin {

class RotatingFileHandler;

// The shared log "veltrin": drops records below INFO and hands the others to
// the one sink attached to it, as valid UTF-8: each byte of the texts that
// does not belong to a UTF-8 character becomes U+FFFD. Thread-safe; a record
// is dropped silently while no sink is attached.
class UnifiedLogger {
 public:
  // Attaches `sink` in place of the one attached before, which is returned.
  std::shared_ptr<LogSink> attach(std::shared_ptr<LogSink> sink);
  bool has_sink() const { return sink_.load() != nullptr; }

  void log(LogLevel level, std::string_view component, std::string_view message,
           std::string_view detail = {}) const;

 private:
  std::atomic<std::shared_ptr<LogSink>> sink_;
};

// The process-wide shared log, never destroyed: threads may log until the end.
const std::shared_ptr<UnifiedLogger>& process_log();

// Writes to a unified log with "[{component}] " before each message. Cheap to
// make and copy; any number may exist; every thread may use one. Records below
// INFO are dropped. Writing never raises: a record that cannot be written is
// reported on stderr and lost.
class ComponentLogger {
 public:
  // Writes to the process-wide log. The first record written while that log
  // has no file makes the process-wide manager (folder "log").
  explicit ComponentLogger(std::string component) : component_(std::move(component)) {}
  // Writes to `log` instead, for services built with a log of their own.
  ComponentLogger(std::string component, std::shared_ptr<UnifiedLogger> log)
      : component_(std::move(component)), log_(std::move(log)) {}

  void debug(const std::string& message) const;
  void info(const std::string& message) const;
  void warning(const std::string& message) const;
  void error(const std::string& message) const;
  // ERROR followed by the error detail on the next line:
  // "Error: {demangled type name}: {error text}".
  void error(const std::string& message, const std::exception& error) const;

  const std::string& component() const { return component_; }

 private:
  void write(LogLevel level, const std::string& message, std::string_view detail = {}) const;

  std::string component_;
  std::shared_ptr<UnifiedLogger> log_;  // null: the process-wide log
};

// Owns a unified log's file handler. Making one creates the log folder and
// attaches a new handler for {log_dir}/veltrin.log to its log, detaching the
// previous one, so every component logger of that log writes to the new file.
// Raises std::runtime_error naming the folder or file and the cause when the
// folder cannot be created or the file opened. The file rotates at 5,242,880
// bytes and keeps veltrin.log.1 (newest) to veltrin.log.5 (oldest).
class LoggerManager {
 public:
  // Attaches to the process-wide log.
  explicit LoggerManager(std::string log_dir = "log");
  // Attaches to `log`, which the loggers it gives write to.
  LoggerManager(std::string log_dir, std::shared_ptr<UnifiedLogger> log);

  ComponentLogger get_logger(const std::string& component = "VELTRIN") const;
  ComponentLogger get_pelmoraexport_logger() const;
  ComponentLogger get_pelmorapriceexport_logger() const;
  ComponentLogger get_veltrin_logger() const;
  ComponentLogger get_gui_logger() const;
  ComponentLogger get_oracle_logger() const;
  ComponentLogger get_scheduler_logger() const;
  ComponentLogger get_http_logger() const;
  ComponentLogger get_queue_logger() const;

  void log_info(const std::string& component, const std::string& message) const;
  void log_warning(const std::string& component, const std::string& message) const;
  void log_error(const std::string& component, const std::string& message) const;
  void log_debug(const std::string& component, const std::string& message) const;
  // ERROR "{message}: {error text}" with error detail.
  void log_exception(const std::string& component, const std::string& message,
                     const std::exception& error) const;

  const std::shared_ptr<UnifiedLogger>& log() const { return log_; }

  // Moves the log file into its backups ({log_dir}/veltrin.log.1, the others
  // shifted) and begins a new one whose first record says so, under `component`.
  // Raises std::runtime_error with the cause when the move fails.
  void start_new_file(const std::string& component);

 private:
  std::string log_dir_;
  std::string log_file_ = "veltrin.log";
  std::shared_ptr<UnifiedLogger> log_;
  std::shared_ptr<RotatingFileHandler> handler_;
};

// The process-wide manager, made with the folder "log" on the first call.
// Instances are never destroyed: background threads may log until the end.
// Raises like the LoggerManager constructor when the first one cannot be made.
LoggerManager& get_logger_manager();

// Makes a manager for `log_dir` the process-wide one and returns it; from then
// on every component logger writes to {log_dir}/veltrin.log. Raises like the
// LoggerManager constructor, leaving the previous manager in place.
LoggerManager& setup_logging(const std::string& log_dir = "log");

// Accessors: the manager methods of the same names on the process-wide
// manager; they raise when get_logger_manager() does.
ComponentLogger get_pelmoraexport_logger();
ComponentLogger get_pelmorapriceexport_logger();
ComponentLogger get_veltrin_logger();
ComponentLogger get_gui_logger();
ComponentLogger get_oracle_logger();
ComponentLogger get_scheduler_logger();
ComponentLogger get_http_logger();
ComponentLogger get_queue_logger();

// Writers for one component each (EXPORT, PRICE, VELTRIN, GUI, ORACLE,
// SCHEDULER, HTTP, QUEUE): an INFO record, an ERROR record, and an ERROR record
// "{message}: {error text}" with error detail. They never raise.
void log_pelmoraexport_info(const std::string& message);
void log_pelmoraexport_error(const std::string& message);
void log_pelmoraexport_exception(const std::string& message, const std::exception& error);
void log_pelmorapriceexport_info(const std::string& message);
void log_pelmorapriceexport_error(const std::string& message);
void log_pelmorapriceexport_exception(const std::string& message, const std::exception& error);
void log_veltrin_info(const std::string& message);
void log_veltrin_error(const std::string& message);
void log_veltrin_exception(const std::string& message, const std::exception& error);
void log_gui_info(const std::string& message);
void log_gui_error(const std::string& message);
void log_gui_exception(const std::string& message, const std::exception& error);
void log_oracle_info(const std::string& message);
void log_oracle_error(const std::string& message);
void log_oracle_exception(const std::string& message, const std::exception& error);
void log_scheduler_info(const std::string& message);
void log_scheduler_error(const std::string& message);
void log_scheduler_exception(const std::string& message, const std::exception& error);
void log_http_info(const std::string& message);
void log_http_error(const std::string& message);
void log_http_exception(const std::string& message, const std::exception& error);
void log_queue_info(const std::string& message);
void log_queue_error(const std::string& message);
void log_queue_exception(const std::string& message, const std::exception& error);

}  // namespace veltrin
