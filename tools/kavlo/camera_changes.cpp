/*
 * Wraps the control's folder listing and builds on it: a name lookup, and a folder erase split
 * into planning and sending. Planner walks the tree depth first and checks each listed item before
 * it enters the ErasePlan, and EraseInOrder then sends the finished plan item by item. Names are
 * compared on the raw bytes of ref.path, while item.path serves the messages.
 */
#include "camera_changes.h"

#include <cstring>
#include <string_view>

#include "camera_paths.h"
#include "commands.h"
#include "interruption.h"
#include "json_records.h"
#include "kavlo/results.h"

namespace kavlo::cli {

namespace {

// The path may fill its field with no terminator, so the length is bounded by the field. The view
// points into `ref`, which must outlive it.
std::string_view RawPath(const HostFileRef& ref) {
  return {ref.path, strnlen(ref.path, sizeof ref.path)};
}

// The last part of a path: the name after the last '/' (a folder's closing '/' left out) or
// after the drive's ':'.
std::string_view LastPart(std::string_view path) {
  // "1:DCIM/TRIP/" gives "TRIP" and "1:A.JPG" gives "A.JPG".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t cut = path.find_last_of("/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool SameNameAnyCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Plans the erase of `folder` below whatever `plan` holds already.
class Planner {
 public:
  Planner(CKavloCtrl& ctrl, ErasePlan& plan, std::string& error)
      : ctrl_(ctrl), plan_(plan), error_(error) {}

  // The recursion ends because Check wants each subfolder's path longer than its parent's, and
  // CheckCameraPath caps the folder part at 31 characters.
  LONG Visit(const CameraItem& folder) {
    std::vector<CameraItem> items;
    if (LONG r = ListFolderItems(ctrl_, folder.ref, items); r != 0) return r;
    // Points into `items`, which must not change again before the loop below has finished.
    std::vector<const CameraItem*> folders;
    for (const CameraItem& item : items) {
      if (LONG r = Check(folder, item); r != 0) return r;
      if (item.folder) {
        folders.push_back(&item);
        continue;
      }
      plan_.items.push_back(item);
      ++plan_.files;
    }
    // Runs after the whole listing has been checked, so a bad name here is refused before any
    // deeper folder is listed.
    for (const CameraItem* sub : folders)
      if (LONG r = Visit(*sub); r != 0) return r;
    plan_.items.push_back(folder);
    ++plan_.folders;
    return 0;
  }

 private:
  // An item can be erased only by a name that leads the camera back to it, inside `folder`.
  LONG Check(const CameraItem& folder, const CameraItem& item) {
    if (plan_.items.size() >= kMaxEraseItems) {
      error_ =
          folder.path + " holds more than " + std::to_string(kMaxEraseItems) + " files and folders";
      return RESULT_INVALID_ARG;
    }
    const std::string_view parent = RawPath(folder.ref);
    std::string_view name = RawPath(item.ref);
    // `parent` must end in '/': below "1:DCIM/", "1:DCIM/TRIP/" leaves "TRIP/"; below "1:DCIM" it
    // would leave "/TRIP/", which the '/' test refuses.
    const bool inside = name.size() > parent.size() && name.substr(0, parent.size()) == parent;
    if (inside) name.remove_prefix(parent.size());
    if (item.folder && !name.empty()) name.remove_suffix(1);
    // Stands when `named` is false; otherwise CheckCameraPath replaces it on refusal.
    std::string why = "the camera lists it under a name that does not lead back to it";
    const bool named = inside && !name.empty() && name != "." && name != ".." &&
                       name.find('/') == std::string_view::npos;
    const CameraPathUse use = item.folder ? CameraPathUse::kFolder : CameraPathUse::kFile;
    if (named && CheckCameraPath(item.ref, use, item.path, why)) return 0;
    error_ = item.path + " in " + folder.path + " cannot be erased by name: " + why;
    return RESULT_INVALID_ARG;
  }

  CKavloCtrl& ctrl_;
  ErasePlan& plan_;
  std::string& error_;
};

}  // namespace

LONG ListFolderItems(CKavloCtrl& ctrl, const HostFileRef& folder, std::vector<CameraItem>& items) {
  items.clear();
  LONG count = 0;
  HostFileRef* list = nullptr;
  const LONG r = ctrl.GetFileList(&folder, &count, &list);
  // Takes the list before the result is tested, so both returns release it.
  TaskPtr<HostFileRef> owned(list);
  if (r != 0) return r;
  for (LONG i = 0; list && i < count; ++i) {
    CameraItem item;
    item.ref = list[i];
    item.path = FieldText(list[i].path, sizeof list[i].path);
    item.folder = RawPath(list[i]).ends_with('/');
    items.push_back(std::move(item));
  }
  return 0;
}

// A folder of the same name counts too, since LastPart drops the closing '/'.
LONG CameraFileExists(CKavloCtrl& ctrl, const HostFileRef& file, bool& exists) {
  exists = false;
  std::vector<CameraItem> items;
  // The listing of a file's reference is the listing of its folder.
  if (LONG r = ListFolderItems(ctrl, file, items); r != 0) return r;
  const std::string_view name = LastPart(RawPath(file));
  for (const CameraItem& item : items)
    if (SameNameAnyCase(LastPart(RawPath(item.ref)), name)) exists = true;
  return 0;
}

LONG PlanFolderErase(CKavloCtrl& ctrl, const CameraItem& folder, ErasePlan& plan,
                     std::string& error) {
  plan = ErasePlan{};
  Planner planner(ctrl, plan, error);
  const LONG r = planner.Visit(folder);
  // Drops a partial plan, so a refusal leaves nothing for EraseInOrder to send.
  if (r != 0) plan = ErasePlan{};
  return r;
}

LONG EraseInOrder(CKavloCtrl& ctrl, const ErasePlan& plan, size_t& done,
                  const std::function<void(const CameraItem&)>& erased) {
  done = 0;
  for (const CameraItem& item : plan.items) {
    if (StopRequested()) return RESULT_CANCELLED;
    if (LONG r = ctrl.EraseFile(&item.ref); r != 0) return r;
    // Counted only after success, so on an early return plan.items[done] is the first item not
    // erased.
    ++done;
    if (erased) erased(item);
  }
  return 0;
}

}  // namespace kavlo::cli
