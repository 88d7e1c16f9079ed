/*
 * Checks the log from the component loggers down to the files on disk. The UnifiedLog tests write
 * through the process-wide log, which a helper points at a fresh folder and gives back afterwards;
 * most RotatingFileHandler tests drive a handler directly with limits of a few records. Where
 * whole lines or sizes are compared, the clock is fixed so that the expected text can be built
 * beforehand. That clock is shared by the whole process, so whoever fixes it has to release it.
 * Failures of the log itself are looked for on stderr, captured at descriptor level.
 */
#include "core/log/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/log/rotating_file_handler.h"
#include "support/file_mode.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/text.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;

// Has to name the same moment as fix_clock(), since expected lines are built from this text.
constexpr const char* fixed_time = "2025-03-01 08:00:10";

// How the log ends each record: CR LF on Windows.
const std::string kLineEnd = files::platform_line_end();

// Stays in force until set_now_for_test(std::nullopt). The fixture does that in TearDown(); a test
// without the fixture does it at its own end.
void fix_clock() { clock::set_now_for_test(test::local_time(2025, 3, 1, 8, 0, 10)); }

// Gives the line without its ending. Tests that count bytes add kLineEnd, which differs between
// platforms.
std::string line_of(const std::string& level, const std::string& component,
                    const std::string& message) {
  return std::string(fixed_time) + " - veltrin - " + level + " - [" + component + "] " + message;
}

// The newline that ends the file adds no empty line. The rotation test also asks for a backup that
// may not exist and expects no lines then, so read_file() has to give empty text for it.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream content(test::read_file(file));
  for (std::string line; std::getline(content, line);) {
    if (line.ends_with('\r')) line.pop_back();  // Windows ends lines with CR LF
    lines.push_back(line);
  }
  return lines;
}

// Sends file descriptor 2 into a file until finish().
class StderrCapture {
 public:
  // Works on the descriptor, not on the stream, so it catches output however it is written. The
  // flush sends text buffered earlier to the old target before the switch.
  explicit StderrCapture(fs::path file) : file_(std::move(file)), saved_(::dup(2)) {
    std::fflush(stderr);
    int fd = ::open(file_.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // Has to run once for each capture, since here descriptor 2 is pointed back and the saved copy
  // closed. The flush comes first so that buffered text still lands in the file.
  std::string finish() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    return test::read_file(file_);
  }

 private:
  fs::path file_;
  int saved_;
};

// Sends the process-wide log to the file of a fresh folder through
// setup_logging; the sink before it is attached again afterwards.
class ProcessLogFile : public test::LogFile {
 public:
  ProcessLogFile() : ProcessLogFile(std::make_unique<test::TempFolder>()) {}
  // The previous sink is attached before the members go, so the folder is removed only after the
  // process log has been turned away from it.
  ~ProcessLogFile() override { process_log()->attach(previous_); }

 private:
  // The base class needs the file path before any member exists, so the folder arrives as a
  // parameter. Its path is read for the base first, and only then is the folder moved into its
  // member.
  explicit ProcessLogFile(std::unique_ptr<test::TempFolder> folder)
      : test::LogFile(folder->path() / "log" / "veltrin.log"),
        folder_(std::move(folder)),
        previous_(process_log()->attach(nullptr)) {
    // The old sink was detached and kept in previous_ just before, so this call attaches the new
    // file to an empty process log.
    setup_logging(file().parent_path().string());
  }

  std::unique_ptr<test::TempFolder> folder_;
  std::shared_ptr<LogSink> previous_;
};

// The capture is a member, so it is set up before SetUp() fixes the clock and is taken down after
// TearDown() has released it.
class UnifiedLog : public testing::Test {
 protected:
  void SetUp() override { fix_clock(); }
  void TearDown() override { clock::set_now_for_test(std::nullopt); }

