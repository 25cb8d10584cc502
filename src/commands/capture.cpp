// Capture: StartCapture and StopCapture, single command exchanges (48 and 49) whose answer
// carries nothing but the status.
#include <cstdint>

#include "commands/message_format.h"
#include "component/control_core.h"

namespace kavlo {

namespace {

constexpr uint32_t kStill = FourCC("stil");
constexpr uint32_t kThumbnail = FourCC("thum");
constexpr uint32_t kSelfTimer = FourCC("timr");
constexpr uint32_t kTimeLapse = FourCC("tlap");        // the caller's parameters
constexpr uint32_t kCameraTimeLapse = FourCC("TLAP");  // the camera's own settings

constexpr uint32_t kModeStill = 0;
constexpr uint32_t kModeThumbnail = 1;
constexpr uint32_t kModeTimeLapse = 3;

using layout::CaptureRequest;

constexpr size_t kTimeLapseLength = 32;

// The time-lapse body: mode 3, 'tlap', then the count, the delay and the size.
void PutTimeLapse(uint8_t* request, uint32_t count, uint32_t delay, uint32_t size) {
  uint8_t* parameters = request + CaptureRequest::kParameters;
  PutBe32(request + CaptureRequest::kMode, kModeTimeLapse);
  PutBe32(parameters, kTimeLapse);
  PutBe32(parameters + 4, count);
  PutBe32(parameters + 8, delay);
  PutBe32(parameters + 12, size);
}

}  // namespace

// Makes the camera take a still ('stil'), a thumbnail ('thum'), a self-timer shot ('timr') or a
// time-lapse series with the packed parameters carried in the value of pParam itself ('tlap':
// count in bits 24-31, size in 16-23, delay in 0-15) or with the camera's own tcnt, tldy and tsiz
// ('TLAP'; a setting that cannot be read is sent as 0). Returns the connect result,
// RESULT_INVALID_ARG for another type, RESULT_COMM_FAILED when the link fails (the capture is
// then not sent), or a mapped status.
LONG ControlCore::StartCapture(LONG lDataType, LONG* pParam) {
  if (LONG r = camera_.Connect(); r < 0) return r;

  uint8_t request[kTimeLapseLength] = {};
  size_t length = 0;
  switch (static_cast<uint32_t>(lDataType)) {
    case kStill:
      length = 16;
      PutBe32(request + CaptureRequest::kMode, kModeStill);
      break;
    case kThumbnail:
      length = 20;
      PutBe32(request + CaptureRequest::kMode, kModeThumbnail);
      PutBe32(request + CaptureRequest::kParameters, 1);
      break;
    case kSelfTimer:
      length = kTimeLapseLength;
      PutTimeLapse(request, 1, 10, 1);
      break;
    case kTimeLapse: {
      length = kTimeLapseLength;
      const auto packed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pParam));
      PutTimeLapse(request, packed >> 24, packed & 0xFFFF, (packed >> 16) & 0xFF);
      break;
    }
    case kCameraTimeLapse: {
      length = kTimeLapseLength;
      // Read in this order: tsiz, tcnt, tldy. When a read loses the link, the capture is not
      // sent over it (nor is the link brought up again behind the caller's back).
      const uint32_t codes[3] = {FourCC("tsiz"), FourCC("tcnt"), FourCC("tldy")};
      uint32_t values[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        FeatureValueRecord* record = nullptr;
        if (GetFeature(static_cast<LONG>(codes[i]), &record) == 0) {
          values[i] = static_cast<uint32_t>(record->value.integer);
          CoTaskMemFree(record);
        }
        if (!connected_) return RESULT_COMM_FAILED;
      }
      PutTimeLapse(request, values[1], values[2], values[0]);
      break;
    }
    default:
      return RESULT_INVALID_ARG;
  }
  BuildCommandHeader(request, static_cast<uint32_t>(length), kCmdStartCapture);

  return camera_.Call({request, length});
}

// Ends a capture in progress with the bare command 49. lDataType is ignored; pParam must be
// null (RESULT_INVALID_ARG before any connection). Returns the connect result,
// RESULT_COMM_FAILED (link dropped) or a mapped status.
LONG ControlCore::StopCapture(LONG /*lDataType*/, LONG* pParam) {
  if (pParam != nullptr) return RESULT_INVALID_ARG;
  if (LONG r = camera_.Connect(); r < 0) return r;
  return camera_.Call(kCmdStopCapture);
}

}  // namespace kavlo
