// The module's string table: captions, type names and the control's texts.
#pragma once

namespace kavlo {

// String ids of the module.
constexpr unsigned kStrTypeName = 1;          // the control's type name
constexpr unsigned kStrPropPageTypeName = 2;  // the property page's type name
constexpr unsigned kStrPropPageCaption = 200;
constexpr unsigned kStrCaption = 201;  // 201 to 209: the control's texts
constexpr unsigned kStrLooking = 204;
constexpr unsigned kStrConnected = 205;
constexpr unsigned kStrNotConnected = 206;
constexpr unsigned kStrDownloading = 207;
constexpr unsigned kStrUploading = 209;

// The text of string `id` (UTF-8), or null for an id the module does not have.
const char* LoadModuleString(unsigned id);

// The ids the table holds, in increasing order, and how many there are (for resources).
const unsigned* ModuleStringIds(unsigned* count);

}  // namespace kavlo
