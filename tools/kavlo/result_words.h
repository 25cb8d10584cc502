// Result codes and camera statuses in words for the person at the terminal: what happened and
// the next step to take, with the code's name and number kept for reference.
#pragma once

#include <cstdint>
#include <string>

namespace kavlo::cli {

// What a failed command was about; a camera's refusal suggests a different next step for each.
enum class Topic {
  kCamera,   // the camera itself: its state, clock, settings memory, a capture
  kFile,     // a file or folder on the camera
  kFeature,  // a setting (feature) of the camera
};

// The sentence for `result` with the next step, e.g. "the camera is busy: wait a moment and try
// again" for camera status 12. Never empty. A code outside the table gets the library's own
// sentence.
std::string ResultWords(int32_t result, Topic topic = Topic::kCamera);

// The code for reference: "RESULT_NO_CAMERA, -100002", or for a camera status "camera status 7;
// RESULT_CAMERA_STATUS_BASE, -101007".
std::string ResultReference(int32_t result);

}  // namespace kavlo::cli
