// The REGEDIT4 text format: writing a registry as REGEDIT4, reading REGEDIT4 into one, and the
// document form that rewrites a file while keeping every line it does not change.

#include <algorithm>
#include <cstdio>
#include <map>

#include "server/regedit4_document.h"

namespace kavlo {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kRoot = "HKEY_CLASSES_ROOT";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kNone = size_t(-1);

constexpr const char* kNotALine =
    "is not a REGEDIT4 line (keys and values must be written [HKEY_CLASSES_ROOT\\path], "
    "@=\"text\", \"name\"=\"text\" or \"name\"=dword:0000002a)";

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Reads a quoted text starting at line[*pos] == '"'; on success *pos is just past the closing
// quote.
bool Unquote(std::string_view line, size_t* pos, std::string* out) {
  if (*pos >= line.size() || line[*pos] != '"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (++i >= line.size()) return false;
      c = line[i];
      if (c != '\\' && c != '"') return false;
    }
    *out += c;
  }
  return false;  // no closing quote
}

bool ParseDword(std::string_view digits, uint32_t* out) {
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    value = value << 4 | uint32_t(d);
  }
  *out = value;
  return true;
}

// The key path of a section line's root-relative part, or false for another root.
bool SectionPath(std::string_view inside, std::string* path) {
  if (inside.size() < kRoot.size() || inside.substr(0, kRoot.size()) != kRoot) return false;
  inside.remove_prefix(kRoot.size());
  if (!inside.empty() && inside.front() != '\\') return false;
  if (!inside.empty()) inside.remove_prefix(1);
  *path = std::string(inside);
  return true;
}

std::string SectionLine(std::string_view path) {
  return "[" + std::string(kRoot) + "\\" + std::string(path) + "]";
}

// @="text", "name"="text" or "name"=dword:0000002a, without a line end.
std::string ValueLine(std::string_view name, const RegistryValue& value) {
  std::string out = name.empty() ? std::string("@") : Quote(name);
  out += '=';
  if (value.type == RegistryValue::Type::kDword) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "dword:%08x", unsigned(value.number));
    out += digits;
  } else {
    out += Quote(value.text);
  }
  return out;
}

// Sorts keys as MemoryRegistry::Snapshot does, and keeps a key's subtree right behind it.
std::string OrderKey(std::string_view path) {
  std::string key = FoldedKey(path);
  std::replace(key.begin(), key.end(), '\\', '\x01');
  return key;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The line end `raw` finishes with: "\r\n", "\n", or "" for a last line without one.
std::string_view EndOf(std::string_view raw) {
  if (raw.ends_with("\r\n")) return "\r\n";
  if (raw.ends_with("\n")) return "\n";
  return "";
}

// The line without its line end.
std::string_view Content(std::string_view raw) {
  return raw.substr(0, raw.size() - EndOf(raw).size());
}

}  // namespace

std::string FoldedName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string FoldedKey(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('\\', i);
    if (end == std::string_view::npos) end = path.size();
    if (end > i) {
      if (!out.empty()) out += '\\';
      out.append(path.substr(i, end - i));
    }
    i = end + 1;
  }
  return FoldedName(out);
}

bool Regedit4Removals::Covers(const std::string& foldedKey, const std::string& foldedName) const {
  if (values.count({foldedKey, foldedName})) return true;
  for (size_t end = 0; end != std::string::npos;) {
    end = foldedKey.find('\\', end + 1);
    if (trees.count(foldedKey.substr(0, end))) return true;
  }
  return false;
}

std::string WriteRegedit4(const MemoryRegistry& registry) {
  std::string out(kHeader);
  out += "\r\n\r\n";
  for (const RegistryKey& key : registry.Snapshot()) {
    out += SectionLine(key.path) + "\r\n";
    for (const auto& [name, value] : key.values) out += ValueLine(name, value) + "\r\n";
    out += "\r\n";
  }
  return out;
}

