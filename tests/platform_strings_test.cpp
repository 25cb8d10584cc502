// BSTR strings, the UTF-8 helpers, VARIANT clearing and GUID text.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "alloc_scope.h"
#include "kavlo/host.h"
#include "kavlo/platform.h"
#include "platform/guid.h"
#include "platform/strings.h"

namespace kavlo {
namespace {

TEST(PlatformBstr, LayoutIsByteLengthPrefixCharactersAndNul) {
  AllocationScope scope;
  BSTR s = SysAllocString(u"Cam");
  ASSERT_NE(s, nullptr);
  uint32_t prefix;
  // The four bytes before the characters hold the length in bytes without the terminator: 3
  // characters of 2 bytes give 6, while SysStringLen reports 3.
  std::memcpy(&prefix, reinterpret_cast<uint8_t*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  // Four units are read to take in the terminator; the explicit lengths keep both strings from
  // stopping at it.
  EXPECT_EQ(std::u16string(s, 4), std::u16string(u"Cam\0", 4));
  SysFreeString(s);
  EXPECT_TRUE(scope.Balanced());
}

TEST(PlatformBstr, AllocStringLenCopiesOrZeroes) {
  AllocationScope scope;
  const char16_t withNul[] = {u'a', u'\0', u'b'};
  // The given length decides how much is copied, so the NUL in the middle is kept as an ordinary
  // character.
  BSTR copy = SysAllocStringLen(withNul, 3);
  EXPECT_EQ(SysStringLen(copy), 3u);
  EXPECT_EQ(std::u16string(copy, 3), std::u16string(withNul, 3));
  // The source array has no terminator, so this one was added by the allocation.
  EXPECT_EQ(copy[3], u'\0');
  BSTR zeroed = SysAllocStringLen(nullptr, 5);
  EXPECT_EQ(SysStringLen(zeroed), 5u);
  // The loop includes index 5, the terminator after the five zeroed characters.
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(zeroed[i], u'\0');
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  // A null source gives null, whereas an empty one gives a real block. The scope therefore owns
  // three strings: copy, zeroed and empty.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_TRUE(scope.Owns(0, 0, 3));
  SysFreeString(copy);
  SysFreeString(zeroed);
  SysFreeString(empty);
  SysFreeString(nullptr);
  EXPECT_TRUE(scope.Balanced());
}

// The texts cover characters of one to four UTF-8 bytes, the empty string, which must still give a
// non-null BSTR, and an embedded NUL, which survives because lengths are carried along.
TEST(PlatformBstr, Utf8RoundTrips) {
  AllocationScope scope;
  const std::string texts[] = {"",
                               "Ostrel Camera (Serial)",
                               "caf\xC3\xA9",
                               "\xE2\x82\xAC 5",
                               "\xF0\x9F\x93\xB7 photo",
                               std::string("a\0b", 3)};
  for (const std::string& text : texts) {
    BSTR b = Utf8ToBstr(text);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BstrToUtf8(b), text);
    SysFreeString(b);
  }
  // U+1F4F7 becomes the pair 0xD83D 0xDCF7, and SysStringLen counts units, not characters.
  BSTR camera = Utf8ToBstr("\xF0\x9F\x93\xB7");
  EXPECT_EQ(SysStringLen(camera), 2u) << "a code point above U+FFFF takes a surrogate pair";
  SysFreeString(camera);
  // Null and empty strings both turn into "", so the difference is lost in this direction.
  EXPECT_EQ(BstrToUtf8(nullptr), "");
  EXPECT_TRUE(scope.Balanced());
}

// In these cases each rejected byte yields one U+FFFD and decoding resumes at the next byte. In E2
// 28 A1 the valid '(' in the middle is therefore kept between two replacements.
TEST(PlatformBstr, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"\xFF", u"\uFFFD"},                      // not a lead byte
      {"a\xC3", u"a\uFFFD"},                    // sequence cut by the end of the input
      {"\xE2\x28\xA1", u"\uFFFD(\uFFFD"},       // bad continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8.size();
  // A high surrogate followed by an ordinary letter, then a low surrogate with no partner. Each
  // becomes EF BF BD, the UTF-8 form of U+FFFD, and the 'y' is not swallowed.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00};
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(lone, 4)), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST(PlatformBstr, FailedAllocationGivesNull) {
  AllocationScope scope;
  // Only string allocations count towards this failure, so it hits the BSTR itself. The result is
  // null, which callers can tell from the non-null BSTR of an empty text.
  FailNthAllocation(1, AllocKind::kString);
  EXPECT_EQ(Utf8ToBstr("abc"), nullptr);
  EXPECT_TRUE(scope.Balanced());
}

// A counted object to watch VariantClear release its reference.
struct CountedUnknown : IUnknown {
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(PlatformVariant, ClearFreesStringsAndReleasesInterfaces) {
  AllocationScope scope;
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"text");
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_TRUE(scope.Balanced());

