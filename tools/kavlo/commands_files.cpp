// ls, info, rm, mkdir, group, tag, tag-set: the camera's file system, file information and tags.
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "camera_changes.h"
#include "commands.h"
#include "human_text.h"
#include "interruption.h"
#include "json_records.h"
#include "kavlo/results.h"
#include "listing.h"
#include "parse_values.h"
#include "terminal_progress.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

constexpr LONG kAllTags = -1;
constexpr size_t kTagItemBytes = 40;

struct ListOptions {
  std::string path;
  CLI::Option* pathOption = nullptr;
  bool fresh = false;
  bool system = false;
  bool longForm = false;
};

// What ls lists, worked out from its arguments before the camera is asked.
struct ListRequest {
  enum Source { kWhole, kFolder, kNew, kSystem } source = kWhole;
  bool longForm = false;
  std::string shown;       // PATH as given, for messages
  HostFileRef folder{};    // kFolder: the folder to list
  std::string folderText;  // its path ("1:DCIM/"): names in it are shown without it
  std::string pattern;     // the pattern, with its drive; empty for none
  // PATH without a closing '/' names a folder or a file: when it cannot be listed as a folder,
  // it is looked for in its parent folder.
  bool orFile = false;
  HostFileRef parent{};
  std::string fileText;  // PATH with its drive
};

struct PathOptions {
  std::string path;
  std::vector<std::string> members;
};

struct EraseOptions {
  std::string path;
  bool recursive = false;
  bool dryRun = false;
};

struct TagOptions {
  std::string path;
  std::string code;
  std::string value;
  std::string type = "int";
};

// Parses PATH for command `command`, which needs it to name what `use` says; false after
// reporting bad usage in `status`.
bool CameraPath(const std::string& command, const std::string& text, CameraPathUse use,
                HostFileRef& ref, int& status) {
  std::string error;
  if (ParseCameraPath(text, ref, error) && CheckCameraPath(ref, use, text, error)) return true;
  status = UsageError(command + ": " + error);
  return false;
}

// The big-endian 32-bit number at `bytes`.
uint32_t Be32At(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
         uint32_t(bytes[3]);
}

// The items of a tag list block as GetFileTag hands it out for all tags: a big-endian count
// and that many 40-byte items (name, type, 32 value bytes; 32-bit values big-endian).
json TagItemsJson(const uint8_t* block) {
  json items = json::array();
  const uint32_t count = Be32At(block);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* item = block + 4 + size_t(i) * kTagItemBytes;
    FeatureValueRecord record{};
    record.featureCode = Be32At(item);
    record.valueType = Be32At(item + 4);
    if (record.valueType == TAG_BLOCK16 || record.valueType == TAG_TEXT)
      std::memcpy(&record.value, item + 8, ValueSize(record.valueType));
    else
      record.value.integer = int32_t(Be32At(item + 8));
    items.push_back(FeatureValueJson(record));
  }
  return items;
}

// Results after which there is no point in asking the camera anything more.
bool LinkGone(LONG r) {
  return r == RESULT_COMM_FAILED || r == RESULT_NO_CAMERA || r == RESULT_CANCELLED ||
         r == RESULT_OUT_OF_MEMORY;
}

// Works out what `ls PATH` lists. False with `error` for a path that cannot be one.
bool PlanFolderListing(const std::string& text, ListRequest& request, std::string& error) {
  std::string path = text;
  if (NamesNoDrive(path)) {
    NoteDrivelessPath(path);
    path = WithDefaultDrive(path);
  }
  request.shown = text;
  const size_t colon = path.find(':');
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos || slash < colon ? colon + 1 : slash + 1;
  std::string folderPart = path.substr(0, nameStart);
  const std::string name = path.substr(nameStart);
  HostFileRef whole;
  if (!ParseCameraPath(path, whole, error)) return false;  // the drive and the length
  if (HasPattern(folderPart)) {
    // A pattern in a folder name: every path of the camera is matched against it.
    request.source = ListRequest::kWhole;
    request.pattern = path;
    return true;
  }
  if (folderPart.size() == colon + 2 && folderPart.back() == '/') folderPart.pop_back();  // "1:/"
  request.source = ListRequest::kFolder;
  if (!name.empty() && !HasPattern(name)) {
    // "1:DCIM": the folder DCIM/ if there is one, else the file DCIM of the folder "1:".
    request.fileText = path;
    if (!ParseCameraPath(folderPart, request.parent, error)) return false;
    std::string tooLong;
    request.orFile = true;
    request.folderText = path + "/";
    if (ParseCameraPath(request.folderText, request.folder, tooLong)) return true;
    request.folderText.clear();  // too long for a folder: it can only be a file
    return true;
  }
  if (HasPattern(name)) request.pattern = path;
  request.folderText = folderPart;
  return ParseCameraPath(folderPart, request.folder, error);
}

