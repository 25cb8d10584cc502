/*
 * Turns a result code into a sentence with advice, and separately into a short reference with its
 * name and number. Codes that carry a camera status are handled first, since their advice depends
 * on the status and on the topic; the remaining codes go through a table, with the library's
 * sentence as the fallback. Both functions depend on nothing but their arguments.
 */
#include "result_words.h"

#include "kavlo/results.h"

namespace kavlo::cli {

namespace {

// The camera's status that means it is busy: the link asks again after a pause, and a command
// still answered so when the repeats run out can simply be tried again a little later.
constexpr int32_t kBusyStatus = 12;

}  // namespace

std::string ResultWords(int32_t result, Topic topic) {
  if (IsCameraStatusResult(result)) {
    // The status is the distance below the base: with a base of -101000, the result -101012 gives
    // 12, which is busy. This comes before the topic, because waiting is the right advice whatever
    // was asked.
    if (RESULT_CAMERA_STATUS_BASE - result == kBusyStatus)
      return "the camera is busy: wait a moment and try again";
    switch (topic) {
      case Topic::kFile:
        return "the camera refused: check the name and that the file or folder is there "
               "(kavlo ls), then try again";
      case Topic::kFeature:
        return "the camera refused: check the code and the value (kavlo features, kavlo caps "
               "CODE), then try again";
      // Leaves the switch for the general sentence below, as there is no name or code to point at.
      case Topic::kCamera:
        break;
    }
    return "the camera refused the command: check what was asked and try again";
  }
  switch (result) {
    case RESULT_OK:
      return "done";
    case RESULT_COMM_FAILED:
      return "the line to the camera failed: check the cable and that the camera is on, then "
             "try again";
    case RESULT_NO_CAMERA:
      return "no camera answered: is it on and connected? see kavlo ports";
    case RESULT_CANCELLED:
      return "cancelled: nothing was kept";
    case RESULT_NOT_AVAILABLE:
      return "the camera does not offer this for that setting: see kavlo features and kavlo "
             "caps CODE";
    // The same code has a different likely cause for each topic: a file name outside the 8.3 form,
    // or a value the setting does not take.
    case RESULT_INVALID_ARG:
      if (topic == Topic::kFile)
        return "the control cannot use that name: file names are 8.3 (at most 8 characters, a "
               "dot and 3, as in PIC00001.JPG), folders end in / and hold at most 31 characters";
      if (topic == Topic::kFeature)
        return "the control cannot use that value: kavlo caps CODE shows the values a setting "
               "takes";
      return "the control cannot use that value: check it and try again";
    case RESULT_OUT_OF_MEMORY:
      return "out of memory: close other programs and try again";
    case RESULT_BAD_RESPONSE:
      return "the camera's answer cannot be used: try again; if it keeps happening, the camera "
             "does not support this";
    default:
      return ResultMessage(result);
  }
}

std::string ResultReference(int32_t result) {
  const std::string code = std::string(ResultName(result)) + ", " + std::to_string(result);
  // A camera status is put first, as the number the camera itself gave; the library's name and
  // code follow it.
  if (IsCameraStatusResult(result))
    return "camera status " + std::to_string(RESULT_CAMERA_STATUS_BASE - result) + "; " + code;
  return code;
}

}  // namespace kavlo::cli
