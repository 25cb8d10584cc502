#include "component/link_factory.h"

#include <new>
#include <utility>

namespace kavlo {

std::unique_ptr<SerialLink> NewSerialLink(const PortFactory& ports, Clock& clock) noexcept {
  try {
    std::unique_ptr<SerialPort> port = ports();
    if (!port) return nullptr;
    // The link's constructor may still throw when its message buffer cannot be had.
    std::unique_ptr<SerialLink> link(new (std::nothrow) SerialLink(std::move(port), clock));
    if (!link || !link->MessageBuffer()) return nullptr;
    return link;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace kavlo
