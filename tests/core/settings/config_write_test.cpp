// How the settings store writes its file: failures, permissions, other writers.

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/settings/config.h"
#include "core/settings/ini_format.h"
#include "support/temp_folder.h"
#include "util/files.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Serves as both user id and group id: chown and setgid get the same number as setuid.
constexpr uid_t kNobody = 65534;
// Must differ from the 0 and 1 that the child also exits with, so the parent can tell a test to
// skip from one that broke.
constexpr int kCannotDropPrivileges = 77;
constexpr fs::perms kReadOnly =
    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

const char kNoUnprivilegedUser[] =
    "this process is root, which ignores file modes, and cannot become the user nobody (65534) "
    "here";

// Runs `body` in a child process, which exits with body's result (1 when it throws).
pid_t start_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  // The parent leaves here; everything below runs in the child alone. _exit ends it without
  // returning into the calling test and without flushing stdio buffers copied from the parent, so
  // a body must flush what it writes itself.
  if (pid > 0) return pid;
  int code = 1;
  try {
    code = body();
  } catch (...) {
  }
  _exit(code);
}

// The child's exit code, or -1 when a signal ended it.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Blocks until the child ends. A failed wait gives -1, the same as death by a signal.
int wait_for(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return exit_code(status);
}

// Reads until end of file, which a pipe reports only once every copy of its write end is closed,
// the caller's own included.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    // An interrupted read delivered nothing, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "read");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

void hand_to_nobody(const fs::path& path) {
  if (chown(path.c_str(), kNobody, kNobody) != 0)
    throw std::system_error(errno, std::generic_category(), "chown " + path.string());
}

// What `action` returns when run by a user whom file modes bind: this process when
// it is not root, else a child that hands the working folder and its files to
// nobody and becomes that user. Nothing when no such child can be had.
std::optional<std::string> as_unprivileged_user(const std::function<std::string()>& action) {
  // In this branch an exception from the action reaches the test directly; in the child it becomes
  // exit code 1 and then the runtime_error below.
  if (geteuid() != 0) return action();
  // Ownership moves first so that the owner bits apply to nobody. Otherwise a refusal could come
  // from root owning the files and not from the mode under test. Only the folder's direct entries
  // are handed over.
  hand_to_nobody(".");
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) hand_to_nobody(entry.path());
  int channel[2];
  if (pipe(channel) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  pid_t child = start_child([&] {
    close(channel[0]);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Dropping the supplementary groups keeps root's group rights from lingering.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
      return kCannotDropPrivileges;
    std::string observed = action();
    FILE* out = fdopen(channel[1], "w");
    if (out == nullptr) return 1;
    bool sent = std::fputs(observed.c_str(), out) >= 0;
    // fclose runs even when fputs failed, and it is what pushes the buffered text into the pipe,
    // so its result counts as part of sending.
    return std::fclose(out) == 0 && sent ? 0 : 1;
  });
  // With this copy of the write end open, read_all would never see the end of the data.
  close(channel[1]);
  // Reading comes before waiting: a child with more text than the pipe holds blocks until someone
  // reads, and would never exit.
  std::string observed = read_all(channel[0]);
  close(channel[0]);
  int code = wait_for(child);
  if (code == kCannotDropPrivileges) return std::nullopt;
  if (code != 0)
    throw std::runtime_error("the unprivileged child ended with " + std::to_string(code));
  return observed;
}

// What a write refused by the system says about `file`.
std::string denied(const char* file) {
  return std::string("Cannot write ") + file + ": " + std::strerror(EACCES);
}

// The message of what `action` raises, or "no error".
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// Directory order is unspecified, so callers with several files compare without regard to order.
std::vector<std::string> names_in_folder() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  return names;
}

// Whether `text` is a whole file as the store writes it, holding every default.
bool holds_every_default(const std::string& text) {
  // The text must end in a blank line, that is two line ends in a row; a file cut off in mid-line
  // fails here before any parsing.
  std::string end = std::string(files::platform_line_end()) + files::platform_line_end();
  if (!text.ends_with(end)) return false;
  ini::Sections sections;
  try {
    sections = ini::parse(text, "settings.ini");
  } catch (const std::runtime_error&) {
    return false;
  }
  auto settings = std::find_if(sections.begin(), sections.end(),
                               [](const auto& section) { return section.first == "settings"; });
  if (settings == sections.end()) return false;
  // Compares key names only, so changed values and extra keys such as first_writer do not make a
  // file partial.
  return std::all_of(Config::defaults().begin(), Config::defaults().end(), [&](const auto& key) {
    return std::any_of(settings->second.begin(), settings->second.end(),
                       [&](const auto& entry) { return entry.first == key.first; });
  });
}