bool ReadRegedit4(std::string_view text, MemoryRegistry* registry, std::string* error) {
  Regedit4Document document;
  return document.Parse(text, Regedit4Document::Mode::kStrict, error) &&
         document.ApplyTo(registry, error);
}

bool Regedit4Document::Parse(std::string_view text, Mode mode, std::string* error) {
  lines_.clear();
  lineEnd_ = "\r\n";
  auto fail = [&](size_t number, std::string_view why) {
    lines_.clear();
    if (error) *error = "line " + std::to_string(number) + " " + std::string(why);
    return false;
  };
  enum class Where {
    kBeforeHeader,
    kNoKey,    // after the REGEDIT4 line, a removal or the root itself: no values here
    kKey,      // in a section of a key below HKEY_CLASSES_ROOT
    kForeign,  // in a section of another root (kKeepUnknown): kept whatever it holds
  } where = Where::kBeforeHeader;
  std::string sectionKey;
  size_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    const size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    Line entry{};
    entry.raw = std::string(text.substr(start, next - start));
    entry.number = ++number;
    start = next;
    std::string_view line = Content(entry.raw);
    if (number == 1 && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());

    if (line.find('\0') != std::string_view::npos) {
      return fail(number, "holds a NUL byte, which REGEDIT4 text cannot");
    } else if (IsBlank(line)) {
      entry.kind = Line::Kind::kBlank;
    } else if (line.front() == ';') {
      entry.kind = Line::Kind::kComment;
    } else if (where == Where::kBeforeHeader) {
      if (line != kHeader)
        return fail(number, "is not REGEDIT4 (a registry file starts with the line REGEDIT4)");
      entry.kind = Line::Kind::kHeader;
      if (!EndOf(entry.raw).empty()) lineEnd_ = std::string(EndOf(entry.raw));
      where = Where::kNoKey;
    } else if (line.front() == '[') {
      if (line.back() != ']')
        return fail(number, "has no closing bracket (a key is written [HKEY_CLASSES_ROOT\\path])");
      std::string_view inside = line.substr(1, line.size() - 2);
      const bool removal = !inside.empty() && inside.front() == '-';
      if (removal) inside.remove_prefix(1);
      std::string path;
      if (SectionPath(inside, &path)) {
        if (std::any_of(path.begin(), path.end(), [](char c) { return uint8_t(c) < 0x20; }))
          return fail(number, "has a control character in the name of its key");
        entry.key = path;
        if (FoldedKey(path).empty()) {
          entry.kind = Line::Kind::kOther;  // the root itself holds nothing here
          where = Where::kNoKey;
        } else if (removal) {
          entry.kind = Line::Kind::kRemoval;
          where = Where::kNoKey;
        } else {
          entry.kind = Line::Kind::kKey;
          sectionKey = path;
          where = Where::kKey;
        }
      } else if (mode == Mode::kKeepUnknown && inside.starts_with("HKEY_")) {
        entry.kind = Line::Kind::kOther;
        where = Where::kForeign;
      } else {
        return fail(number, "is a key outside HKEY_CLASSES_ROOT, which is all this file may hold");
      }
      entry.section = true;
    } else if (where == Where::kForeign) {
      entry.kind = Line::Kind::kOther;
    } else if (where == Where::kNoKey) {
      if (line.front() == '@' || line.front() == '"')
        return fail(number,
                    "is a value outside a key (values follow a line [HKEY_CLASSES_ROOT\\path])");
      return fail(number, kNotALine);
    } else {
      size_t pos = 0;
      if (line.front() == '@') {
        pos = 1;
      } else if (!Unquote(line, &pos, &entry.name)) {
        return fail(number, kNotALine);
      }
      if (pos >= line.size() || line[pos] != '=') return fail(number, kNotALine);
      ++pos;
      const std::string_view rest = line.substr(pos);
      entry.key = sectionKey;
      if (rest.starts_with("dword:")) {
        if (!ParseDword(rest.substr(6), &entry.value.number))
          return fail(number, "has a bad dword value (dword: takes 1 to 8 hexadecimal digits)");
        entry.value.type = RegistryValue::Type::kDword;
        entry.kind = Line::Kind::kValue;
      } else if (rest.starts_with("\"")) {
        if (!Unquote(line, &pos, &entry.value.text) || pos != line.size())
          return fail(number,
                      "has a bad text value (a text is written in quotes, with \\\\ for \\ and "
                      "\\\" for \")");
        entry.kind = Line::Kind::kValue;
      } else if (mode == Mode::kKeepUnknown &&
                 (rest.starts_with("hex:") || rest.starts_with("hex("))) {
        entry.kind = Line::Kind::kOtherValue;
        // A value of bytes continues on the next line after a line that ends with '\'.
        while (Content(entry.raw).ends_with('\\') && start < text.size()) {
          const size_t more = text.find('\n', start);
          const size_t after = more == std::string_view::npos ? text.size() : more + 1;
          entry.raw.append(text.substr(start, after - start));
          start = after;
          ++number;
        }
      } else if (rest.starts_with("hex:") || rest.starts_with("hex(")) {
        return fail(number,
                    "has a value of bytes, which a registry here cannot hold (only text "
                    "and dword values)");
      } else {
        return fail(number, kNotALine);
      }
    }
    lines_.push_back(std::move(entry));
  }
  if (where == Where::kBeforeHeader) {
    lines_.clear();
    if (error) *error = "there is no REGEDIT4 line (a registry file starts with the line REGEDIT4)";
    return false;
  }
  return true;
}

