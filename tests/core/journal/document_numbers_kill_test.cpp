// Document numbers under the faults a hotel server meets: the process killed
// mid-burst, again and again, and the journal lost between runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/journal/run_journal.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// In a child: takes documents as fast as it can, half of them finished,
// writing each number it may tell to `out` as one line, until it is killed.
[[noreturn]] void take_documents_until_killed(int out) {
  RunJournal journal("journal.db", ComponentLogger("VELTRIN", std::make_shared<UnifiedLogger>()));
  journal.open();
  for (std::uint64_t i = 0;; ++i) {
    DocumentNumber number = journal.document_received("10.0.0.5", 1);
    if (!number.untold_because) {
      std::string line = std::to_string(number.value) + "\n";
      if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
    }
    if (i % 2 == 0) journal.document_finished(number.value, {}, 0.01);
  }
}

// Runs a child until it has told numbers for `run_for`, kills it with
// SIGKILL; the numbers it told.
std::vector<std::uint64_t> run_and_kill(std::chrono::milliseconds run_for) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    take_documents_until_killed(pipe_ends[1]);
  }
  close(pipe_ends[1]);
  // Killed only once it tells numbers, however slow its start.
  std::string output;
  char buffer[4096];
  ssize_t first = read(pipe_ends[0], buffer, sizeof buffer);
  if (first > 0) output.append(buffer, static_cast<std::size_t>(first));
  std::this_thread::sleep_for(run_for);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  // A line cut by the kill was never told whole.
  std::vector<std::uint64_t> numbers;
  for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1)
    numbers.push_back(std::stoull(output.substr(start, end - start)));
  return numbers;
}

void lose_journal() {
  for (const char* file : {"journal.db", "journal.db-wal", "journal.db-shm"})
    std::filesystem::remove(file);
}

// Twenty kills mid-burst, the journal deleted after two of them and damaged
// after another: no number is ever told twice, every number told since the
// last loss leads to its document, and none stays queued.
TEST(DocumentNumbersKillTest, NoNumberIsToldTwiceAcrossKillsAndLostJournals) {
  test::TempWorkingFolder folder;
  std::map<std::uint64_t, int> told_in_round;
  std::vector<std::uint64_t> since_last_loss;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::uint64_t> told = run_and_kill(std::chrono::milliseconds(100 + 20 * round));
    ASSERT_FALSE(told.empty()) << "the child told no number";
    for (std::uint64_t number : told) {
      auto [earlier, first_time] = told_in_round.emplace(number, round);
      EXPECT_TRUE(first_time) << number << " was told in round " << earlier->second
                              << " and again in round " << round;
    }
    since_last_loss.insert(since_last_loss.end(), told.begin(), told.end());
    if (round == 6 || round == 13) {
      lose_journal();
      since_last_loss.clear();
    } else if (round == 10) {
      test::write_file("journal.db", std::string(8192, 'x'));
      std::filesystem::remove("journal.db-wal");
      since_last_loss.clear();
    }
  }

  std::cout << told_in_round.size() << " numbers told in 20 runs, " << since_last_loss.size()
            << " since the last loss\n";
  test::LogCapture log;
  RunJournal journal("journal.db", log.logger("VELTRIN"));
  journal.open();
  for (std::uint64_t number : since_last_loss) {
    Result<std::optional<DocumentRecord>> record = journal.document(number);
    ASSERT_TRUE(record) << record.reason();
    ASSERT_TRUE(*record) << "told but unknown: " << number;
    EXPECT_NE((*record)->outcome, "queued") << number;
  }
}

// A full disk: the journal cannot grow, so no number is told, and the log
// says why; once there is room again, the waiting records are written. A
// child's file size limit stands in for the full disk.
TEST(DocumentNumbersKillTest, OnAFullDiskNoNumberIsToldAndRecordsWaitForRoom) {
  test::TempWorkingFolder folder;
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    test::LogCapture log;
    RunJournal journal("journal.db", log.logger("VELTRIN"));
    journal.open();
    DocumentNumber before = journal.document_received("10.0.0.5", 1);
    if (before.untold_because || !journal.flush(5s)) _exit(10);
    rlimit full{static_cast<rlim_t>(std::filesystem::file_size("journal.db-wal")), RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &full) != 0) _exit(11);
    std::vector<DocumentNumber> during;
    for (int i = 0; i < 3; ++i) during.push_back(journal.document_received("10.0.0.6", 200));
    for (const DocumentNumber& number : during) {
      if (!number.untold_because) _exit(12);
      if (number.value <= before.value) _exit(13);
    }
    if (!log.contains_prefix("ERROR",
                             "[VELTRIN] The run journal cannot be written; its records "
                             "wait and are tried again: "))
      _exit(14);
    rlimit room{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &room) != 0) _exit(15);
    if (!journal.flush(5s)) _exit(16);
    for (const DocumentNumber& number : during) {
      Result<std::optional<DocumentRecord>> record = journal.document(number.value);
      if (!record || !*record || (*record)->entries != 200) _exit(17);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's step that failed: see its exit code";
}

}  // namespace
}  // namespace veltrin