// The list of `request`'s source: 0 with `items` (and the control's own list in `raw`), or the
// member's result.
LONG FetchList(Session& s, ListRequest::Source source, HostFileRef* folder,
               std::vector<ListedItem>& items, json& raw) {
  LONG count = 0;
  HostFileRef* entries = nullptr;
  LONG r = 0;
  switch (source) {
    case ListRequest::kNew:
      r = s.Ctrl().GetNewFileList(&count, &entries);
      break;
    case ListRequest::kSystem:
      r = s.Ctrl().GetSystemFileList(&count, &entries);
      break;
    case ListRequest::kWhole:
      r = s.Ctrl().GetFileList(nullptr, &count, &entries);
      break;
    case ListRequest::kFolder:
      r = s.Ctrl().GetFileList(folder, &count, &entries);
      break;
  }
  TaskPtr<HostFileRef> owned(entries);
  if (r != 0) return r;
  items = ListedItems(entries, count);
  raw = FileRefListJson(entries, count);
  return 0;
}

// Lists what `request` names: the table for a person, or the JSON answer.
int RunListing(Session& s, ListRequest& request) {
  const std::string what = request.shown.empty() ? "listing the files" : "listing " + request.shown;
  std::vector<ListedItem> items;
  json raw;
  bool oneFile = false;
  LONG r = RESULT_INVALID_ARG;  // a path too long for a folder is no folder
  if (!request.orFile || !request.folderText.empty())
    r = FetchList(s, request.source, &request.folder, items, raw);
  if (r != 0 && request.orFile && !LinkGone(r)) {
    // Not a folder: perhaps a file of its parent folder.
    std::vector<ListedItem> parent;
    const LONG got = FetchList(s, ListRequest::kFolder, &request.parent, parent, raw);
    if (got != 0) return s.Failed(LinkGone(got) ? got : r, what, Topic::kFile);
    for (ListedItem& item : parent)
      if (!item.folder && item.path == request.fileText) items.push_back(std::move(item));
    if (items.empty()) return s.Failed(r, what, Topic::kFile);
    oneFile = true;
  } else if (r != 0) {
    return s.Failed(r, what, Topic::kFile);
  }
  if (!request.pattern.empty()) {
    std::erase_if(items, [&request](const ListedItem& item) {
      return !MatchesPattern(request.pattern, item.path);
    });
  }

  // The long form asks for each file's information; a file the camera keeps none for (it has
  // no picture tags) shows "?" and the listing goes on.
  std::vector<std::optional<FileInfo>> infos(items.size());
  size_t unknown = 0;
  if (request.longForm) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].folder) continue;
      FileInfo info{};
      const LONG got = s.Ctrl().GetFileInfo(&items[i].ref, &info);
      if (LinkGone(got))
        return s.Failed(got, "reading the information of " + items[i].path, Topic::kFile);
      if (got == 0)
        infos[i] = info;
      else
        ++unknown;
    }
  }

  std::vector<ListRow> rows;
  json shown = json::array();
  const bool relative = request.source == ListRequest::kFolder && request.pattern.empty() &&
                        !oneFile && !request.folderText.empty();
  for (size_t i = 0; i < items.size(); ++i) {
    const ListedItem& item = items[i];
    ListRow row;
    row.name = item.path;
    if (relative && row.name.starts_with(request.folderText))
      row.name.erase(0, request.folderText.size());
    row.name = ForTerminal(row.name);
    row.kind = KindOf(item.path);
    json entry = ToJson(item.ref);
    if (request.longForm && item.folder) {
      row.size = row.date = "-";
    } else if (request.longForm && !infos[i]) {
      row.size = row.date = "?";
      entry["info"] = nullptr;
    } else if (request.longForm) {
      const FileInfo& info = *infos[i];
      row.size = info.fileLength >= 0 ? ShortSize(info.fileLength) : "?";
      row.date = DateTimeText(info.dateTime1);
      if (row.date.empty()) row.date = "-";
      if (info.imageWidth != 0 || info.imageHeight != 0) {
        row.pixels = std::to_string(info.imageWidth) + " x " + std::to_string(info.imageHeight);
        if (row.kind == "file") row.kind = "picture";
      }
      entry["info"] = ToJson(info);
    }
    entry["category"] = row.kind;
    shown.push_back(std::move(entry));
    rows.push_back(std::move(row));
  }

  if (rows.empty()) {
    if (!request.pattern.empty())
      s.Say("nothing on the camera matches " + request.shown);
    else if (request.source == ListRequest::kFolder)
      s.Say(request.shown + " is empty");
    else
      s.Say(request.source == ListRequest::kNew      ? "the camera has no new files"
            : request.source == ListRequest::kSystem ? "the camera has no system files"
                                                     : "the camera holds no files");
  }
  if (unknown > 0)
    s.Say("?: the camera gave no file information for " +
          (unknown == 1 ? std::string("that file") : std::to_string(unknown) + " of the files"));
  const std::string text = ListTable(rows, request.longForm);
  // Without a pattern or the long form, the JSON answer is the control's list as it stands.
  if (request.pattern.empty() && !request.longForm && !oneFile) return s.Done(raw, text);
  return s.Done({{"count", shown.size()}, {"entries", shown}}, text);
}