  ProcessLogFile capture_;
};

TEST_F(UnifiedLog, WritesTheLineLayoutWithComponentPrefix) {
  get_scheduler_logger().info("Scheduled time reached: 08:00");
  EXPECT_EQ(
      capture_.lines(),
      std::vector<std::string>{
          "2025-03-01 08:00:10 - veltrin - INFO - [SCHEDULER] Scheduled time reached: 08:00"});
  // Holds for both line endings, as CR LF also ends in this byte.
  EXPECT_EQ(test::read_file(capture_.file()).back(), '\n');
}

TEST_F(UnifiedLog, WritesInfoWarningErrorAndDropsDebugForAnyComponent) {
  LoggerManager& manager = get_logger_manager();
  // The last name stands for a component the log has no special knowledge of; it gets the same
  // levels and layout as the others.
  for (std::string component : {"GUI", "ORACLE", "NOT_IN_ANY_TABLE"}) {
    ComponentLogger logger(component);
    logger.debug("d");
    logger.info("i");
    logger.warning("w");
    logger.error("e");
    manager.log_debug(component, "md");
    manager.log_info(component, "mi");
    manager.log_warning(component, "mw");
    manager.log_error(component, "me");
  }
  // Six lines are expected for each component, three from the logger and three from the manager.
  // Neither "d" nor "md" may show up.
  std::vector<std::string> expected;
  for (std::string component : {"GUI", "ORACLE", "NOT_IN_ANY_TABLE"}) {
    expected.push_back(line_of("INFO", component, "i"));
    expected.push_back(line_of("WARNING", component, "w"));
    expected.push_back(line_of("ERROR", component, "e"));
    expected.push_back(line_of("INFO", component, "mi"));
    expected.push_back(line_of("WARNING", component, "mw"));
    expected.push_back(line_of("ERROR", component, "me"));
  }
  EXPECT_EQ(capture_.lines(), expected);
}

TEST_F(UnifiedLog, AccessorsGiveTheirComponentPrefixes) {
  LoggerManager& manager = get_logger_manager();
  // Covers the free functions and the manager's methods, which must agree. get_logger() without a
  // name falls back to VELTRIN, and an unlisted name is used as it is.
  const std::vector<std::pair<std::function<ComponentLogger()>, std::string>> cases = {
      {get_pelmoraexport_logger, "EXPORT"},
      {get_pelmorapriceexport_logger, "PRICE"},
      {get_veltrin_logger, "VELTRIN"},
      {get_gui_logger, "GUI"},
      {get_oracle_logger, "ORACLE"},
      {get_scheduler_logger, "SCHEDULER"},
      {get_http_logger, "HTTP"},
      {get_queue_logger, "QUEUE"},
      {[&] { return manager.get_pelmoraexport_logger(); }, "EXPORT"},
      {[&] { return manager.get_pelmorapriceexport_logger(); }, "PRICE"},
      {[&] { return manager.get_veltrin_logger(); }, "VELTRIN"},
      {[&] { return manager.get_gui_logger(); }, "GUI"},
      {[&] { return manager.get_oracle_logger(); }, "ORACLE"},
      {[&] { return manager.get_scheduler_logger(); }, "SCHEDULER"},
      {[&] { return manager.get_http_logger(); }, "HTTP"},
      {[&] { return manager.get_queue_logger(); }, "QUEUE"},
      {[&] { return manager.get_logger(); }, "VELTRIN"},
      {[&] { return manager.get_logger("IPMANAGER"); }, "IPMANAGER"},
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ComponentLogger logger = cases[i].first();
    EXPECT_EQ(logger.component(), cases[i].second);
    // The index in the message ties each line to its case, so a logger writing under another's
    // prefix is found even though prefixes repeat.
    logger.info("case " + std::to_string(i));
    expected.push_back("[" + cases[i].second + "] case " + std::to_string(i));
  }
  EXPECT_EQ(capture_.messages("INFO"), expected);
}

// The three writers of one component as plain function pointers, so they must have exactly these
// signatures.
struct WriterCase {
  void (*info)(const std::string&);
  void (*error)(const std::string&);
  void (*exception)(const std::string&, const std::exception&);
  std::string prefix;
};

TEST_F(UnifiedLog, ComponentWritersUseTheirPrefixes) {
  const std::vector<WriterCase> cases = {
      {log_pelmoraexport_info, log_pelmoraexport_error, log_pelmoraexport_exception, "EXPORT"},
      {log_pelmorapriceexport_info, log_pelmorapriceexport_error, log_pelmorapriceexport_exception,
       "PRICE"},
      {log_veltrin_info, log_veltrin_error, log_veltrin_exception, "VELTRIN"},
      {log_gui_info, log_gui_error, log_gui_exception, "GUI"},
      {log_oracle_info, log_oracle_error, log_oracle_exception, "ORACLE"},
      {log_scheduler_info, log_scheduler_error, log_scheduler_exception, "SCHEDULER"},
      {log_http_info, log_http_error, log_http_exception, "HTTP"},
      {log_queue_info, log_queue_error, log_queue_exception, "QUEUE"},
  };
  for (const WriterCase& c : cases) {
    c.info("started");
    c.error("failed");
    c.exception("crashed", std::logic_error("boom"));
  }
  std::vector<test::LogRecord> records = capture_.records();
  // Each component writes three records, so those of case i start at 3 * i: PRICE, case 1, has
  // records 3, 4 and 5. The error detail is no record of its own but a following line of the
  // third.
  ASSERT_EQ(records.size(), 3 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string prefix = "[" + cases[i].prefix + "] ";
    EXPECT_EQ(records[3 * i].level + " " + records[3 * i].message, "INFO " + prefix + "started");
    EXPECT_EQ(records[3 * i + 1].level + " " + records[3 * i + 1].message,
              "ERROR " + prefix + "failed");
    EXPECT_EQ(records[3 * i + 2].level + " " + records[3 * i + 2].message,
              "ERROR " + prefix + "crashed: boom");
    EXPECT_EQ(records[3 * i + 2].following,
              std::vector<std::string>{"Error: std::logic_error: boom"});
  }
}

TEST_F(UnifiedLog, MultiLineMessageIsWrittenUnchanged) {
  get_veltrin_logger().info("first line\nsecond line");
  get_veltrin_logger().info("next");
  // The second line carries no time, level or component. A reader of the file has to treat such a
  // line as part of the record above it.
  EXPECT_EQ(capture_.lines(),
            (std::vector<std::string>{line_of("INFO", "VELTRIN", "first line"), "second line",
                                      line_of("INFO", "VELTRIN", "next")}));
}

// A derived type, passed on as std::exception, to see that the detail line names the type actually
// thrown and not the base.
struct QueryTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST_F(UnifiedLog, LogExceptionWritesMessageColonErrorTextAndErrorDetail) {
  get_logger_manager().log_exception("ORACLE", "Query failed", std::runtime_error("timeout"));
  log_oracle_exception("Query failed", QueryTimeout("timeout"));
  get_queue_logger().error("Task failed", std::runtime_error("line one\nline two"));
  std::vector<test::LogRecord> records = capture_.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, "ERROR");
  EXPECT_EQ(records[0].message, "[ORACLE] Query failed: timeout");
  EXPECT_EQ(records[0].following, std::vector<std::string>{"Error: std::runtime_error: timeout"});
  EXPECT_EQ(records[1].message, "[ORACLE] Query failed: timeout");
  EXPECT_EQ(
      records[1].following,
      std::vector<std::string>{"Error: veltrin::(anonymous namespace)::QueryTimeout: timeout"});
  // Unlike log_exception(), this overload of error() leaves the exception text out of the message;
  // it appears in the detail lines alone.
  EXPECT_EQ(records[2].message, "[QUEUE] Task failed");
  EXPECT_EQ(records[2].following,
            (std::vector<std::string>{"Error: std::runtime_error: line one", "line two"}));
}

