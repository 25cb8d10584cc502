// Result codes returned by every member of the control: 0 for success, negative for failure.
#pragma once

#include <cstdint>

#include "kavlo/export.h"

namespace kavlo {

// One table, from which the constants, ResultName and ResultMessage all come.
// Columns: name, value, sentence a person can act on.
#define KAVLO_RESULT_CODES(X)                                                            \
  X(RESULT_OK, 0, "success")                                                             \
  X(RESULT_COMM_FAILED, -100001, "the link to the camera failed or could not be opened") \
  X(RESULT_NO_CAMERA, -100002, "no camera was found on the port or ports tried")         \
  X(RESULT_CANCELLED, -100005, "the transfer was cancelled")                             \
  X(RESULT_NOT_AVAILABLE, -100007, "the operation does not exist for this feature")      \
  X(RESULT_INVALID_ARG, -100008, "an argument cannot be used")                           \
  X(RESULT_OUT_OF_MEMORY, -100009, "memory could not be allocated")                      \
  X(RESULT_BAD_RESPONSE, -100016, "the camera's answer cannot be used")                  \
  X(RESULT_CAMERA_STATUS_BASE, -101000, "the camera refused the command")

// Link-internal codes: produced and consumed inside link/, never returned to the host.
#define KAVLO_LINK_RESULT_CODES(X)                                              \
  X(RESULT_TIMEOUT, -100038, "a transfer on the line timed out or was refused") \
  X(RESULT_READ_FAILED, -100039, "a read from the port failed")                 \
  X(RESULT_WRITE_FAILED, -100040, "a write to the port failed")                 \
  X(RESULT_PROTOCOL_ERROR, -100041, "the camera broke the block protocol")      \
  X(RESULT_RETRY, -99999, "a block did not arrive and is asked for again")

#define KAVLO_DECLARE_RESULT(name, value, text) constexpr int32_t name = value;
KAVLO_RESULT_CODES(KAVLO_DECLARE_RESULT)
KAVLO_LINK_RESULT_CODES(KAVLO_DECLARE_RESULT)
#undef KAVLO_DECLARE_RESULT

// Camera statuses 1 to 999 map to RESULT_CAMERA_STATUS_BASE minus the status.
constexpr int32_t kMaxCameraStatus = 999;
constexpr bool IsCameraStatusResult(int32_t r) {
  return r <= RESULT_CAMERA_STATUS_BASE - 1 && r >= RESULT_CAMERA_STATUS_BASE - kMaxCameraStatus;
}

// The constant's name ("RESULT_NO_CAMERA", "RESULT_CAMERA_STATUS_BASE" for every camera
// status), or "RESULT_UNKNOWN" for a value outside the table. Never null.
KAVLO_API const char* ResultName(int32_t result);

// A sentence describing the result; for a camera status (RESULT_CAMERA_STATUS_BASE minus s) it
// names the status: -101005 gives "the camera refused the command (status 5)". Never empty; the
// text is static.
KAVLO_API const char* ResultMessage(int32_t result);

}  // namespace kavlo
