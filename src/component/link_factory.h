// Making the control's serial link without letting an allocation failure escape.
#pragma once

#include <memory>

#include "kavlo/clock.h"
#include "link/serial_link.h"
#include "link/serial_port.h"

namespace kavlo {

// A new link over a port from `ports`, timed by `clock`. Null when the port object, the link or
// the link's message buffer cannot be allocated; nothing is left allocated then. The caller owns
// the link.
std::unique_ptr<SerialLink> NewSerialLink(const PortFactory& ports, Clock& clock) noexcept;

}  // namespace kavlo