TEST_F(UnifiedLog, EveryRecordIsWrittenAsUtf8WhateverItQuotes) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // A lead byte followed by a quote instead of a continuation byte: the byte is replaced and the
  // quote kept.
  get_http_logger().error("JSON parsing error: last read: '\xD0'");
  get_http_logger().info("Отель «Морской»");
  // The sequence at the end lacks its third byte. Each of its two bytes becomes one replacement
  // character, hence r twice in the expected line.
  get_queue_logger().error("Task \xFF failed", std::runtime_error("cut \xE2\x82"));
  // The component name is repaired like the message. The four bytes would encode a value above
  // U+10FFFF, so all four are replaced one by one.
  ComponentLogger("HT\xC0TP").warning("from \xF4\x90\x80\x80");
  const std::string written = test::read_file(capture_.file());
  EXPECT_TRUE(text::is_valid_utf8(written)) << written;
  EXPECT_EQ(capture_.lines(),
            (std::vector<std::string>{
                line_of("ERROR", "HTTP", "JSON parsing error: last read: '" + r + "'"),
                line_of("INFO", "HTTP", "Отель «Морской»"),
                line_of("ERROR", "QUEUE", "Task " + r + " failed"),
                "Error: std::runtime_error: cut " + r + r,
                line_of("WARNING", "HT" + r + "TP", "from " + r + r + r + r),
            }));
}