class ConfigWriteTest : public ::testing::Test {
 protected:
  // Writes settings.ini with every default and gives its content.
  std::string create_complete_file() {
    // Constructing a Config where no file exists creates it; whatever that prints is captured and
    // dropped.
    testing::internal::CaptureStdout();
    Config created;
    testing::internal::GetCapturedStdout();
    return test::read_file("settings.ini");
  }

  // The tests use relative names and hand "." to another user, so they rely on this being the
  // working folder throughout.
  test::TempWorkingFolder folder_;
};

TEST_F(ConfigWriteTest, ReadOnlyFileMakesEveryWriteRaiseAndStaysAsItWas) {
  std::string complete = create_complete_file();
  // Lacks most defaults, so merely constructing a Config on it calls for a write, which is how the
  // constructor's own failure is provoked.
  const std::string partial = "[settings]\nmonths = 6\n";
  test::write_file("partial.ini", partial);
  for (const char* file : {"settings.ini", "partial.ini"}) fs::permissions(file, kReadOnly);

  // The action may run in a child whose memory is lost, so all results travel back as one string,
  // joined by newlines, and the assertions stay in the parent.
  std::optional<std::string> observed = as_unprivileged_user([] {
    Config config;  // complete, so loading writes nothing
    std::string set_error = error_of([&config] { config.set("months", "7"); });
    std::string completion_error = error_of([] { Config completed("partial.ini"); });
    return set_error + "\n" + completion_error + "\n" + config.get("months").value_or("");
  });
  if (!observed) GTEST_SKIP() << kNoUnprivilegedUser;

  // As after any failed write, memory holds the new value.
  EXPECT_EQ(*observed, denied("settings.ini") + "\n" + denied("partial.ini") + "\n7");
  EXPECT_EQ(test::read_file("settings.ini"), complete);
  EXPECT_EQ(test::read_file("partial.ini"), partial);
  for (const char* file : {"settings.ini", "partial.ini"})
    EXPECT_EQ(fs::status(file).permissions(), kReadOnly) << file;
  EXPECT_THAT(names_in_folder(), UnorderedElementsAre("settings.ini", "partial.ini"));
}

