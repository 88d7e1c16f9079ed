#pragma once

// Writes recorded requests to ip_access.json from a thread of its own, so that
// the serving thread never waits for the disk, and at most once a pause, so
// that a busy intake does not rewrite the file for every request.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace veltrin {

class IpAccessSaver {
 public:
  // `save` writes the data as it is when called and reports its own failure;
  // it runs on the saver's thread only, never twice at once.
  IpAccessSaver(std::function<void()> save, std::chrono::milliseconds pause);
  // Runs a save still asked for, then stops the thread.
  ~IpAccessSaver();
  IpAccessSaver(const IpAccessSaver&) = delete;
  IpAccessSaver& operator=(const IpAccessSaver&) = delete;

  // Asks for a save: the next run covers every change made before it starts.
  // Never waits for the disk.
  void save_later();
  // Runs an asked-for save without waiting out the pause, and returns once it
  // has run (written or failed).
  void wait_until_saved();

 private:
  void run();

  std::function<void()> save_;
  std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable saved_;
  bool save_pending_ = false;
  bool saving_ = false;
  bool flush_wanted_ = false;  // wait_until_saved() cuts the pause short
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the state above is made
};

}  // namespace veltrin
