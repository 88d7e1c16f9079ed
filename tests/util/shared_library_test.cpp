// Opening a library for the process's life and finding its functions, as the
// libraries opened at their first use are.

#include "util/shared_library.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <functional>
#include <stdexcept>
#include <string>

namespace veltrin::shared_library {
namespace {

// A system function whose answer the test can check: this process's id.
#ifdef _WIN32
const std::string kSystemLibrary = "kernel32.dll";
const std::string kFunction = "GetCurrentProcessId";
using Function = DWORD(WINAPI*)();
DWORD own_process_id() { return GetCurrentProcessId(); }
#else
const std::string kSystemLibrary = "libc.so.6";
const std::string kFunction = "getpid";
using Function = pid_t (*)();
pid_t own_process_id() { return getpid(); }
#endif

std::string raised_by(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(SharedLibraryTest, AFunctionFoundIsTheLibrarysOwnAndAnAbsentOneIsNamed) {
  const Library& library = open_for_good(kSystemLibrary);
  Function found = function<Function>(library, kSystemLibrary, kFunction);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found(), own_process_id());
  EXPECT_EQ(
      raised_by([&] { function<Function>(library, kSystemLibrary, "no_such_function_here"); }),
      kSystemLibrary + " has no function no_such_function_here");
}

TEST(SharedLibraryTest, ALibraryThatCannotBeOpenedRaisesWithItsName) {
  const std::string missing = "libveltrin-no-such-library.so.1";
  std::string reason = raised_by([&] { open_for_good(missing); });
  EXPECT_NE(reason.find(missing), std::string::npos) << reason;
}

}  // namespace
}  // namespace veltrin::shared_library