bool Regedit4Document::ApplyTo(MemoryRegistry* registry, std::string* error) const {
  auto fail = [&](const Line& line, const char* why) {
    if (error) *error = "line " + std::to_string(line.number) + ": " + why;
    return false;
  };
  for (const Line& line : lines_) {
    switch (line.kind) {
      case Line::Kind::kKey:
        if (!registry->CreateKey(line.key)) return fail(line, "the key cannot be created");
        break;
      case Line::Kind::kRemoval:
        if (!registry->DeleteKeyTree(line.key)) return fail(line, "the key cannot be removed");
        break;
      case Line::Kind::kValue: {
        const bool ok = line.value.type == RegistryValue::Type::kDword
                            ? registry->SetDword(line.key, line.name, line.value.number)
                            : registry->SetString(line.key, line.name, line.value.text);
        if (!ok) return fail(line, "the value cannot be set");
        break;
      }
      case Line::Kind::kOtherValue:
        // It replaces what an earlier line set, with a value the registry cannot hold.
        if (!registry->DeleteValue(line.key, line.name))
          return fail(line, "the value cannot be replaced");
        break;
      default:
        break;
    }
  }
  return true;
}

std::string Regedit4Document::Render(const MemoryRegistry& loaded, const MemoryRegistry& final,
                                     const Regedit4Removals& removed) const {
  const size_t n = lines_.size();
  const std::vector<RegistryKey> keys = final.Snapshot();  // in key order
  // The order keys and folded names are made once each, for the keys of `final` and for the
  // lines, and looked up from then on.
  std::vector<std::string> orders;  // OrderKey of keys[i]
  orders.reserve(keys.size());
  for (const RegistryKey& key : keys) orders.push_back(OrderKey(key.path));
  std::map<std::string, const RegistryKey*> finalKeys;  // by OrderKey
  std::map<std::pair<std::string, std::string>, const RegistryValue*> finalValues;
  for (size_t i = 0; i < keys.size(); ++i) {
    finalKeys[orders[i]] = &keys[i];
    for (const auto& [name, value] : keys[i].values)
      finalValues[{orders[i], FoldedName(name)}] = &value;
  }
  auto finalValue = [&](const std::string& orderKey,
                        const std::string& foldedName) -> const RegistryValue* {
    auto value = finalValues.find({orderKey, foldedName});
    return value == finalValues.end() ? nullptr : value->second;
  };
  auto isValue = [&](size_t i) {
    return lines_[i].kind == Line::Kind::kValue || lines_[i].kind == Line::Kind::kOtherValue;
  };
  std::vector<std::string> lineOrder(n), lineName(n);  // of key, removal and value lines
  for (size_t i = 0; i < n; ++i) {
    const Line& line = lines_[i];
    if (line.kind == Line::Kind::kKey || line.kind == Line::Kind::kRemoval || isValue(i))
      lineOrder[i] = OrderKey(line.key);
    if (isValue(i)) lineName[i] = FoldedName(line.name);
  }

  // Lines that a later removal of their key (or a key above it) has undone, and the OrderKey of
  // the highest removal that took what they made. An undone key line still made the keys above
  // that removal's: they stay, until a later removal takes one of them too.
  std::vector<bool> undone(n, false);
  std::vector<std::string> undoneBy(n);
  std::vector<std::pair<size_t, std::string>> removals;  // line, OrderKey
  {
    std::map<std::string, std::vector<size_t>> pending;         // by OrderKey: key and value lines
    std::map<std::string, std::vector<size_t>> undoneKeyLines;  // by the removal that took them
    // Moves the entries of `lines` at `top` or below it into `into`, emptying them.
    auto takeBelow = [](std::map<std::string, std::vector<size_t>>& lines, const std::string& top,
                        std::vector<size_t>* into) {
      auto it = lines.lower_bound(top);
      while (it != lines.end() && (it->first == top || it->first.starts_with(top + '\x01'))) {
        into->insert(into->end(), it->second.begin(), it->second.end());
        it = lines.erase(it);
      }
    };
    for (size_t i = 0; i < n; ++i) {
      const Line& line = lines_[i];
      if (line.kind == Line::Kind::kKey || isValue(i)) {
        pending[lineOrder[i]].push_back(i);
      } else if (line.kind == Line::Kind::kRemoval) {
        const std::string& top = lineOrder[i];
        removals.emplace_back(i, top);
        std::vector<size_t> taken;
        takeBelow(pending, top, &taken);
        takeBelow(undoneKeyLines, top, &taken);
        for (size_t index : taken) {
          undone[index] = true;
          undoneBy[index] = top;
        }
        std::vector<size_t>& keyLines = undoneKeyLines[top];
        for (size_t index : taken)
          if (lines_[index].kind == Line::Kind::kKey) keyLines.push_back(index);
      }
    }
  }
  // For each value, the line whose value counts: the last one not undone.
  std::map<std::pair<std::string, std::string>, size_t> counting;
  for (size_t i = 0; i < n; ++i)
    if (isValue(i) && !undone[i]) counting[{lineOrder[i], lineName[i]}] = i;

  // Where each key's section ends: at the next section line.
  std::vector<size_t> sectionEnd(n, n);
  {
    size_t current = kNone;
    for (size_t i = 0; i < n; ++i) {
      if (!lines_[i].section) continue;
      if (current != kNone) sectionEnd[current] = i;
      current = lines_[i].kind == Line::Kind::kKey ? i : kNone;
    }
  }

  // The undone key lines that make a key `final` no longer has (one above the key their removal
  // took): those lines go. The keys the undone lines that stay still make need no section.
  std::vector<bool> makesGoneKey(n, false);
  auto madeAbove = [&](size_t i, auto&& each) {
    const std::string& top = undoneBy[i];
    for (size_t cut = top.find('\x01'); cut != std::string::npos; cut = top.find('\x01', cut + 1))
      each(top.substr(0, cut));
  };
  for (size_t i = 0; i < n; ++i)
    if (lines_[i].kind == Line::Kind::kKey && undone[i])
      madeAbove(i, [&](const std::string& above) {
        if (!finalKeys.count(above)) makesGoneKey[i] = true;
      });
  std::set<std::string> madeByUndone;
  for (size_t i = 0; i < n; ++i)
    if (lines_[i].kind == Line::Kind::kKey && undone[i] && !makesGoneKey[i])
      madeAbove(i, [&](const std::string& above) { madeByUndone.insert(above); });

  enum class Fate { kKeep, kDrop, kReplace };
  std::vector<Fate> fate(n, Fate::kKeep);
  std::vector<std::string> replacement(n);
  std::map<std::string, size_t> lastSection;          // by OrderKey: its last section that stays
  std::map<std::string, size_t> firstSection;         // and its first
  std::vector<std::pair<size_t, size_t>> overridden;  // a value line, the line that counts
  for (size_t i = 0; i < n; ++i) {
    const Line& line = lines_[i];
    if (line.kind != Line::Kind::kKey || (undone[i] && !makesGoneKey[i])) continue;
    const std::string& key = lineOrder[i];
    if (undone[i] || !finalKeys.count(key)) {
      // The key is gone: its section, values and the blank lines that close it go with it;
      // comments stay, and what follows the first of them.
      fate[i] = Fate::kDrop;
      for (size_t j = i + 1; j < sectionEnd[i]; ++j) {
        if (lines_[j].kind == Line::Kind::kComment) break;
        fate[j] = Fate::kDrop;
      }
      for (size_t j = i + 1; j < sectionEnd[i]; ++j)
        if (isValue(j)) fate[j] = Fate::kDrop;
      continue;
    }
    lastSection[key] = i;
    firstSection.emplace(key, i);
    for (size_t j = i + 1; j < sectionEnd[i]; ++j) {
      if (!isValue(j)) continue;
      const Line& value = lines_[j];
      const std::string& name = lineName[j];
      const size_t counted = counting.at({key, name});
      if (counted != j) {
        overridden.emplace_back(j, counted);
        continue;
      }
      const RegistryValue* now = finalValue(key, name);
      if (now) {
        if (value.kind == Line::Kind::kOtherValue || !(*now == value.value)) {
          fate[j] = Fate::kReplace;
          replacement[j] = ValueLine(value.name, *now) + std::string(EndOf(value.raw));
        }
      } else if (value.kind == Line::Kind::kValue || removed.Covers(FoldedKey(value.key), name)) {
        fate[j] = Fate::kDrop;
      }
    }
  }
  // A value set again further on has no effect while that line stays; it goes with it.
  for (const auto& [line, counted] : overridden)
    if (fate[counted] == Fate::kDrop) fate[line] = Fate::kDrop;

  // What goes in between: new values in the last section of their key, before the first value
  // that sorts after them; new keys after the key that sorts before them.
  struct Insert {
    size_t before;
    bool section;
    std::string text;
  };
  std::vector<Insert> inserts;
  size_t anchor = kNone;  // the last section of the latest key so far that has one
  auto afterValues = [&](size_t section) {
    size_t end = section + 1;
    for (size_t j = section + 1; j < sectionEnd[section]; ++j)
      if (isValue(j)) end = j + 1;
    return end;
  };
  size_t firstKept = kNone;  // the first section of the first key in order that has one
  for (const std::string& order : orders) {
    auto found = firstSection.find(order);
    if (found != firstSection.end()) {
      firstKept = found->second;
      break;
    }
  }
  // Which keys need a section of their own: those with one, new keys, keys with values, and
  // keys that stood only as the parent of others once no key below them has a section left to
  // imply them. A key's subtree follows it in key order.
  std::vector<bool> needsSection(keys.size());
  {
    std::vector<size_t> subtreeEnd(keys.size(), keys.size()), open;
    for (size_t i = 0; i < keys.size(); ++i) {
      while (!open.empty() && !orders[i].starts_with(orders[open.back()] + '\x01')) {
        subtreeEnd[open.back()] = i;
        open.pop_back();
      }
      open.push_back(i);
    }
    std::vector<size_t> below(keys.size() + 1, 0);  // keys from i on that need a section
    for (size_t i = keys.size(); i-- > 0;) {
      // A key no section makes gets one, unless a key below it or an undone line makes it.
      needsSection[i] = lastSection.count(orders[i]) || !loaded.KeyExists(keys[i].path) ||
                        !keys[i].values.empty() ||
                        (below[i + 1] == below[subtreeEnd[i]] && !madeByUndone.count(orders[i]));
      below[i] = below[i + 1] + needsSection[i];
    }
  }
  for (size_t index = 0; index < keys.size(); ++index) {
    const RegistryKey& key = keys[index];
    const std::string& order = orders[index];
    auto section = lastSection.find(order);
    if (section != lastSection.end()) {
      const size_t s = section->second;
      for (const auto& [name, value] : key.values) {
        const std::string folded = FoldedName(name);
        if (counting.count({order, folded})) continue;
        size_t before = s + 1;
        for (size_t j = s + 1; j < sectionEnd[s]; ++j) {
          if (!isValue(j)) continue;
          if (lineName[j] > folded) {
            before = j;
            break;
          }
          before = j + 1;
        }
        inserts.push_back({before, false, ValueLine(name, value) + lineEnd_});
      }
      anchor = s;
      continue;
    }
    if (!needsSection[index]) continue;
    std::string text = SectionLine(key.path) + lineEnd_;
    for (const auto& [name, value] : key.values) text += ValueLine(name, value) + lineEnd_;
    text += lineEnd_;
    size_t before = n;
    if (anchor != kNone) {
      before = afterValues(anchor);
      while (before < n && lines_[before].kind == Line::Kind::kBlank) ++before;
    } else if (firstKept != kNone) {
      before = firstKept;
      while (before > 0 && lines_[before - 1].kind == Line::Kind::kComment) --before;
    }
    // Not before a removal that would take it away again.
    for (const auto& [line, top] : removals)
      if (line >= before && (order == top || order.starts_with(top + '\x01'))) before = line + 1;
    inserts.push_back({before, true, std::move(text)});
  }
  std::stable_sort(inserts.begin(), inserts.end(),
                   [](const Insert& a, const Insert& b) { return a.before < b.before; });

  std::string out;
  bool open = false;       // what was written last has no line end yet
  bool afterBlank = true;  // the last line written is blank (or nothing is written yet)
  bool continued = false;  // the file's last line ends with '\', a value of bytes unfinished
  auto emit = [&](std::string_view text) {
    if (text.empty()) return;
    if (open) out += lineEnd_;
    // The unfinished value would go on into whatever comes next: a blank line ends it first.
    if (continued && !IsBlank(Content(text))) out += lineEnd_;
    continued = false;
    out += text;
    open = EndOf(text).empty();
    std::string_view last = Content(text);
    const size_t cut = last.rfind('\n');
    if (cut != std::string_view::npos) last.remove_prefix(cut + 1);
    afterBlank = IsBlank(last);
  };
  auto emitInsert = [&](const Insert& insert) {
    if (insert.section && !afterBlank) emit(lineEnd_);
    emit(insert.text);
  };
  if (lines_.empty()) emit(std::string(kHeader) + lineEnd_ + lineEnd_);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    for (; k < inserts.size() && inserts[k].before == i; ++k) emitInsert(inserts[k]);
    if (fate[i] == Fate::kKeep) emit(lines_[i].raw);
    if (fate[i] == Fate::kReplace) emit(replacement[i]);
  }
  continued = n > 0 && fate[n - 1] == Fate::kKeep && Content(lines_[n - 1].raw).ends_with('\\');
  for (; k < inserts.size(); ++k) emitInsert(inserts[k]);
  return out;
}

}  // namespace kavlo
