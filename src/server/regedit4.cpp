// The REGEDIT4 text format, and the registry kept in such a file.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "kavlo/registry.h"

namespace kavlo {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kRoot = "HKEY_CLASSES_ROOT";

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

}  // namespace

std::string WriteRegedit4(const MemoryRegistry& registry) {
  std::string out(kHeader);
  out += "\r\n\r\n";
  for (const RegistryKey& key : registry.Snapshot()) {
    out += "[" + std::string(kRoot) + "\\" + key.path + "]\r\n";
    for (const auto& [name, value] : key.values) {
      out += name.empty() ? std::string("@") : Quote(name);
      out += '=';
      if (value.type == RegistryValue::Type::kDword) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", unsigned(value.number));
        out += digits;
      } else {
        out += Quote(value.text);
      }
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

bool ReadRegedit4(std::string_view text, MemoryRegistry* registry, std::string* error) {
  auto fail = [&](size_t lineNumber, const char* why) {
    if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  bool sawHeader = false;
  bool inSection = false;  // false also inside a section of a root other than ours
  std::string section;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lineNumber == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (line.empty() || line.front() == ';') continue;
    if (!sawHeader) {
      if (line != kHeader) return fail(lineNumber, "not a REGEDIT4 file");
      sawHeader = true;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') return fail(lineNumber, "section without closing bracket");
      std::string_view inside = line.substr(1, line.size() - 2);
      bool remove = !inside.empty() && inside.front() == '-';
      if (remove) inside.remove_prefix(1);
      if (!SectionPath(inside, &section)) return fail(lineNumber, "key outside HKEY_CLASSES_ROOT");
      if (remove) {
        if (!section.empty() && !registry->DeleteKeyTree(section))
          return fail(lineNumber, "key cannot be removed");
        inSection = false;
        continue;
      }
      inSection = !section.empty();
      if (inSection && !registry->CreateKey(section))
        return fail(lineNumber, "key cannot be created");
      continue;
    }
    if (!inSection) return fail(lineNumber, "value outside a key");
    std::string name;
    size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (!Unquote(line, &pos, &name)) {
      return fail(lineNumber, "bad value name");
    }
    if (pos >= line.size() || line[pos] != '=') return fail(lineNumber, "missing '='");
    ++pos;
    std::string_view rest = line.substr(pos);
    bool ok;
    if (rest.starts_with("dword:")) {
      uint32_t number;
      if (!ParseDword(rest.substr(6), &number)) return fail(lineNumber, "bad dword");
      ok = registry->SetDword(section, name, number);
    } else {
      std::string value;
      if (!Unquote(line, &pos, &value) || pos != line.size())
        return fail(lineNumber, "bad string value");
      ok = registry->SetString(section, name, value);
    }
    if (!ok) return fail(lineNumber, "value cannot be set");
  }
  if (!sawHeader) return fail(lineNumber, "not a REGEDIT4 file");
  return true;
}

FileRegistry::FileRegistry(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;  // no file yet: an empty registry
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    loaded_ = false;
    loadError_ = "cannot read " + path_;
    return;
  }
  // Read with changes allowed, then refuse them if the file was not understood.
  std::string error;
  loading_ = true;
  bool ok = ReadRegedit4(text.str(), this, &error);
  loading_ = false;
  if (!ok) {
    Clear();
    loaded_ = false;
    loadError_ = path_ + ": " + error;
  }
}

bool FileRegistry::Changed() {
  if (loading_) return true;
  // Write a new file beside the old one and put it in place in one step, so that a failed
  // write never leaves a half-written registry.
  std::string temporary = path_ + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << WriteRegedit4(*this);
    out.flush();
    if (!out) {
      out.close();
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace kavlo
