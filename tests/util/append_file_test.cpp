#include "util/append_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support/temp_folder.h"

namespace veltrin::files {
namespace {

// A record that meets a full file system is written whole or not at all. The
// child process's file size limit stands in for a full disk: the write that
// crosses it is cut short.
TEST(AppendFileTest, ARecordCutShortIsTakenBackSoTheNextOneStartsItsOwnLine) {
  test::TempWorkingFolder folder;
  const std::string record(99, 'r');
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{250, 250};
    setrlimit(RLIMIT_FSIZE, &limit);
    AppendFile file;
    bool opened = file.open("veltrin.log");
    bool first = file.write_all(record + "\n") && file.write_all(record + "\n");
    bool third = file.write_all(record + "\n");  // crosses 250 bytes after 50
    bool short_one = file.write_all("x\n");      // fits again
    _exit(opened && first && !third && short_one && !file.last_error().empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_file("veltrin.log"), record + "\n" + record + "\n" + "x\n");
}

}  // namespace
}  // namespace veltrin::files
