#include "server/module_state.h"

#include <atomic>

namespace kavlo {
namespace {

std::atomic<LONG> objects{0};
std::atomic<LONG> locks{0};

}  // namespace

void ModuleObjectCreated() {
  ++objects;
}
void ModuleObjectDestroyed() {
  --objects;
}

void ModuleLock() {
  ++locks;
}

void ModuleUnlock() {
  // An unbalanced unlock must not make the count negative and so hide a real lock.
  LONG current = locks.load();
  while (current > 0 && !locks.compare_exchange_weak(current, current - 1)) {
  }
}

LONG ModuleObjectCount() {
  return objects.load();
}
LONG ModuleLockCount() {
  return locks.load();
}

}  // namespace kavlo