  CountedUnknown unk;
  // The second reference is the one handed to the variant; clearing must give back exactly that
  // one, taking the count from 2 to 1.
  unk.AddRef();
  v.vt = VT_UNKNOWN;
  v.punkVal = &unk;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(unk.refs, 1u);

  // By-reference values own nothing.
  BSTR owned = SysAllocString(u"kept");
  v.vt = VT_BYREF | VT_BSTR;
  // The variant points at the caller's variable. Were the string freed by the clear, the read
  // below would touch freed memory and the later SysFreeString would free it twice.
  v.pbstrVal = &owned;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(BstrToUtf8(owned), "kept");
  SysFreeString(owned);

  // An unknown type is refused and the variant keeps it, instead of being reset to VT_EMPTY.
  v.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(v.vt, 0x0FFF);
  EXPECT_TRUE(scope.Balanced());
}

TEST(PlatformGuid, KnownIdentifiersFormatAndParse) {
  struct Case {
    const GUID* guid;
    const char* text;
  };
  const Case cases[] = {
      {&IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {&IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
      {&IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"},
      {&IID_NULL, "{00000000-0000-0000-0000-000000000000}"},
      {&CLSID_ProgressControl, "{025F06E6-5503-11D1-91D7-0060081E8747}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatGuid(*c.guid), c.text);
    GUID parsed{};
    ASSERT_TRUE(ParseGuid(c.text, &parsed)) << c.text;
    EXPECT_TRUE(parsed == *c.guid) << c.text;
  }
  GUID lower{};
  // Parsing accepts lower-case digits and text without braces; formatting gives upper case within
  // braces.
  ASSERT_TRUE(ParseGuid("8f7b7696-fea0-11d0-b136-0060976b8bbb", &lower));
  EXPECT_EQ(FormatGuid(lower), "{8F7B7696-FEA0-11D0-B136-0060976B8BBB}");
  EXPECT_NE(IID_IHostProxy, IID_NULL);
}

// Braces must come as a pair or not at all, and nothing may follow the closing one. The row
// without its first dash has an extra digit at the end, so its length is right and only the dash
// positions give it away.
TEST(PlatformGuid, MalformedTextIsRefusedAndLeavesOutputAlone) {
  const char* bad[] = {"",
                       "{8F7B7696-FEA0-11D0-B136-0060976B8BBB",
                       "8F7B7696-FEA0-11D0-B136-0060976B8BBB}",
                       "{8F7B7696FEA0-11D0-B136-0060976B8BBBB}",
                       "{8F7B7696-FEA0-11D0-B136-0060976B8BBG}",
                       "(8F7B7696-FEA0-11D0-B136-0060976B8BBB)",
                       "{8F7B7696-FEA0-11D0-B136-0060976B8BBB}x"};
  for (const char* text : bad) {
    // Starts from a known identifier to show that a failed parse stores nothing, not even the
    // fields read before the error.
    GUID g = IID_IDispatch;
    EXPECT_FALSE(ParseGuid(text, &g)) << text;
    EXPECT_TRUE(g == IID_IDispatch) << text;
  }
}

}  // namespace
}  // namespace kavlo
