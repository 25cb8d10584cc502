// ControlCore: construction, destruction and the generic component members.
#include "component/control_core.h"

#include <utility>

#include "component/string_table.h"
#include "kavlo/kavlo_ctrl.h"
#include "platform/strings.h"

namespace kavlo {

namespace {

constexpr unsigned kFirstText = 201;
constexpr unsigned kTextCount = 9;

}  // namespace

ControlCore::ControlCore(PortFactory ports, Clock& clock)
    : linkSpeed_(kDefaultLinkSpeed),
      portFactory_(std::move(ports)),
      clock_(clock),
      camera_(*this, clock) {
  // A text that fails to load is stored as "", because a std::string must not be assigned from a
  // null pointer.
  for (unsigned i = 0; i < kTextCount; ++i) {
    const char* text = LoadModuleString(kFirstText + i);
    texts_[i] = text ? text : "";
  }
}

ControlCore::~ControlCore() = default;

LONG ControlCore::Initialize(IHostProxy* pQVRControlPrxy) {
  camera_.DestroyLink();  // closes the port
  connected_ = 0;
  actualPort_ = 0;
  // Port 0 makes the next connect search the ports instead of trying a single one.
  configuredPort_ = 0;
  hostProxy_ = pQVRControlPrxy;
  showProgress_ = 1;
  linkSpeed_ = kDefaultLinkSpeed;
  return 0;
}

BSTR ControlCore::GetCaption() {
  return Utf8ToBstr(Text(kStrCaption));
}

const std::string& ControlCore::Text(unsigned id) const {
  static const std::string kNoText;
  // Id 201 maps to slot 0 and 209 to slot 8; 210 gets the static empty string, whose reference
  // stays valid after the return.
  if (id < kFirstText || id >= kFirstText + kTextCount) return kNoText;
  return texts_[id - kFirstText];
}

// An exception during the camera search can leave a link made while connected_ is still 0; only
// then is it destroyed.
void ControlCore::AfterFailedMember() noexcept {
  if (!connected_) camera_.DestroyLink();
}

}  // namespace kavlo
