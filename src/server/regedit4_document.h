// A REGEDIT4 file as a sequence of lines: what it says about the registry, and how to write a
// changed registry back into it without touching the lines it does not change.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavlo/registry.h"

namespace kavlo {

// The key path and value name forms the registry compares by: letter case folded, and for paths
// the empty segments removed ("A\\\\b\\" is "a\b"), as MemoryRegistry does.
std::string FoldedKey(std::string_view path);
std::string FoldedName(std::string_view name);

// Keys and values removed from a registry since it was read. A rewrite drops the lines of values
// whose type the registry cannot hold (and so cannot know were removed) when they were removed.
struct Regedit4Removals {
  std::set<std::string> trees;                           // folded key paths
  std::set<std::pair<std::string, std::string>> values;  // folded key path, folded name

  void Tree(std::string_view key) { trees.insert(FoldedKey(key)); }
  void Value(std::string_view key, std::string_view name) {
    values.emplace(FoldedKey(key), FoldedName(name));
  }
  // True when the value, or a key above it, was removed.
  bool Covers(const std::string& foldedKey, const std::string& foldedName) const;
  void Clear() { trees.clear(), values.clear(); }
};

class Regedit4Document {
 public:
  // kStrict accepts only what a MemoryRegistry can hold: keys below HKEY_CLASSES_ROOT with text
  // and dword values. kKeepUnknown also accepts, and keeps as they stand, keys of other roots
  // with whatever lines they hold and values of other types (hex:..., hex(N):..., with their
  // continuation lines). Both accept comments (';') and blank lines anywhere.
  enum class Mode { kStrict, kKeepUnknown };

  // Reads `text`, which must start (after comments and blank lines) with the line REGEDIT4.
  // False, with the first line that is wrong and why in *error ("line 28 is not a REGEDIT4
  // line (...)"), for anything else; *this is then empty.
  bool Parse(std::string_view text, Mode mode, std::string* error);

  // Makes the changes the lines describe, in file order, to `registry`. False (with *error)
  // when the registry refuses one; what came before it stays made.
  bool ApplyTo(MemoryRegistry* registry, std::string* error) const;

  // The text of this document made to hold `final`, when it held `loaded` (what ApplyTo gave)
  // and `removed` lists what was removed since. Lines of keys and values that `final` no longer
  // holds go, values that changed are rewritten where they stand, new values go into their
  // key's section and new keys get sections of their own, both where their order puts them.
  // Every other line (the REGEDIT4 line, comments, blank lines, keys of other roots, values of
  // other types, removals) stays as it is, with its own line end. A document without lines
  // gets the REGEDIT4 line first. Applied to WriteRegedit4(loaded) it gives WriteRegedit4(final).
  std::string Render(const MemoryRegistry& loaded, const MemoryRegistry& final,
                     const Regedit4Removals& removed) const;

  bool Empty() const { return lines_.empty(); }

 private:
  struct Line {
    enum class Kind {
      kHeader,      // REGEDIT4
      kBlank,       // empty or only spaces and tabs
      kComment,     // ;...
      kKey,         // [HKEY_CLASSES_ROOT\path]
      kRemoval,     // [-HKEY_CLASSES_ROOT\path]
      kValue,       // @="text", "name"="text", "name"=dword:00000000 in a kKey section
      kOtherValue,  // "name"=hex:... in a kKey section (kKeepUnknown)
      kOther,       // any other line kept as it is: keys of other roots and their lines
    };
    Kind kind;
    std::string raw;       // the exact bytes, with the line end (and continuation lines)
    std::string key;       // kKey, kRemoval, kValue, kOtherValue: the key path as written
    std::string name;      // kValue, kOtherValue: the value name ("" for @)
    RegistryValue value;   // kValue
    size_t number = 0;     // the line number of its first line
    bool section = false;  // a [...] line: it ends the section before it
  };

  std::vector<Line> lines_;
  std::string lineEnd_ = "\r\n";  // what new lines end with: that of the REGEDIT4 line
};

}  // namespace kavlo