TEST_F(UnifiedLog, SetupLoggingRedirectsExistingComponentLoggers) {
  // Made before the log is redirected, so it must look up the current sink with each record
  // instead of keeping the first one.
  ComponentLogger made_before("HTTP");
  made_before.info("to the first file");
  {
    ProcessLogFile second;
    made_before.info("to the second file");
    get_http_logger().info("also to the second file");
    EXPECT_EQ(second.messages(), (std::vector<std::string>{"[HTTP] to the second file",
                                                           "[HTTP] also to the second file"}));
  }
  // Read after the inner scope has put the first file back; nothing written meanwhile may have
  // reached it.
  EXPECT_EQ(capture_.messages(), std::vector<std::string>{"[HTTP] to the first file"});
}

TEST_F(UnifiedLog, ManagerWithItsOwnLogLeavesTheProcessLogAlone) {
  test::TempFolder folder;
  // Given a logger of its own, the manager writes veltrin.log straight into this folder and does
  // not touch the process-wide sink.
  LoggerManager own(folder.path().string(), std::make_shared<UnifiedLogger>());
  own.get_queue_logger().info("to the own file");
  own.log_exception("QUEUE", "failed", std::runtime_error("boom"));
  get_queue_logger().info("to the process file");
  test::LogFile own_file(folder.path() / "veltrin.log");
  EXPECT_EQ(own_file.messages(),
            (std::vector<std::string>{"[QUEUE] to the own file", "[QUEUE] failed: boom"}));
  EXPECT_EQ(capture_.messages(), std::vector<std::string>{"[QUEUE] to the process file"});
}

TEST_F(UnifiedLog, LogCaptureTakesTheProcessLogAndGivesItBack) {
  get_gui_logger().info("before");
  {
    test::LogCapture memory;
    get_gui_logger().info("process record");
    // A logger obtained from the capture writes to the same memory as the process log, so both
    // records appear in one list, in the order written.
    memory.logger("QUEUE").error("own record", std::runtime_error("two\nlines"));
    EXPECT_EQ(memory.messages(),
              (std::vector<std::string>{"[GUI] process record", "[QUEUE] own record"}));
    EXPECT_EQ(memory.records().back().following,
              (std::vector<std::string>{"Error: std::runtime_error: two", "lines"}));
  }
  get_gui_logger().info("after");
  EXPECT_EQ(capture_.messages(), (std::vector<std::string>{"[GUI] before", "[GUI] after"}));
}

// Someone removes the log folder while the program runs: the folder and file
// come back with the next record, and nothing is reported lost.
TEST_F(UnifiedLog, RemovedLogFolderIsMadeAgainWithoutLosingRecords) {
  if (!test::open_files_can_be_replaced()) GTEST_SKIP() << test::kOpenFilesStayReason;
  get_http_logger().info("before removal");
  // The log still has its file open, and on POSIX systems writing to the removed file would go on
  // without an error, so it has to notice that the path is gone.
  fs::remove_all(capture_.file().parent_path());
  // The captured stderr needs a folder apart from the one just removed.
  test::TempFolder scratch;
  StderrCapture stderr_capture(scratch.path() / "stderr.txt");
  get_http_logger().info("first after removal");
  get_http_logger().info("second after removal");
  EXPECT_EQ(stderr_capture.finish(), "");
  // The record from before the removal went with its file; the new file starts with the first
  // record after it.
  EXPECT_EQ(capture_.lines(),
            (std::vector<std::string>{line_of("INFO", "HTTP", "first after removal"),
                                      line_of("INFO", "HTTP", "second after removal")}));
}

TEST_F(UnifiedLog, AfterOutsideTruncateTheNextRecordIsTheFirstLine) {
  get_gui_logger().info("old one");
  get_gui_logger().info("old two");
  fs::resize_file(capture_.file(), 0);
  get_gui_logger().info("after clear");
  // Compared as raw bytes: a log that kept writing at its old offset would leave a run of zero
  // bytes in front of the line.
  std::string expected = line_of("INFO", "GUI", "after clear") + kLineEnd;
  EXPECT_EQ(test::read_file(capture_.file()), expected);
}