// "2 files and 1 folder", "1 file", "nothing".
std::string Contents(size_t files, size_t folders) {
  const auto counted = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (files == 0 && folders == 0) return "nothing";
  if (folders == 0) return counted(files, "file", "files");
  if (files == 0) return counted(folders, "folder", "folders");
  return counted(files, "file", "files") + " and " + counted(folders, "folder", "folders");
}

// The paths of `items` from `from` on, at most a few of them and how many more, for a message.
std::string SomePaths(const std::vector<CameraItem>& items, size_t from) {
  constexpr size_t kShown = 5;
  std::string text;
  for (size_t i = from; i < items.size() && i < from + kShown; ++i)
    text += (i == from ? "" : ", ") + items[i].path;
  if (items.size() - from > kShown)
    text += " and " + std::to_string(items.size() - from - kShown) + " more";
  return text;
}

json PathList(const std::vector<CameraItem>& items, size_t from, size_t to) {
  json list = json::array();
  for (size_t i = from; i < to && i < items.size(); ++i) list.push_back(items[i].path);
  return list;
}

// rm: a file, or a folder that holds nothing; with `recursive` a folder with all it holds,
// erased deepest first once every item is known to be erasable. With `dryRun` only the listings
// are sent and the erase that would follow is shown.
int RunErase(Session& s, const HostFileRef& ref, bool recursive, bool dryRun) {
  CameraItem target;
  target.ref = ref;
  target.path = FieldText(ref.path, sizeof ref.path);
  target.folder = target.path.ends_with('/');
  ErasePlan plan;
  if (!target.folder) {
    plan.items = {target};
    plan.files = 1;
    if (dryRun) {
      bool exists = false;
      if (LONG r = CameraFileExists(s.Ctrl(), ref, exists); r != 0)
        return s.Failed(r, "looking for " + target.path, Topic::kFile);
      if (!exists)
        return s.Failure("NOT_ON_CAMERA", target.path + " is not on the camera: nothing to erase",
                         {{"path", target.path}, {"dryRun", true}});
    }
  } else if (!recursive) {
    // A folder is erased alone only when it holds nothing: the control's erase of a folder
    // would take everything in it along.
    std::vector<CameraItem> items;
    if (LONG r = ListFolderItems(s.Ctrl(), ref, items); r != 0)
      return s.Failed(r, "erasing " + target.path, Topic::kFile);
    size_t files = 0;
    for (const CameraItem& item : items) files += item.folder ? 0 : 1;
    if (!items.empty())
      return s.Failure("FOLDER_NOT_EMPTY",
                       target.path + " is not empty: it holds " +
                           Contents(files, items.size() - files) +
                           " (give --recursive to erase them with it)",
                       {{"path", target.path},
                        {"files", files},
                        {"folders", items.size() - files},
                        {"dryRun", dryRun}});
    plan.items = {target};
    plan.folders = 1;
  } else {
    std::string error;
    if (LONG r = PlanFolderErase(s.Ctrl(), target, plan, error); r != 0) {
      if (!error.empty())
        return s.Failure("CANNOT_ERASE", error + ": nothing was erased",
                         {{"path", target.path}, {"dryRun", dryRun}});
      return s.Failed(r, "listing " + target.path, Topic::kFile);
    }
  }
  const size_t inside = plan.items.size() - 1;
  const std::string with =
      inside == 0 ? "" : " with " + Contents(plan.files, plan.folders - 1) + " in it";
  json record = {{"path", target.path},
                 {"erased", json::array()},
                 {"dryRun", dryRun},
                 {"files", plan.files},
                 {"folders", plan.folders}};

  if (dryRun) {
    std::string text;
    for (size_t i = 0; i < inside; ++i) text += "would erase " + plan.items[i].path + "\n";
    record["wouldErase"] = PathList(plan.items, 0, plan.items.size());
    return s.Done(record, text + "would erase " + target.path + with + " (nothing was erased)");
  }

  // Once begun, a stop lets the erase in progress finish and then says what is left.
  DeferStops defer;
  size_t done = 0;
  const LONG r = EraseInOrder(s.Ctrl(), plan, done, [&s, inside](const CameraItem& item) {
    if (inside > 0) s.Say("erased " + item.path);
  });
  record["erased"] = PathList(plan.items, 0, done);
  if (r != 0) {
    const bool stopped = r == RESULT_CANCELLED && StopRequested();
    const std::string& failed = plan.items[done].path;
    record["left"] = PathList(plan.items, done, plan.items.size());
    s.Failed(r, stopped ? "erasing " + target.path : "erasing " + failed, Topic::kFile,
             stopped ? std::string("stopped before ") + failed + " was erased" : std::string(),
             record);
    if (inside > 0)
      PrintLine(stderr,
                "kavlo: " + std::to_string(done) + " of " + std::to_string(plan.items.size()) +
                    " erased; left on the camera: " + ForTerminal(SomePaths(plan.items, done)));
    return kExitFailed;
  }
  return s.Done(record, "erased " + target.path + with);
}

}  // namespace

