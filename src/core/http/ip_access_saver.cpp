#include "core/http/ip_access_saver.h"

#include <utility>

namespace veltrin {

IpAccessSaver::IpAccessSaver(std::function<void()> save, std::chrono::milliseconds pause)
    : save_(std::move(save)), pause_(pause), thread_([this] { run(); }) {}

IpAccessSaver::~IpAccessSaver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void IpAccessSaver::save_later() {
  bool was_pending = false;
  {
    std::lock_guard lock(mutex_);
    was_pending = std::exchange(save_pending_, true);
  }
  // A save already asked for wakes the thread when its pause ends: waking it
  // for every request would only send it back to sleep.
  if (!was_pending) wake_.notify_one();
}

void IpAccessSaver::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return save_pending_ || stopping_; });
    if (!save_pending_) return;
    save_pending_ = false;
    flush_wanted_ = false;  // this run is the one asked for
    saving_ = true;
    lock.unlock();
    save_();
    lock.lock();
    saving_ = false;
    saved_.notify_all();
    wake_.wait_for(lock, pause_, [this] { return stopping_ || flush_wanted_; });
  }
}

void IpAccessSaver::wait_until_saved() {
  std::unique_lock lock(mutex_);
  // Only a save still to come is hurried: a flag left standing would cut
  // the pause after the save that runs now.
  if (save_pending_) {
    flush_wanted_ = true;
    wake_.notify_one();
  }
  saved_.wait(lock, [this] { return !save_pending_ && !saving_; });
}

}  // namespace veltrin