TEST_F(UnifiedLog, FailedSetupKeepsThePreviousFile) {
  test::TempWorkingFolder folder;
  // Two obstacles: a regular file where the log folder's parent should be, and a folder where the
  // log file should be.
  test::write_file("blocker", "a regular file");
  fs::create_directories("taken/veltrin.log");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"blocker/log", "Cannot create the log folder blocker/log"},
      {"taken", "Cannot open the log file " + (folder.path() / "taken" / "veltrin.log").string()},
  };
  for (const auto& [log_dir, message] : cases) {
    try {
      setup_logging(log_dir);
      ADD_FAILURE() << "no error for " << log_dir;
    } catch (const std::runtime_error& error) {
      // rfind() at position 0 tests for a prefix, as the rest of the message depends on the
      // system.
      EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
    }
  }
  // Neither failed call may have detached the working file before finding that the new one cannot
  // be used.
  get_gui_logger().info("still here");
  EXPECT_TRUE(capture_.contains("INFO", "[GUI] still here"));
}

// The real limit: the file already holds just below, or exactly, what lets the
// next record reach 5,242,880 bytes when the log opens it.
TEST_F(UnifiedLog, RotatesWhenTheRecordWouldReachTheRealLimit) {
  test::TempWorkingFolder folder;
  const std::string record = line_of("INFO", "VELTRIN", "boundary") + kLineEnd;
  const std::uint64_t limit = 5'242'880;
  // With a one-byte line ending the record has 58 bytes. A filler of 5,242,821 makes 5,242,879,
  // which stays; one byte more makes exactly the limit and rotates.
  const std::vector<std::pair<std::uint64_t, bool>> cases = {
      {limit - record.size() - 1, false},
      {limit - record.size(), true},
  };
  for (const auto& [filler, rotates] : cases) {
    const fs::path log_dir = "log-" + std::to_string(filler);
    fs::create_directory(log_dir);
    test::write_file(log_dir / "veltrin.log", std::string(filler, 'x'));
    setup_logging(log_dir.string());
    get_veltrin_logger().info("boundary");
    EXPECT_EQ(fs::exists(log_dir / "veltrin.log.1"), rotates) << filler;
    // After a rotation the new file holds just this record and the backup the untouched filler;
    // otherwise the record is appended.
    EXPECT_EQ(fs::file_size(log_dir / "veltrin.log"),
              rotates ? record.size() : filler + record.size());
    if (rotates) {
      EXPECT_EQ(fs::file_size(log_dir / "veltrin.log.1"), filler);
    }
  }
}

// With the limit at 3 records, the third rotates (size + record == limit),
// with one byte more it still fits.
TEST(RotatingFileHandler, RotatesWhenSizePlusRecordReachesTheLimit) {
  test::TempWorkingFolder folder;
  fix_clock();
  const std::uint64_t record = line_of("INFO", "A", "0").size() + kLineEnd.size();
  // A record of 45 bytes, with a one-byte line ending, gives a limit of 135: after two records 90
  // + 45 reaches it, so the third starts a new file. At 136 all three stay together.
  const std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>> cases = {
      {3 * record, 1, 2},
      {3 * record + 1, 3, 0},
  };
  for (const auto& [limit, in_file, in_backup] : cases) {
    fs::remove_all("case");
    fs::create_directory("case");
    RotatingFileHandler handler("case/veltrin.log", limit);
    for (int i = 0; i < 3; ++i) handler.write(LogLevel::info, "A", std::to_string(i));
    EXPECT_EQ(lines_of("case/veltrin.log").size(), in_file) << limit;
    EXPECT_EQ(lines_of("case/veltrin.log.1").size(), in_backup) << limit;
  }
  // There is no fixture here to release the clock, and later tests would otherwise see the fixed
  // time.
  clock::set_now_for_test(std::nullopt);
}

// After an outside truncate the rotation test counts from the new size.
TEST(RotatingFileHandler, OutsideTruncateRestartsTheSizeCount) {
  test::TempWorkingFolder folder;
  fix_clock();
  const std::uint64_t record = line_of("INFO", "A", "1").size() + kLineEnd.size();
  RotatingFileHandler handler("veltrin.log", 3 * record);
  handler.write(LogLevel::info, "A", "1");
  handler.write(LogLevel::info, "A", "2");
  // Two records are counted by now. If the count went on from there, the very next record would
  // reach the limit and rotate.
  fs::resize_file("veltrin.log", 0);
  handler.write(LogLevel::info, "A", "3");
  handler.write(LogLevel::info, "A", "4");
  EXPECT_FALSE(fs::exists("veltrin.log.1"));
  EXPECT_EQ(lines_of("veltrin.log"),
            (std::vector<std::string>{line_of("INFO", "A", "3"), line_of("INFO", "A", "4")}));
  // The third record since the truncation reaches the limit, so 3 and 4 move to the backup.
  handler.write(LogLevel::info, "A", "5");
  EXPECT_EQ(lines_of("veltrin.log.1").size(), 2u);
  EXPECT_EQ(lines_of("veltrin.log"), std::vector<std::string>{line_of("INFO", "A", "5")});
  clock::set_now_for_test(std::nullopt);
}

