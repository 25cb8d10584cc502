// The in-memory registry: keys by case-folded path, values by case-folded name.

#include "kavlo/registry.h"

#include <algorithm>

namespace kavlo {
namespace {

// Folds A to Z only, byte by byte, so the result is as long as the input; SubKeyNames relies on
// this when it cuts the stored spelling at an offset measured on the folded path. Other bytes,
// such as those of accented letters, compare exactly.
std::string Fold(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The path without empty segments: "a\\\\b\\" becomes "a\\b".
std::string Normalise(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('\\', i);
    if (end == std::string_view::npos) end = path.size();
    // An empty segment (end equals i) adds nothing, and a separator goes in only before a later
    // segment, so the result neither starts nor ends with a backslash.
    if (end > i) {
      if (!out.empty()) out += '\\';
      out.append(path.substr(i, end - i));
    }
    i = end + 1;
  }
  return out;
}

}  // namespace

bool MemoryRegistry::CreateKey(std::string_view key) {
  std::string path = Normalise(key);
  if (path.empty()) return false;
  if (KeyExists(path)) return true;
  if (!MayChange()) return false;
  // The key and every parent that is missing, keeping the spelling of parents that exist.
  size_t end = 0;
  // For "a\b\c" the prefixes are "a", "a\b" and, once find returns npos, the whole path, which
  // also ends the loop. Parents get entries of their own because SubKeyNames lists only keys that
  // have one.
  while (end != std::string::npos) {
    end = path.find('\\', end + 1);
    std::string prefix = path.substr(0, end);
    std::string folded = Fold(prefix);
    if (!keys_.count(folded)) keys_[folded].path = prefix;
  }
  return Changed();
}

bool MemoryRegistry::SetValue(std::string_view key, std::string_view name, RegistryValue value) {
  std::string path = Normalise(key);
  if (path.empty() || !MayChange()) return false;
  if (!KeyExists(path) && !CreateKey(path)) return false;
  Key& k = keys_[Fold(path)];
  auto& slot = k.values[Fold(name)];
  // The first spelling of a name is kept: setting "Path" and then "PATH" replaces the value, but
  // ValueNames still gives "Path".
  if (slot.first.empty()) slot.first = std::string(name);
  slot.second = std::move(value);
  return Changed();
}

bool MemoryRegistry::SetString(std::string_view key, std::string_view name, std::string_view text) {
  RegistryValue v;
  v.type = RegistryValue::Type::kString;
  v.text = std::string(text);
  return SetValue(key, name, std::move(v));
}

bool MemoryRegistry::SetDword(std::string_view key, std::string_view name, uint32_t number) {
  RegistryValue v;
  v.type = RegistryValue::Type::kDword;
  v.number = number;
  return SetValue(key, name, std::move(v));
}

bool MemoryRegistry::DeleteValue(std::string_view key, std::string_view name) {
  auto it = keys_.find(Fold(Normalise(key)));
  // Deleting what is not there succeeds without asking MayChange or calling Changed; DeleteKeyTree
  // and CreateKey treat a call that alters nothing the same way.
  if (it == keys_.end() || !it->second.values.count(Fold(name))) return true;
  if (!MayChange()) return false;
  it->second.values.erase(Fold(name));
  return Changed();
}

bool MemoryRegistry::DeleteKeyTree(std::string_view key) {
  std::string folded = Fold(Normalise(key));
  if (folded.empty()) return false;
  auto inTree = [&](const auto& entry) {
    // The added backslash keeps the match to whole segments: deleting "a\b" takes "a\b\c" with it
    // but leaves "a\bc".
    return entry.first == folded || entry.first.starts_with(folded + '\\');
  };
  if (std::none_of(keys_.begin(), keys_.end(), inTree)) return true;
  if (!MayChange()) return false;
  std::erase_if(keys_, inTree);
  return Changed();
}

bool MemoryRegistry::KeyExists(std::string_view key) const {
  return keys_.count(Fold(Normalise(key))) != 0;
}

std::optional<RegistryValue> MemoryRegistry::GetValue(std::string_view key,
                                                      std::string_view name) const {
  auto it = keys_.find(Fold(Normalise(key)));
  if (it == keys_.end()) return std::nullopt;
  auto value = it->second.values.find(Fold(name));
  if (value == it->second.values.end()) return std::nullopt;
  return value->second.second;
}

std::vector<std::string> MemoryRegistry::SubKeyNames(std::string_view key) const {
  // For an empty key the prefix is a lone backslash, which no stored path starts with, so
  // top-level keys are not listed.
  std::string prefix = Fold(Normalise(key)) + '\\';
  std::vector<std::string> names;
  for (const auto& [folded, k] : keys_) {
    if (!folded.starts_with(prefix)) continue;
    // A further separator means a deeper descendant: for "a", the key "a\b" is listed and "a\b\c"
    // is not.
    if (folded.find('\\', prefix.size()) != std::string::npos) continue;
    names.push_back(k.path.substr(prefix.size()));
  }
  return names;
}

// The names are copies, so a caller can delete values while walking the list.
std::vector<std::string> MemoryRegistry::ValueNames(std::string_view key) const {
  std::vector<std::string> names;
  auto it = keys_.find(Fold(Normalise(key)));
  if (it == keys_.end()) return names;
  for (const auto& entry : it->second.values) names.push_back(entry.second.first);
  return names;
}

std::vector<RegistryKey> MemoryRegistry::Snapshot() const {
  // Ordered by path segments, so that a parent comes right before its children: the folded path
  // with its separators made the lowest character. Each order key is made once, not in every
  // comparison.
  std::vector<std::pair<std::string, const Key*>> order;
  order.reserve(keys_.size());
  for (const auto& entry : keys_) {
    std::string segments = entry.first;
    // A space sorts before a backslash, so the plain order would put "a b" between "a" and "a\b";
    // with \x01 as separator the child comes first.
    std::replace(segments.begin(), segments.end(), '\\', '\x01');
    order.emplace_back(std::move(segments), &entry.second);
  }
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RegistryKey> out;
  out.reserve(order.size());
  for (const auto& [segments, k] : order) {
    RegistryKey key;
    key.path = k->path;
    // The folded map orders "" (the default value) first, then names.
    key.values.reserve(k->values.size());
    for (const auto& value : k->values) key.values.push_back(value.second);
    out.push_back(std::move(key));
  }
  return out;
}

}  // namespace kavlo