TEST_F(ConfigWriteTest, FailedWriteKeepsTheOldFileButTheNewValueInMemory) {
  std::string before = create_complete_file();
  test::write_file("partial.ini", "[settings]\n");
  // No file can be made in the folder, so no new content can be written.
  fs::permissions(".", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  testing::internal::CaptureStdout();
  std::optional<std::string> observed = as_unprivileged_user([] {
    Config config;
    std::string set_error = error_of([&config] { config.set("months", "7"); });
    std::string creation_error = error_of([] { Config created("missing.ini"); });
    std::string completion_error = error_of([] { Config completed("partial.ini"); });
    return set_error + "\n" + creation_error + "\n" + completion_error + "\n" +
           config.get("months").value_or("");
  });
  // Capturing ends before the possible skip, since googletest allows only one stdout capture at a
  // time and a later test would trip over it.
  testing::internal::GetCapturedStdout();
  if (!observed) GTEST_SKIP() << kNoUnprivilegedUser;

  EXPECT_EQ(*observed, denied("settings.ini") + "\n" + denied("missing.ini") + "\n" +
                           denied("partial.ini") + "\n7");
  EXPECT_EQ(test::read_file("settings.ini"), before);
  EXPECT_EQ(test::read_file("partial.ini"), "[settings]\n");
  // missing.ini must not appear, not even empty, and no temporary file may stay behind.
  EXPECT_THAT(names_in_folder(), UnorderedElementsAre("settings.ini", "partial.ini"));
}

TEST_F(ConfigWriteTest, AWriteChangesOnlyItsKeyInTheFileAsItNowStands) {
  create_complete_file();
  // Both holders load before the edit below, so each remembers HOTEL123 and the old months.
  Config window;
  Config scheduler;
  // A hand edit while the program runs, then writes through two holders.
  std::string text = test::read_file("settings.ini");
  // 20 is the length of "hotel_key = HOTEL123": 12 characters up to the value and 8 for it. If the
  // default changes, find returns npos and replace throws.
  text.replace(text.find("hotel_key = HOTEL123"), 20, "hotel_key = HAND7");
  test::write_file("settings.ini", text);
  window.set("months", "7");
  scheduler.set("token", "abc");

  Config fresh;
  EXPECT_EQ(fresh.get("hotel_key"), "HAND7") << "the hand edit survives";
  EXPECT_EQ(fresh.get("months"), "7") << "a write through another holder is not undone";
  EXPECT_EQ(fresh.get("token"), "abc");
  // scheduler set only token, yet it now sees the 7 written through window: its write also took in
  // the file's current content.
  EXPECT_EQ(scheduler.get("months"), "7") << "memory holds what the file holds";
}

TEST_F(ConfigWriteTest, AWriteOverAFileThatNoLongerParsesChangesNothing) {
  create_complete_file();
  Config config;
  test::write_file("settings.ini", "months = 5\n");
  EXPECT_THROW(config.set("months", "7"), std::runtime_error);
  EXPECT_EQ(test::read_file("settings.ini"), "months = 5\n");
  // Unlike a write refused by the system, which leaves the new value in memory, a parse failure
  // keeps the old 12.
  EXPECT_EQ(config.get("months"), "12");
}

TEST_F(ConfigWriteTest, ReplacingKeepsThePermissionsTheFileHad) {
  create_complete_file();
  using fs::perms;
  // Modes 0640, 0644 and 0600. Several are tried because a newly created file's default mode could
  // match one of them by chance.
  const perms modes[] = {
      perms::owner_read | perms::owner_write | perms::group_read,
      perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
      perms::owner_read | perms::owner_write};
  for (perms mode : modes) {
    fs::permissions("settings.ini", mode);
    Config config;
    config.set("months", "5");
    EXPECT_EQ(fs::status("settings.ini").permissions(), mode);
  }
  EXPECT_EQ(Config().get("months"), "5");
}

TEST_F(ConfigWriteTest, TwoProcessesSettingAtOnceNeverLeaveAPartialFile) {
  create_complete_file();
  constexpr int kSetsEach = 200;
  std::vector<pid_t> writers;
  for (const char* key : {"first_writer", "second_writer"})
    writers.push_back(start_child([key] {
      Config config;
      int failed_sets = 0;
      for (int i = 1; i <= kSetsEach; ++i) {
        try {
          config.set(key, std::to_string(i));
        } catch (const std::runtime_error&) {
          ++failed_sets;
        }
      }
      // An exit status keeps only its low 8 bits, so 256 failures would read as 0. The cap keeps
      // every failure count nonzero: 150 becomes 100.
      return std::min(failed_sets, 100);
    }));

  int reads = 0;
  int partial_reads = 0;
  std::vector<int> failed_sets;
  for (pid_t writer : writers) {
    int status = 0;
    // WNOHANG gives 0 while the writer still runs, so the parent spends that time reading the file
    // in the midst of the replacements.
    while (waitpid(writer, &status, WNOHANG) == 0) {
      ++reads;
      if (!holds_every_default(test::read_file("settings.ini"))) ++partial_reads;
    }
    failed_sets.push_back(exit_code(status));
  }

  EXPECT_THAT(failed_sets, ElementsAre(0, 0));
  // Without at least one read, the next check would pass having observed nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(partial_reads, 0) << "of " << reads << " reads";
  // Stops the test here on failure, because constructing the Config below could itself complete a
  // partial file and hide the damage.
  ASSERT_TRUE(holds_every_default(test::read_file("settings.ini")));
  Config reread;
  const std::string last = std::to_string(kSetsEach);
  // One key at 200 is enough. The last replacement carries its own writer's 200, but if that
  // writer had read the file while the other key stood at 199, it may put the 199 back.
  EXPECT_TRUE(reread.get("first_writer") == last || reread.get("second_writer") == last);
  EXPECT_THAT(names_in_folder(), ElementsAre("settings.ini"));
}

}  // namespace
}  // namespace veltrin