TEST(RotatingFileHandler, SixRotationsLeaveSixFilesAndDropTheOldest) {
  test::TempWorkingFolder folder;
  fix_clock();
  const std::uint64_t record = line_of("INFO", "A", "1").size() + kLineEnd.size();
  // A second record would bring the file exactly to the limit, so each write after the first
  // rotates.
  RotatingFileHandler handler("veltrin.log", 2 * record);  // one record per file
  for (int i = 1; i <= 7; ++i) handler.write(LogLevel::info, "A", std::to_string(i));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"veltrin.log", "veltrin.log.1", "veltrin.log.2",
                                          "veltrin.log.3", "veltrin.log.4", "veltrin.log.5"}));
  EXPECT_EQ(lines_of("veltrin.log"), std::vector<std::string>{line_of("INFO", "A", "7")});
  // Backups count from the newest: .1 holds record 6 and .5 holds record 2. Record 1 was dropped
  // by the sixth rotation.
  for (int backup = 1; backup <= 5; ++backup)
    EXPECT_EQ(lines_of("veltrin.log." + std::to_string(backup)),
              std::vector<std::string>{line_of("INFO", "A", std::to_string(7 - backup))});
  clock::set_now_for_test(std::nullopt);
}

// Threads write while the file rotates often; every record must come out
// whole, once, and no file may pass the limit.
TEST(RotatingFileHandler, ConcurrentRecordsStayWholeAcrossRotations) {
  test::TempWorkingFolder folder;
  constexpr int threads = 4;
  constexpr int per_thread = 3000;
  constexpr std::uint64_t limit = 20'000;
  // The 12,000 records need far more than six files of this size, so the third argument raises the
  // number of backups; with the default some records would be dropped and the count below would
  // fail.
  RotatingFileHandler handler("veltrin.log", limit, 1000);
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([&handler, t] {
      for (int i = 0; i < per_thread; ++i)
        handler.write(
            LogLevel::warning, "T" + std::to_string(t),
            "record " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '.'));
    });
  for (std::thread& writer : writers) writer.join();

  // The time is matched by its shape alone, as the clock runs freely here. The pattern must cover
  // the whole line, so two records run together or one cut short do not pass.
  const std::regex whole(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - veltrin - WARNING - \[T(\d)\] record (\d+)\.*)");
  std::set<std::pair<int, int>> seen;
  int line_count = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    // Strictly below, because a record that would bring the file to the limit already goes into
    // the next one.
    EXPECT_LT(entry.file_size(), limit);
    for (const std::string& line : lines_of(entry.path())) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
      seen.insert({std::stoi(match[1]), std::stoi(match[2])});
      ++line_count;
    }
  }
  // The number of lines and the number of distinct pairs are both needed: a lost record and a
  // doubled one could cancel out in the first alone.
  EXPECT_EQ(line_count, threads * per_thread);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
}

// Distinct for each thread and index. With the clock fixed, nothing else tells these lines apart.
std::string concurrent_message(int thread, int index) {
  return "thread " + std::to_string(thread) + " record " + std::to_string(index);
}

TEST_F(UnifiedLog, ConcurrentComponentLoggersWriteEveryRecordOnce) {
  constexpr int threads = 4;
  constexpr int per_thread = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([t] {
      // Each thread has its own logger, so what they share, and what must keep records whole, is
      // the process-wide log behind them.
      ComponentLogger logger("QUEUE");
      for (int i = 0; i < per_thread; ++i) logger.info(concurrent_message(t, i));
    });
  for (std::thread& writer : writers) writer.join();
  std::vector<std::string> lines = capture_.lines();
  std::set<std::string> unique(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_EQ(unique.size(), lines.size());
  // A sample of the exact text: indexes 0, 499, 998, 1497 and 1996 of each thread.
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < per_thread; i += 499)
      EXPECT_TRUE(unique.count(line_of("INFO", "QUEUE", concurrent_message(t, i))))
          << t << " " << i;
}

