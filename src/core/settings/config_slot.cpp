#include <mutex>

#include "core/settings/config.h"

namespace veltrin {
namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<Config> config;
};

// Never destroyed: background threads may still read settings while the process ends.
Slot& slot() {
  static Slot* instance = new Slot;
  return *instance;
}

}  // namespace

std::shared_ptr<Config> get_config() {
  std::lock_guard lock(slot().mutex);
  if (!slot().config) slot().config = std::make_shared<Config>();
  return slot().config;
}

std::shared_ptr<Config> reload_config() {
  std::shared_ptr<Config> config = get_config();
  config->reload();
  return config;
}

}  // namespace veltrin