void RegisterFileCommands(CommandSet& set) {
  auto list = Options<ListOptions>();
  CLI::App* ls = AddPlannedCommand(
      set, "ls", "list the pictures, sounds and folders (GetFileList)", [list](Session&) {
        if (list->fresh + list->system + !list->path.empty() > 1)
          return Refused(UsageError("ls: give one of PATH, --new and --system"));
        // An empty PATH is no PATH: it does not mean the whole camera.
        if (list->pathOption->count() > 0 && list->path.empty())
          return Refused(
              UsageError("ls: PATH is empty: give a folder, as in 1:DCIM, or leave it "
                         "out for the whole camera"));
        ListRequest request;
        request.longForm = list->longForm;
        if (list->fresh) request.source = ListRequest::kNew;
        if (list->system) request.source = ListRequest::kSystem;
        if (!list->path.empty()) {
          std::string error;
          if (!PlanFolderListing(list->path, request, error))
            return Refused(UsageError("ls: " + error));
        }
        return CommandPlan{[request](Session& s) mutable { return RunListing(s, request); }};
      });
  list->pathOption =
      ls->add_option("PATH", list->path,
                     "a folder (1:DCIM), a file, or a pattern (1:DCIM/*.JPG); default: the whole "
                     "camera");
  ls->add_flag("-l,--long", list->longForm,
               "also size, date and picture size: asks the camera for each file's "
               "information (GetFileInfo)");
  ls->add_flag("--new", list->fresh, "list the new files (GetNewFileList)");
  ls->add_flag("--system", list->system, "list the camera's own system files (GetSystemFileList)");

  auto info = Options<PathOptions>();
  AddPlannedCommand(set, "info", "show a file's kind, size, date and picture size (GetFileInfo)",
                    [info](Session&) {
                      HostFileRef ref;
                      int status = 0;
                      if (!CameraPath("info", info->path, CameraPathUse::kFile, ref, status))
                        return Refused(status);
                      return CommandPlan{[ref, path = info->path](Session& s) mutable {
                        FileInfo record{};
                        if (LONG r = s.Ctrl().GetFileInfo(&ref, &record); r != 0)
                          return s.Failed(r, "reading the information of " + path, Topic::kFile);
                        return s.Done(ToJson(record),
                                      LabelledLines(FileInfoLines(WithDefaultDrive(path), record)));
                      }};
                    })
      ->add_option("PATH", info->path, "the file, as in 1:DCIM/PIC00001.JPG")
      ->required();

  auto erase = Options<EraseOptions>();
  CLI::App* rm = AddPlannedCommand(
      set, "rm", "erase a file or an empty folder, or with --recursive a folder and all in it",
      [erase](Session&) {
        HostFileRef ref;
        int status = 0;
        if (!CameraPath("rm", erase->path, CameraPathUse::kFileOrFolder, ref, status))
          return Refused(status);
        return CommandPlan{[ref, options = *erase](Session& s) {
          return RunErase(s, ref, options.recursive, options.dryRun);
        }};
      });
  rm->add_option("PATH", erase->path, "a file (1:DCIM/PIC00001.JPG) or a folder (1:DCIM/TRIP/)")
      ->required();
  rm->add_flag("-r,--recursive", erase->recursive,
               "also erase what the folder holds, its files and folders, deepest first");
  rm->add_flag("--dry-run", erase->dryRun,
               "show what would be erased and erase nothing (only listings are sent)");

  auto folder = Options<PathOptions>();
  AddPlannedCommand(set, "mkdir", "make a folder on the camera (CreateDirectory)",
                    [folder](Session&) {
                      HostFileRef ref;
                      int status = 0;
                      if (!CameraPath("mkdir", folder->path, CameraPathUse::kFolder, ref, status))
                        return Refused(status);
                      return CommandPlan{[ref, path = folder->path](Session& s) mutable {
                        if (LONG r = s.Ctrl().CreateDirectory(&ref); r != 0)
                          return s.Failed(r, "creating " + path, Topic::kFile);
                        return s.Done({});
                      }};
                    })
      ->add_option("PATH", folder->path, "the new folder, with its closing /, as in 1:DCIM/TRIP/")
      ->required();

  auto group = Options<PathOptions>();
  CLI::App* groupCommand = AddPlannedCommand(
      set, "group", "make a group of files under a new name (CreateGroup)", [group](Session&) {
        HostFileRef ref;
        std::string error;
        int status = 0;
        // Only the group's 8.3 name reaches the camera.
        if (!ParseCameraName(group->path, ref, error) ||
            !CheckCameraPath(ref, CameraPathUse::kFile, group->path, error))
          return Refused(UsageError("group NAME: " + error));
        std::vector<HostFileRef> members(group->members.size());
        for (size_t i = 0; i < members.size(); ++i)
          if (!CameraPath("group", group->members[i], CameraPathUse::kAny, members[i], status))
            return Refused(status);
        return CommandPlan{[ref, members, path = group->path](Session& s) mutable {
          if (LONG r = s.Ctrl().CreateGroup(&ref, LONG(members.size()), members.data()); r != 0)
            return s.Failed(r, "creating group " + path, Topic::kFile);
          return s.Done({});
        }};
      });
  groupCommand->add_option("NAME", group->path, "the group's name, 8.3, as in HOLIDAY")->required();
  groupCommand->add_option("PATH", group->members, "the files it holds, as in 1:DCIM/PIC00001.JPG")
      ->required();

  auto tag = Options<TagOptions>();
  CLI::App* tagCommand = AddPlannedCommand(
      set, "tag", "show the tags the camera keeps with a file (GetFileTag)", [tag](Session&) {
        HostFileRef ref;
        int status = 0;
        if (!CameraPath("tag", tag->path, CameraPathUse::kFile, ref, status))
          return Refused(status);
        uint32_t code = 0;
        std::string error;
        if (!tag->code.empty() && !ParseCode(tag->code, code, error))
          return Refused(UsageError("tag CODE: " + error));
        // The control reads -1 as all tags and refuses 0: neither can name one tag.
        if (!tag->code.empty() && LONG(code) == kAllTags)
          return Refused(UsageError("tag CODE: " + tag->code +
                                    " is the marker for all tags, not a tag (give no CODE to "
                                    "list all tags)"));
        if (!tag->code.empty() && code == 0)
          return Refused(UsageError("tag CODE: " + tag->code +
                                    " names no tag (give no CODE to list all tags)"));
        const LONG type = tag->code.empty() ? kAllTags : LONG(code);
        return CommandPlan{[ref, type, path = tag->path](Session& s) mutable {
          void* data = nullptr;
          if (LONG r = s.Ctrl().GetFileTag(&ref, type, &data); r != 0)
            return s.Failed(r, "reading the tags of " + path, Topic::kFile);
          TaskPtr<void> owned(data);
          if (type == kAllTags) {
            const json items = TagItemsJson(static_cast<uint8_t*>(data));
            std::string text;
            for (const json& item : items) text += ValueLine(item);
            return s.Done({{"items", items}}, text);
          }
          const json value = FeatureValueJson(*static_cast<FeatureValueRecord*>(data));
          return s.Done(value, ValueLine(value));
        }};
      });
  tagCommand->add_option("PATH", tag->path, "the file, as in 1:DCIM/PIC00001.JPG")->required();
  tagCommand->add_option("CODE", tag->code, "the tag's four-character code (default: all tags)");

  auto tagSet = Options<TagOptions>();
  CLI::App* tagSetCommand =
      AddPlannedCommand(set, "tag-set", "change a tag of a file (SetFileTag)", [tagSet](Session&) {
        HostFileRef ref;
        int status = 0;
        if (!CameraPath("tag-set", tagSet->path, CameraPathUse::kFile, ref, status))
          return Refused(status);
        uint32_t code = 0;
        std::string error;
        if (!ParseCode(tagSet->code, code, error))
          return Refused(UsageError("tag-set CODE: " + error));
        FeatureValueRecord record{};
        if (!ParseTypedValue(code, tagSet->value, tagSet->type, record, error))
          return Refused(UsageError("tag-set: " + error));
        return CommandPlan{[ref, code, record, path = tagSet->path](Session& s) mutable {
          if (LONG r = s.Ctrl().SetFileTag(&ref, LONG(code), &record); r != 0)
            return s.Failed(r, "setting a tag of " + path, Topic::kFile);
          const json value = FeatureValueJson(record);
          return s.Done(value, ValueLine(value));
        }};
      });
  tagSetCommand->add_option("PATH", tagSet->path, "the file, as in 1:DCIM/PIC00001.JPG")
      ->required();
  tagSetCommand->add_option("CODE", tagSet->code, "the tag's four-character code")->required();
  tagSetCommand->add_option("VALUE", tagSet->value, "the new value")->required();
  tagSetCommand->add_option("--type", tagSet->type, "int (default), text or block (hex)");
}

}  // namespace kavlo::cli