TEST(RotatingFileHandler, RecordThatCannotBeWrittenIsReportedOnStderr) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  test::TempWorkingFolder folder;
  // This Linux device can be opened but fails each write for lack of space, so the handler starts
  // normally and loses the record only on writing.
  fs::create_symlink("/dev/full", "veltrin.log");
  RotatingFileHandler handler("veltrin.log");
  StderrCapture stderr_capture(folder.path() / "stderr.txt");
  handler.write(LogLevel::error, "HTTP", "lost record");
  std::string reported = stderr_capture.finish();
  EXPECT_NE(reported.find("Logging error: cannot write to"), std::string::npos) << reported;
  EXPECT_NE(reported.find("No space left on device"), std::string::npos) << reported;
  // The lost record is printed along with the cause, so its text survives on stderr.
  EXPECT_NE(reported.find("- ERROR - [HTTP] lost record"), std::string::npos) << reported;
}

// What blocks the log is reported with each record it costs, and writing
// resumes once the obstacle is gone: a backup name taken by a folder that
// cannot be removed (rotation fails), or the log folder turned into a file
// (reopening fails).
TEST(RotatingFileHandler, BlockedRotationOrReopeningIsReportedAndWritingResumesLater) {
  // An obstacle, the way to clear it, and the start of the report expected while it lasts.
  struct Case {
    const char* name;
    std::function<void()> block;
    std::function<void()> unblock;
    const char* reported_cause;
  };
  const std::vector<Case> cases = {
      {"backup name taken", [] { fs::create_directories("log/veltrin.log.5/kept"); },
       [] { fs::remove_all("log/veltrin.log.5"); }, "Logging error: cannot rotate"},
      {"folder turned into a file",
       [] {
         fs::remove_all("log");
         test::write_file("log", "now a regular file");
       },
       [] {
         fs::remove("log");
         fs::create_directory("log");
       },
       "Logging error: cannot open"},
  };
  fix_clock();
  const std::uint64_t record = line_of("INFO", "A", "1").size() + kLineEnd.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The open log keeps its folder from being removed there.
    if (c.name == std::string("folder turned into a file") && !test::open_files_can_be_replaced())
      continue;
    test::TempWorkingFolder folder;
    fs::create_directory("log");
    // With room for one record per file, the second write has to rotate, which is what the first
    // case blocks.
    RotatingFileHandler handler("log/veltrin.log", 2 * record);
    handler.write(LogLevel::info, "A", "1");
    c.block();
    // Kept beside the log folder, not in it, because one case removes that folder.
    StderrCapture stderr_capture(folder.path() / "stderr.txt");
    handler.write(LogLevel::info, "A", "2");
    handler.write(LogLevel::info, "A", "3");
    std::string reported = stderr_capture.finish();
    EXPECT_NE(reported.find(c.reported_cause), std::string::npos) << reported;
    EXPECT_NE(reported.find("[A] 2"), std::string::npos) << reported;
    EXPECT_NE(reported.find("[A] 3"), std::string::npos) << reported;
    c.unblock();
    handler.write(LogLevel::info, "A", "4");
    // Records 2 and 3 are not written later; they exist only in the report. Record 1 is not here
    // either: it was rotated away in one case and removed with its folder in the other.
    EXPECT_EQ(lines_of("log/veltrin.log"), std::vector<std::string>{line_of("INFO", "A", "4")});
  }
  clock::set_now_for_test(std::nullopt);
}

// Runs in a fresh process (no manager made yet) inside a new working folder.
void first_record_in_fresh_process() {
  // Lives outside the block because std::exit() does not destroy local objects: the block has to
  // end first so that the temporary folder is removed.
  bool created = false;
  {
    test::TempWorkingFolder folder;
    bool absent_before = !fs::exists("log");
    ComponentLogger("QUEUE").info("first");
    std::string content = test::read_file("log/veltrin.log");
    created = absent_before && content.ends_with(" - veltrin - INFO - [QUEUE] first" + kLineEnd);
    // Written to stderr because the death test matches its pattern against that stream.
    std::fprintf(stderr, "log content: %s", content.c_str());
  }
  std::exit(created ? 0 : 1);
}

TEST(UnifiedLogFirstUse, FirstRecordCreatesTheLogFolderAndFile) {
  // In this style the child runs the test program afresh, so no log set up by an earlier test
  // exists in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_record_in_fresh_process(), testing::ExitedWithCode(0), "\\[QUEUE\\] first");
}

}  // namespace
}  // namespace veltrin
