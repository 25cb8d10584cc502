// GetFileInfo: one camera file described in the caller's FileInfo record, from seven of its
// tags and its entry in the camera's file list.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "commands/file_answers.h"
#include "commands/file_ref.h"
#include "commands/message_format.h"
#include "component/control_core.h"

namespace kavlo {

namespace {

using layout::FileEntry;
using layout::FileListRequest;
using layout::ListAnswer;

constexpr uint32_t kListOneFile = 0;
// The fileLength of the one entry of the answer.
constexpr size_t kFileLengthOffset = ListAnswer::kEntries + FileEntry::kFileLength;
constexpr uint32_t kPlanesOfColourImage = 1;

// Puts the record in a known state before any tag is read. A fileLength of -1 means no length was
// received, and it stays so when the file list answer has no payload.
void FillStartingValues(const HostFileRef& file, FileInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->recordVersion = kRecordVersion;
  info->fileLength = -1;
  info->bitsPerPixel = 24;
  info->fixedOne = 1;
  const std::string_view path = FieldText(file.path, sizeof file.path);
  // Copies at most one byte less than the field holds; the zero fill above then supplies the
  // closing NUL, so a longer path is cut.
  std::memcpy(info->pathCopy, path.data(), std::min(path.size(), sizeof info->pathCopy - 1));
}

// Converts with a time of 0 and copies only the date fields into both date-times, so it leaves
// alone what SetTime stores, and the two can run in either order.
void SetDate(FileInfo* info, uint32_t dateValue) {
  const HostDateTime date = DateTimeFromTagValues(dateValue, 0);
  for (HostDateTime* dt : {&info->dateTime1, &info->dateTime2}) {
    dt->year = date.year;
    dt->month = date.month;
    dt->day = date.day;
  }
}

void SetTime(FileInfo* info, uint32_t timeValue) {
  const HostDateTime time = DateTimeFromTagValues(0, timeValue);
  for (HostDateTime* dt : {&info->dateTime1, &info->dateTime2}) {
    dt->hour = time.hour;
    dt->minute = time.minute;
    dt->second = time.second;
  }
}

}  // namespace

// The record is filled step by step, so a failure midway returns an error with the fields read so
// far already stored. Every tag except sdss must be readable.
LONG ControlCore::GetFileInfo(const HostFileRef* file, FileInfo* pFileInfo) {
  if (!file || !pFileInfo) return RESULT_INVALID_ARG;
  if (LONG result = camera_.Connect(); result < 0) return result;
  FillStartingValues(*file, pFileInfo);

  // Reads one tag's 32-bit value through GetFileTag and frees the record it hands out.
  auto readTag = [this, file](const char(&name)[5], uint32_t* value) -> LONG {
    void* block = nullptr;
    if (LONG result = GetFileTag(file, static_cast<LONG>(FourCC(name)), &block); result != 0)
      return result;
    *value = static_cast<uint32_t>(static_cast<FeatureValueRecord*>(block)->value.integer);
    CoTaskMemFree(block);
    return 0;
  };

  uint32_t value = 0;
  if (LONG result = readTag("imcn", &value); result != 0) return result;
  pFileInfo->imcnCode = value;
  // Splits the code into characters, top byte first: 0x41424344 gives 'A', 'B', 'C', 'D' through
  // shifts of 24, 16, 8 and 0.
  for (int i = 0; i < 4; ++i) pFileInfo->imcnText[i] = static_cast<char>(value >> (24 - 8 * i));
  if (LONG result = readTag("imwd", &value); result != 0) return result;
  pFileInfo->imageWidth = value;
  if (LONG result = readTag("imht", &value); result != 0) return result;
  pFileInfo->imageHeight = value;
  if (LONG result = readTag("impn", &value); result != 0) return result;
  pFileInfo->bitsPerPixel = value == kPlanesOfColourImage ? 24 : 8;
  if (LONG result = readTag("date", &value); result != 0) return result;
  SetDate(pFileInfo, value);
  if (LONG result = readTag("time", &value); result != 0) return result;
  SetTime(pFileInfo, value);
  // The one optional tag: if it can't be read, sdssFlag keeps the 0 from the starting values and
  // the call goes on.
  if (readTag("sdss", &value) == 0) pFileInfo->sdssFlag = value != 0 ? 1 : 0;

  // A failed sdss read may have taken the link down; bring it up again before going on.
  if (LONG result = camera_.Connect(); result < 0) return result;
  CameraFileRef ref;
  if (ToCameraFileRef(*file, &ref) != 0 || IsFolderRef(ref)) return RESULT_INVALID_ARG;
  uint8_t request[FileListRequest::kSize] = {};
  BuildCommandHeader(request, sizeof request, kCmdGetFileList);
  PutBe32(request + FileListRequest::kScope, kListOneFile);
  std::memcpy(request + FileListRequest::kFileRef, &ref, sizeof ref);
  if (LONG status = camera_.Call(request); status != 0) return status;
  const FieldReader answer(camera_.Answer());
  // Three outcomes: no payload leaves fileLength at -1 and still succeeds, a payload that ends
  // before the length word gives RESULT_BAD_RESPONSE, and otherwise the first entry's length is
  // stored. The entry count isn't consulted.
  if (answer.Size() > kPayloadOffset && !answer.Be32(kFileLengthOffset, &pFileInfo->fileLength))
    return RESULT_BAD_RESPONSE;
  return 0;
}

}  // namespace kavlo
