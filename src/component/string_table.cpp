// The module's string table. This one list is what the control loads its texts from and what
// the Windows resource script is generated from.
#include "component/string_table.h"

namespace kavlo {

namespace {

struct ModuleString {
  unsigned id;
  const char* text;
};

// In increasing order of id.
constexpr ModuleString kStrings[] = {
    {kStrTypeName, "QVR Device Ostrel Serial Control"},
    {kStrPropPageTypeName, "QVR Device Ostrel Serial Property Page"},
    {kStrPropPageCaption, "General"},
    {201, "Ostrel Camera (Serial)"},
    {202, "Ostrel Camera (Infared)"},
    {203, "Ostrel Camera (USB)"},
    {204, "Looking for Ostrel Camera"},
    {205, "Looking for Ostrel Camera... connection successful."},
    {206, "Looking for Ostrel Camera... connection failed."},
    {207, "Downloading "},
    {208,
     "This is a temporary string that can be used to report problems with connection.  The code "
     "does not use it yet..."},
    {209, "Uploading "},
};

constexpr unsigned kStringCount = sizeof(kStrings) / sizeof(kStrings[0]);

constexpr bool IdsIncrease() {
  for (unsigned i = 1; i < kStringCount; ++i)
    if (kStrings[i - 1].id >= kStrings[i].id) return false;
  return true;
}
static_assert(IdsIncrease(), "string ids must be listed in increasing order");

struct IdList {
  unsigned ids[kStringCount];
};

constexpr IdList MakeIdList() {
  IdList list{};
  for (unsigned i = 0; i < kStringCount; ++i) list.ids[i] = kStrings[i].id;
  return list;
}

constexpr IdList kIds = MakeIdList();

}  // namespace

const char* LoadModuleString(unsigned id) {
  for (const ModuleString& s : kStrings)
    if (s.id == id) return s.text;
  return nullptr;
}

const unsigned* ModuleStringIds(unsigned* count) {
  if (count) *count = kStringCount;
  return kIds.ids;
}

}  // namespace kavlo
