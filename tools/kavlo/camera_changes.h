// Changes to the camera's files that destroy nothing that was not asked for: whether a file is
// there before an upload would replace it, and the erase of a folder together with what it
// holds, planned from the camera's listings before anything is erased and carried out deepest
// first.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kavlo/kavlo_ctrl.h"

namespace kavlo::cli {

// One file or folder of the camera, as a folder's listing names it.
struct CameraItem {
  HostFileRef ref{};  // as the control gave it, sent back unchanged
  std::string path;   // its path as text ("1:DCIM/TRIP/"), for messages and JSON
  bool folder = false;
};

// What a folder's listing (GetFileList of the folder, one exchange) holds. Returns 0 with
// `items`, or the member's result.
LONG ListFolderItems(CKavloCtrl& ctrl, const HostFileRef& folder, std::vector<CameraItem>& items);

// Whether the camera holds an entry of the name `file` gives, in its folder: one listing of the
// folder; names match in either case (the camera may not tell them apart). Returns 0 with
// `exists`, or the listing's result (the folder is missing, the line failed).
LONG CameraFileExists(CKavloCtrl& ctrl, const HostFileRef& file, bool& exists);

// The erase of a folder and everything in it, in the order it is to be done: in each folder its
// files, then each of its folders with what that holds, then the folder itself; the folder
// asked for comes last.
struct ErasePlan {
  std::vector<CameraItem> items;
  size_t files = 0;
  size_t folders = 0;  // the folder itself included
};

// Lists `folder` and every folder below it (one listing each) and plans their erase. Returns 0
// with `plan`; the result of a listing that failed; or RESULT_INVALID_ARG with `error` when an
// item cannot be named back to the camera (a name that is not 8.3, a folder path that grows past
// 31 characters, a name the camera made up such as "" or ".."), or there are more than
// kMaxEraseItems: then nothing is to be erased at all.
LONG PlanFolderErase(CKavloCtrl& ctrl, const CameraItem& folder, ErasePlan& plan,
                     std::string& error);
constexpr size_t kMaxEraseItems = 100000;

// Erases the plan's items in order (EraseFile each), calling `erased` after each one. Stops at
// the first failure, or before the next item once a stop was requested (RESULT_CANCELLED).
// Returns 0 or that result; `done` is the number of items erased.
LONG EraseInOrder(CKavloCtrl& ctrl, const ErasePlan& plan, size_t& done,
                  const std::function<void(const CameraItem&)>& erased);

}  // namespace kavlo::cli
