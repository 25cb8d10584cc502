// ResultName and ResultMessage: one table gives both, and a camera status is named in its
// sentence.
#include <gtest/gtest.h>

#include <string>

#include "kavlo/results.h"

namespace kavlo {
namespace {

TEST(ResultMessages, EveryCodeHasItsNameAndSentence) {
  struct Row {
    int32_t result;
    const char* name;
    const char* message;
  };
  const Row rows[] = {
      {0, "RESULT_OK", "success"},
      {-100002, "RESULT_NO_CAMERA", "no camera was found on the port or ports tried"},
      {-100009, "RESULT_OUT_OF_MEMORY", "memory could not be allocated"},
      {-101000, "RESULT_CAMERA_STATUS_BASE", "the camera refused the command"},
      {-101001, "RESULT_CAMERA_STATUS_BASE", "the camera refused the command (status 1)"},
      {-101005, "RESULT_CAMERA_STATUS_BASE", "the camera refused the command (status 5)"},
      {-101012, "RESULT_CAMERA_STATUS_BASE", "the camera refused the command (status 12)"},
      {-101999, "RESULT_CAMERA_STATUS_BASE", "the camera refused the command (status 999)"},
      {-102000, "RESULT_UNKNOWN", "an unknown result"},
      {-99999, "RESULT_RETRY", "a block did not arrive and is asked for again"},
      {7, "RESULT_UNKNOWN", "an unknown result"},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(ResultName(row.result), row.name) << row.result;
    EXPECT_STREQ(ResultMessage(row.result), row.message) << row.result;
  }
  // The text is static: an earlier answer stays as it was.
  const char* five = ResultMessage(-101005);
  ResultMessage(-101006);
  EXPECT_STREQ(five, "the camera refused the command (status 5)");
}

}  // namespace
}  // namespace kavlo
