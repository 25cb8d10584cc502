// CKavloCtrl: construction, destruction and the generic component members.
#include "kavlo/kavlo_ctrl.h"

#include <utility>

#include "component/string_table.h"
#include "link/serial_link.h"
#include "link/serial_port.h"
#include "platform/strings.h"

namespace kavlo {

namespace {

constexpr unsigned kFirstText = 201;
constexpr unsigned kTextCount = 9;

constexpr LONG kSubTypeCamera = static_cast<LONG>(FourCC("cmra"));
constexpr LONG kManufacturer = static_cast<LONG>(FourCC("ZOKA"));
constexpr LONG kComponentFlags = 1;

}  // namespace

CKavloCtrl::CKavloCtrl(PortFactory ports, Clock* clock)
    : portFactory_(ports ? std::move(ports) : PortFactory([] { return MakePlatformSerialPort(); })),
      clock_(clock ? clock : &RealClock()) {
  link_.reset();
  connected_ = 0;
  hostProxy_ = nullptr;
  actualPort_ = 0;
  showProgress_ = 1;
  for (unsigned i = 0; i < kTextCount; ++i) {
    const char* text = LoadModuleString(kFirstText + i);
    texts_[i] = text ? text : "";
  }
  linkSpeed_ = kDefaultLinkSpeed;
  configuredPort_ = 0;
}

CKavloCtrl::~CKavloCtrl() {
  Connect(FALSE);
}

LONG CKavloCtrl::Initialize(IHostProxy* pQVRControlPrxy) {
  link_.reset();  // closes the port
  connected_ = 0;
  actualPort_ = 0;
  configuredPort_ = 0;
  hostProxy_ = pQVRControlPrxy;
  showProgress_ = 1;
  linkSpeed_ = kDefaultLinkSpeed;
  return 0;
}

LONG CKavloCtrl::Open(LONG, LONG) {
  return 0;
}

LONG CKavloCtrl::Close() {
  return 0;
}

LONG CKavloCtrl::DoAction(LONG, LONG, LONG, LONG, LONG) {
  return 0;
}

LONG CKavloCtrl::GetComponentSubType() {
  return kSubTypeCamera;
}

LONG CKavloCtrl::GetManufacturer() {
  return kManufacturer;
}

LONG CKavloCtrl::GetVersion() {
  return kComponentVersion;
}

LONG CKavloCtrl::GetFlags() {
  return kComponentFlags;
}

BSTR CKavloCtrl::GetCaption() {
  return Utf8ToBstr(Text(kStrCaption));
}

const std::string& CKavloCtrl::Text(unsigned id) const {
  static const std::string kNoText;
  if (id < kFirstText || id >= kFirstText + kTextCount) return kNoText;
  return texts_[id - kFirstText];
}

}  // namespace kavlo
