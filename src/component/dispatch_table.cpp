/*
 * Finds rows of the constant member table by dispatch id or by name. An id becomes an array index
 * directly, which the compile-time checks on the table justify, while a name is found by a linear
 * scan ignoring ASCII case. Lookups return pointers into static data, so the caller frees nothing.
 */
#include "component/dispatch_table.h"

#include <type_traits>

namespace kavlo {
namespace {

// Ids run 1 to 46 without gaps, so a member is found by its id directly.
constexpr bool IdsAreDense() {
  for (size_t i = 0; i < std::size(kDispatchMembers); ++i)
    if (kDispatchMembers[i].id != DISPID(i + 1)) return false;
  return true;
}
// Adding or removing a row stops the build until this count is changed too.
static_assert(std::size(kDispatchMembers) == 46);
static_assert(IdsAreDense());

constexpr char32_t AsciiLower(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

template <class Char>
const DispMember* FindByName(std::basic_string_view<Char> name) {
  for (const DispMember& m : kDispatchMembers) {
    std::string_view own = m.name;
    if (own.size() != name.size()) continue;
    bool same = true;
    // Going through the unsigned type keeps a char above 0x7F from being sign-extended into a huge
    // char32_t.
    for (size_t i = 0; i < own.size() && same; ++i)
      same = AsciiLower(char32_t(uint8_t(own[i]))) ==
             AsciiLower(char32_t(std::make_unsigned_t<Char>(name[i])));
    if (same) return &m;
  }
  return nullptr;
}

}  // namespace

std::span<const DispMember> DispatchMembers() {
  return kDispatchMembers;
}

const DispMember* FindDispatchMember(DISPID id) {
  // Id 0 would index before the first row; id 46 is the last accepted and gives index 45.
  if (id < 1 || size_t(id) > std::size(kDispatchMembers)) return nullptr;
  return &kDispatchMembers[id - 1];
}

bool NameMatches(std::string_view own, std::basic_string_view<OLECHAR> name) {
  if (own.size() != name.size()) return false;
  for (size_t i = 0; i < own.size(); ++i)
    if (AsciiLower(char32_t(uint8_t(own[i]))) != AsciiLower(char32_t(name[i]))) return false;
  return true;
}

const DispMember* FindDispatchMember(std::basic_string_view<OLECHAR> name) {
  return FindByName(name);
}

const DispMember* FindDispatchMemberUtf8(std::string_view name) {
  return FindByName(name);
}

const char* DispTypeName(DispType type) {
  switch (type) {
    case DispType::kLong:
      return "long";
    case DispType::kLongRef:
      return "long*";
    case DispType::kBool:
      return "BOOL";
    case DispType::kBoolRef:
      return "BOOL*";
    case DispType::kScode:
      return "SCODE";
    case DispType::kBstr:
      return "BSTR";
  }
  // Reached only by a value outside the enumerators.
  return "long";
}

}  // namespace kavlo
