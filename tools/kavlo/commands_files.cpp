// ls, info, rm, mkdir, group, tag, tag-set: the camera's file system, file information and tags.
#include <cstring>
#include <memory>
#include <vector>

#include "commands.h"
#include "json_records.h"
#include "parse_values.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

constexpr LONG kAllTags = -1;
constexpr size_t kTagItemBytes = 40;

struct ListOptions {
  std::string path;
  bool fresh = false;
  bool system = false;
};

struct PathOptions {
  std::string path;
  std::vector<std::string> members;
};

struct TagOptions {
  std::string path;
  std::string code;
  std::string value;
  std::string type = "int";
};

// Parses PATH for command `command`; false after reporting bad usage in `status`.
bool CameraPath(const std::string& command, const std::string& text, HostFileRef& ref,
                int& status) {
  std::string error;
  if (ParseCameraPath(text, ref, error)) return true;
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

}  // namespace

void RegisterFileCommands(CommandSet& set) {
  auto list = Options<ListOptions>();
  CLI::App* ls = AddPlannedCommand(
      set, "ls", "list a folder, the whole camera (no PATH), the new files or the system files",
      [list](Session&) {
        if (list->fresh + list->system + !list->path.empty() > 1)
          return Refused(UsageError("ls: give one of PATH, --new and --system"));
        HostFileRef folder{};
        int status = 0;
        const bool inFolder = !list->path.empty();
        if (inFolder && !CameraPath("ls", list->path, folder, status)) return Refused(status);
        const bool fresh = list->fresh, system = list->system;
        return CommandPlan{[fresh, system, inFolder, folder](Session& s) mutable {
          LONG count = 0;
          HostFileRef* entries = nullptr;
          LONG result = 0;
          if (fresh)
            result = s.Ctrl().GetNewFileList(&count, &entries);
          else if (system)
            result = s.Ctrl().GetSystemFileList(&count, &entries);
          else
            result = s.Ctrl().GetFileList(inFolder ? &folder : nullptr, &count, &entries);
          if (result != 0) return s.Failed(result, "listing the files");
          TaskPtr<HostFileRef> owned(entries);
          return s.Done(FileRefListJson(entries, count));
        }};
      });
  ls->add_option("PATH", list->path, "folder, as in 1:DCIM/ (default: the whole camera)");
  ls->add_flag("--new", list->fresh, "list the new files");
  ls->add_flag("--system", list->system, "list the system files");

  auto info = Options<PathOptions>();
  AddPlannedCommand(set, "info", "print a file's information (GetFileInfo)",
                    [info](Session&) {
                      HostFileRef ref;
                      int status = 0;
                      if (!CameraPath("info", info->path, ref, status)) return Refused(status);
                      return CommandPlan{[ref, path = info->path](Session& s) mutable {
                        FileInfo record{};
                        if (LONG r = s.Ctrl().GetFileInfo(&ref, &record); r != 0)
                          return s.Failed(r, "reading the information of " + path);
                        return s.Done(ToJson(record));
                      }};
                    })
      ->add_option("PATH", info->path, "camera path, as in 1:DCIM/PIC00001.JPG")
      ->required();

  auto erase = Options<PathOptions>();
  AddPlannedCommand(set, "rm", "erase a file or an empty folder (EraseFile)",
                    [erase](Session&) {
                      HostFileRef ref;
                      int status = 0;
                      if (!CameraPath("rm", erase->path, ref, status)) return Refused(status);
                      return CommandPlan{[ref, path = erase->path](Session& s) mutable {
                        if (LONG r = s.Ctrl().EraseFile(&ref); r != 0)
                          return s.Failed(r, "erasing " + path);
                        return s.Done({});
                      }};
                    })
      ->add_option("PATH", erase->path, "camera path")
      ->required();

  auto folder = Options<PathOptions>();
  AddPlannedCommand(set, "mkdir", "create a folder (CreateDirectory)",
                    [folder](Session&) {
                      HostFileRef ref;
                      int status = 0;
                      if (!CameraPath("mkdir", folder->path, ref, status)) return Refused(status);
                      return CommandPlan{[ref, path = folder->path](Session& s) mutable {
                        if (LONG r = s.Ctrl().CreateDirectory(&ref); r != 0)
                          return s.Failed(r, "creating " + path);
                        return s.Done({});
                      }};
                    })
      ->add_option("PATH", folder->path, "camera folder path, as in 1:NEW/")
      ->required();

  auto group = Options<PathOptions>();
  CLI::App* groupCommand = AddPlannedCommand(
      set, "group", "create a group NAME holding the files PATH... (CreateGroup)",
      [group](Session&) {
        HostFileRef ref;
        int status = 0;
        if (!CameraPath("group", group->path, ref, status)) return Refused(status);
        std::vector<HostFileRef> members(group->members.size());
        for (size_t i = 0; i < members.size(); ++i)
          if (!CameraPath("group", group->members[i], members[i], status)) return Refused(status);
        return CommandPlan{[ref, members, path = group->path](Session& s) mutable {
          if (LONG r = s.Ctrl().CreateGroup(&ref, LONG(members.size()), members.data()); r != 0)
            return s.Failed(r, "creating group " + path);
          return s.Done({});
        }};
      });
  groupCommand->add_option("NAME", group->path, "the group, as a camera path")->required();
  groupCommand->add_option("PATH", group->members, "the files of the group")->required();

  auto tag = Options<TagOptions>();
  CLI::App* tagCommand = AddPlannedCommand(
      set, "tag", "print one tag of a file, or all its tags (GetFileTag)", [tag](Session&) {
        HostFileRef ref;
        int status = 0;
        if (!CameraPath("tag", tag->path, ref, status)) return Refused(status);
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
            return s.Failed(r, "reading the tags of " + path);
          TaskPtr<void> owned(data);
          if (type == kAllTags)
            return s.Done({{"items", TagItemsJson(static_cast<uint8_t*>(data))}});
          return s.Done(FeatureValueJson(*static_cast<FeatureValueRecord*>(data)));
        }};
      });
  tagCommand->add_option("PATH", tag->path, "camera path of the file")->required();
  tagCommand->add_option("CODE", tag->code, "tag code (default: all tags)");

  auto tagSet = Options<TagOptions>();
  CLI::App* tagSetCommand =
      AddPlannedCommand(set, "tag-set", "set a tag of a file (SetFileTag)", [tagSet](Session&) {
        HostFileRef ref;
        int status = 0;
        if (!CameraPath("tag-set", tagSet->path, ref, status)) return Refused(status);
        uint32_t code = 0;
        std::string error;
        if (!ParseCode(tagSet->code, code, error))
          return Refused(UsageError("tag-set CODE: " + error));
        FeatureValueRecord record{};
        if (!ParseTypedValue(code, tagSet->value, tagSet->type, record, error))
          return Refused(UsageError("tag-set: " + error));
        return CommandPlan{[ref, code, record, path = tagSet->path](Session& s) mutable {
          if (LONG r = s.Ctrl().SetFileTag(&ref, LONG(code), &record); r != 0)
            return s.Failed(r, "setting a tag of " + path);
          return s.Done(FeatureValueJson(record));
        }};
      });
  tagSetCommand->add_option("PATH", tagSet->path, "camera path of the file")->required();
  tagSetCommand->add_option("CODE", tagSet->code, "tag code")->required();
  tagSetCommand->add_option("VALUE", tagSet->value, "the new value")->required();
  tagSetCommand->add_option("--type", tagSet->type, "int (default), text or block (hex)");
}

}  // namespace kavlo::cli
