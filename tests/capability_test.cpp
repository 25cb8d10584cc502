// GetFeatureCapability: the records the control builds for the pseudo-features, and camera
// answers of every kind rewritten into the host's records, malformed ones included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_scope.h"
#include "emulator/feature_model.h"
#include "features_fixture.h"

namespace kavlo {
namespace {

using emu::CapabilityAnswer;

// The text of a 32-byte field, which must hold a terminating zero.
std::string FieldText(const char (&field)[32]) {
  // A failed EXPECT does not stop the test, so strnlen bounds the copy: a field without a zero
  // yields all 32 characters instead of a read past its end.
  EXPECT_NE(std::memchr(field, 0, 32), nullptr);
  return std::string(field, strnlen(field, 32));
}

// What the record for one pseudo-feature must hold. The entries are listed in the order the record
// must have them, label first and then value.
struct PseudoRow {
  const char* code;
  const char* caption;
  int32_t defaultValue;
  std::vector<std::pair<std::string, int32_t>> entries;
};

TEST(CapabilityPseudoTest, ChoiceListsAreBuiltWithoutACamera) {
  // FourCC is given five characters, the terminating zero included, just as a literal would supply
  // them. The cast matches the signed 32-bit defaults and entry values the codes are compared
  // with.
  const auto code = [](const char* c) { return int32_t(FourCC({c[0], c[1], c[2], c[3], 0})); };
  const PseudoRow rows[] = {
      {"baud",
       "Baud rates",
       115200,
       {{"115200", 115200},
        {"57600", 57600},
        {"38400", 38400},
        {"19200", 19200},
        {"14400", 14400},
        {"9600", 9600}}},
      {"cmpt",
       "Ports",
       0,
       {{"auto", 0}, {"COM1", 1}, {"COM2", 2}, {"COM3", 3}, {"COM4", 4}, {"COM5", 5}, {"COM6", 6}}},
      {"cmpc",
       "Actual port",
       0,
       {{"Unknown", 0},
        {"COM1", 1},
        {"COM2", 2},
        {"COM3", 3},
        {"COM4", 4},
        {"COM5", 5},
        {"COM6", 6}}},
      {"eras", "EraseFile types", code("iers"), {{"Can erase single file", code("iers")}}},
      {"pget",
       "GetData types",
       code("file"),
       {{"file", code("file")},
        {"backstore", code("bkst")},
        {"thumbnail (RGB)", code("thum")},
        {"screennail (backstore)", code("snal")},
        {"audio", code("audo")},
        {"raw thumbnail", code("rthm")},
        {"raw screennail", code("rscn")}}},
      {"pset",
       "SetData types",
       code("file"),
       {{"file", code("file")}, {"backstore", code("bkst")}}},
  };
  CKavloCtrl ctrl(NoPortsAllowed());
  for (const PseudoRow& row : rows) {
    SCOPED_TRACE(row.code);
    // The control is made before the scope, so only blocks from this one request are counted.
    AllocationScope scope;
    CapabilityHead* head = nullptr;
    ASSERT_EQ(ctrl.GetFeatureCapability(code(row.code), &head), 0);
    // The caller gets exactly one task-memory block, with the entries inside it, and the single
    // CoTaskMemFree below releases it all.
    EXPECT_TRUE(scope.Owns(0, 1));
    const size_t n = row.entries.size();
    // A list record is a 40-byte head (feature code, kind and a 32-byte caption), the entry count
    // and the default, then 36 bytes per entry for a 32-byte label and its value. The six baud
    // rates give 48 + 36 * 6 = 264.
    EXPECT_EQ(TaskBlockSize(head), 48 + 36 * n);
    auto* list = reinterpret_cast<ChoiceListRecord*>(head);
    EXPECT_EQ(int32_t(head->featureCode), code(row.code));
    EXPECT_EQ(head->kind, CAP_CHOICE_LIST);
    EXPECT_EQ(FieldText(head->caption), row.caption);
    EXPECT_EQ(list->entryCount, n);
    EXPECT_EQ(list->defaultValue, row.defaultValue);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(FieldText(ChoiceEntries(list)[i].label), row.entries[i].first);
      EXPECT_EQ(ChoiceEntries(list)[i].value, row.entries[i].second);
    }
    CoTaskMemFree(head);
  }
}

// The one pseudo-feature here that is a range. Its record is the 40-byte head followed by three
// 32-bit numbers, 40 + 3 * 4 = 52 bytes, with no entry list.
TEST(CapabilityPseudoTest, StatusDelayIsARange) {
  CKavloCtrl ctrl(NoPortsAllowed());
  AllocationScope scope;
  CapabilityHead* head = nullptr;
  ASSERT_EQ(ctrl.GetFeatureCapability(FourCC("evts"), &head), 0);
  EXPECT_EQ(TaskBlockSize(head), 52u);
  const auto* range = reinterpret_cast<const RangeRecord*>(head);
  EXPECT_EQ(head->featureCode, FourCC("evts"));
  EXPECT_EQ(head->kind, CAP_RANGE);
  EXPECT_EQ(FieldText(head->caption), "GetStatus delay");
  EXPECT_EQ(range->minimum, 200);
  EXPECT_EQ(range->maximum, 3000);
  EXPECT_EQ(range->defaultValue, 500);
  CoTaskMemFree(head);
  EXPECT_TRUE(scope.Balanced());
}

// A zero feature code and a null result pointer are both refused as invalid arguments, and neither
// they nor a failed allocation may leave a block behind.
TEST(CapabilityPseudoTest, ArgumentsAndMemory) {
  CKavloCtrl ctrl(NoPortsAllowed());
  AllocationScope scope;
  CapabilityHead* head = reinterpret_cast<CapabilityHead*>(&scope);
  EXPECT_EQ(ctrl.GetFeatureCapability(0, &head), RESULT_INVALID_ARG);
  EXPECT_EQ(ctrl.GetFeatureCapability(FourCC("baud"), nullptr), RESULT_INVALID_ARG);
  // One code for each record shape the control builds itself: "baud" is a choice list and "evts" a
  // range.
  for (const char* c : {"baud", "evts"}) {
    FailNthAllocation(1, AllocKind::kTask);
    // Any non-null address will do: it is never read, and the null check below then proves that
    // the failed call cleared the pointer.
    head = reinterpret_cast<CapabilityHead*>(&scope);
    EXPECT_EQ(ctrl.GetFeatureCapability(FourCC({c[0], c[1], c[2], c[3], 0}), &head),
              RESULT_OUT_OF_MEMORY);
    EXPECT_EQ(head, nullptr);
  }
  EXPECT_TRUE(scope.Balanced());
}

// --- Camera answers ---

class CapabilityCameraTest : public ::testing::Test, protected FeatureWorld {
 protected:
  // Gives feature `code` this capability answer and asks for it. On success *head is the
  // caller's block; on failure it must be null with nothing left behind.
  LONG Ask(const char* code, const CapabilityAnswer& answer, CapabilityHead** head) {
    const uint32_t c = FourCC({code[0], code[1], code[2], code[3], 0});
    // Find's result is used unchecked, so `code` must name a feature the emulated camera's model
    // has.
    Model().Find(c)->capability = answer;
    // The scope covers the request alone. On success its check runs while the block is still live,
    // and the block outlives the scope, so the caller of Ask must free it.
    AllocationScope scope;
    *head = reinterpret_cast<CapabilityHead*>(this);
    const LONG result = ctrl.GetFeatureCapability(LONG(c), head);
    // The same command is expected whatever the result, since an answer can be refused only after
    // the camera has been asked for it.
    EXPECT_EQ(LastCommand(), Request(0x10, {c}));
    if (result == 0) {
      EXPECT_TRUE(scope.Owns(0, 1));
    } else {
      EXPECT_EQ(*head, nullptr);
      EXPECT_TRUE(scope.Balanced());
    }
    // An answer the control refuses is not a link failure and must not end the connection.
    EXPECT_TRUE(Connected());
    return result;
  }
};

// A negative minimum alone does not make a range signed; the maximum must also not lie below it.
// So -10..10 and -5..-5 are CAP_SIGNED_RANGE, while -5..-10 stays CAP_RANGE like 0..10. The three
// numbers are handed out unchanged in every case, reversed bounds included.
TEST_F(CapabilityCameraTest, RangeKindFollowsTheSignOfItsMinimum) {
  struct Row {
    int32_t minimum, maximum, defaultValue;
    uint32_t kind;
  };
  const Row rows[] = {
      {-10, 10, 0, CAP_SIGNED_RANGE}, {0, 10, 5, CAP_RANGE},     {-5, -10, -7, CAP_RANGE},
      {-5, -5, -5, CAP_SIGNED_RANGE}, {1, 65535, 60, CAP_RANGE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.minimum) + ".." + std::to_string(row.maximum));
    CapabilityHead* head = nullptr;
    ASSERT_EQ(
        Ask("expo", CapabilityAnswer::Range("Exposure", row.minimum, row.maximum, row.defaultValue),
            &head),
        0);
    EXPECT_EQ(TaskBlockSize(head), 52u);
    const auto* range = reinterpret_cast<const RangeRecord*>(head);
    EXPECT_EQ(head->featureCode, FourCC("expo"));
    EXPECT_EQ(head->kind, row.kind);
    EXPECT_EQ(FieldText(head->caption), "Exposure");
    EXPECT_EQ(range->minimum, row.minimum);
    EXPECT_EQ(range->maximum, row.maximum);
    EXPECT_EQ(range->defaultValue, row.defaultValue);
    CoTaskMemFree(head);
  }
}

TEST_F(CapabilityCameraTest, ChoiceListMustHoldEveryEntry) {
  // A 32-byte label arrives without a terminating zero and stays as it came.
  const std::string longLabel = "0123456789abcdefghijklmnopqrstuv";
  CapabilityAnswer list =
      CapabilityAnswer::ChoiceList("Flash", -2, {{"auto", 0}, {"on", 1}, {longLabel, -2}});
  CapabilityHead* head = nullptr;
  ASSERT_EQ(Ask("flsh", list, &head), 0);
  // 48 + 36 * 3 entries = 156 bytes.
  EXPECT_EQ(TaskBlockSize(head), 156u);
  auto* record = reinterpret_cast<ChoiceListRecord*>(head);
  EXPECT_EQ(head->featureCode, FourCC("flsh"));
  EXPECT_EQ(head->kind, CAP_CHOICE_LIST);
  EXPECT_EQ(FieldText(head->caption), "Flash");
  EXPECT_EQ(record->entryCount, 3u);
  EXPECT_EQ(record->defaultValue, -2);
  EXPECT_EQ(std::string(ChoiceEntries(record)[1].label), "on");
  EXPECT_EQ(ChoiceEntries(record)[1].value, 1);
  // This label fills its field and has no terminating zero, so it is compared by length; reading
  // it as a C string would run on into the value after it.
  EXPECT_EQ(std::string(ChoiceEntries(record)[2].label, 32), longLabel);
  EXPECT_EQ(ChoiceEntries(record)[2].value, -2);
  CoTaskMemFree(head);

  struct Row {
    const char* name;
    std::optional<size_t> cutTo;
    std::optional<uint32_t> count;
  };
  // The last entry starts at byte 120, so 150 and 155 bytes cut into it; 40 bytes lack the count
  // and 44 lack the default. Four entries would need 192 bytes. For 0x80000003 entries, 36 times
  // the count is 108 in 32-bit arithmetic, and 48 + 108 is again 156: a size check that wrapped
  // would accept this list.
  const Row refused[] = {
      {"150 of 156 bytes", 150, std::nullopt}, {"155 of 156 bytes", 155, std::nullopt},
      {"head only", 40, std::nullopt},         {"count without default", 44, std::nullopt},
      {"count promises 4", std::nullopt, 4},   {"count with top bit", std::nullopt, 0x80000003u},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.name);
    // Each row changes a fresh copy of the good list, so one row's cut or count does not carry
    // over into the next.
    CapabilityAnswer bad = list;
    bad.cutTo = row.cutTo;
    bad.entryCountOverride = row.count;
    EXPECT_EQ(Ask("flsh", bad, &head), RESULT_INVALID_ARG);
  }
}

// The camera sends head, type word and value, so its value starts at byte 44. The host's record
// has the type in the head's kind instead and the value at byte 40, giving 40 + 32 = 72 bytes for
// a text, 40 + 16 = 56 for a block and 40 + 4 = 44 for an integer.
TEST_F(CapabilityCameraTest, SingleValueDropsItsTypeWordAndKeepsTheValue) {
  // A text of the full width leaves no room for a terminating zero, so losing or overwriting its
  // last byte would show.
  const std::string text32 = "Owner name of exactly 32 bytes!!";
  ASSERT_EQ(text32.size(), 32u);
  std::array<uint8_t, 16> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0x80 + i);
  struct Row {
    emu::TagItemData value;
    size_t size;
    std::vector<uint8_t> expected;
  };
  // Texts and blocks keep their byte order, while an integer lies in the host's little-endian
  // order: 0x11223344 is read back as 44 33 22 11.
  const Row rows[] = {
      {emu::TagItemData::Text(FourCC("ownr"), text32), 72,
       std::vector<uint8_t>(text32.begin(), text32.end())},
      {emu::TagItemData::Block16(FourCC("ownr"), key), 56,
       std::vector<uint8_t>(key.begin(), key.end())},
      {emu::TagItemData::Integer(FourCC("ownr"), 0x11223344), 44, {0x44, 0x33, 0x22, 0x11}},
      {emu::TagItemData::Integer(FourCC("ownr"), 0xA0B0C0D0, 5), 44, {0xD0, 0xC0, 0xB0, 0xA0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    CapabilityHead* head = nullptr;
    ASSERT_EQ(Ask("ownr", CapabilityAnswer::Single("Owner", row.value), &head), 0);
    EXPECT_EQ(TaskBlockSize(head), row.size);
    EXPECT_EQ(head->featureCode, FourCC("ownr"));
    EXPECT_EQ(head->kind, row.value.type);
    EXPECT_EQ(FieldText(head->caption), "Owner");
    // Compares raw bytes at offset 40, directly after the head, where the type word stood in the
    // camera's record.
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(head) + 40, row.expected.data(),
                          row.expected.size()),
              0);
    CoTaskMemFree(head);
  }
}

// A text or block the camera cuts short is handed out with the whole value of its type, the
// bytes that did not come zero: a host reading the value by its type stays inside the block.
TEST_F(CapabilityCameraTest, ASingleValueCutShortIsPaddedToItsType) {
  struct Row {
    emu::TagItemData value;
    size_t cutTo;  // record bytes the camera sends (head, type, then some of the value)
    size_t size;
    std::vector<uint8_t> expected;  // the value as handed out
  };
  // Of the 46 bytes sent, 44 are head and type, so only "ab" of the text arrives and the other 30
  // bytes must be zero.
  std::vector<uint8_t> text(32, 0);
  text[0] = 'a';
  text[1] = 'b';
  // Here 45 bytes leave one byte of the block, the 9; the 8 and 7 after it never arrive.
  std::vector<uint8_t> block(16, 0);
  block[0] = 9;
  const Row rows[] = {
      {emu::TagItemData::Text(FourCC("ownr"), "abcdefgh"), 46, 72, text},
      {emu::TagItemData::Block16(FourCC("ownr"), {9, 8, 7}), 45, 56, block},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    CapabilityAnswer answer = CapabilityAnswer::Single("Owner", row.value);
    answer.cutTo = row.cutTo;
    CapabilityHead* head = nullptr;
    ASSERT_EQ(Ask("ownr", answer, &head), 0);
    // This must stop the test on failure, because the comparison below reads the whole value and
    // would run past the end of a smaller block.
    ASSERT_EQ(TaskBlockSize(head), row.size);
    EXPECT_EQ(head->kind, row.value.type);
    const auto* value = reinterpret_cast<const uint8_t*>(head) + 40;
    EXPECT_EQ(std::vector<uint8_t>(value, value + row.expected.size()), row.expected);
    CoTaskMemFree(head);
  }
}

// The result depends on how far the answer can be understood. A known kind with too few bytes is
// RESULT_INVALID_ARG, an unknown or incomplete kind is RESULT_BAD_RESPONSE, and an empty record is
// RESULT_NOT_AVAILABLE.
TEST_F(CapabilityCameraTest, MalformedAnswersAreRefused) {
  const CapabilityAnswer text = CapabilityAnswer::Single("Owner", emu::TagItemData::Text(0, "x"));
  const CapabilityAnswer integer =
      CapabilityAnswer::Single("Owner", emu::TagItemData::Integer(0, 1));
  const auto cut = [](CapabilityAnswer a, size_t n) {
    a.cutTo = n;
    return a;
  };
  // Starts from a complete range, so the kind is the only thing wrong with the answer.
  const auto kind = [](uint32_t k) {
    CapabilityAnswer a = CapabilityAnswer::Range("Odd", 0, 1, 0);
    a.kind = k;
    return a;
  };
  struct Row {
    const char* name;
    CapabilityAnswer answer;
    LONG result;
  };
  // A text with no value byte at all (44) is refused, though a partial one is padded. An integer
  // is never padded: 46 bytes hold only two of its four. A range needs all 52 bytes, and 6 bytes
  // end inside the kind, which occupies bytes 4 to 7.
  const Row rows[] = {
      {"single value: head and type only", cut(text, 44), RESULT_INVALID_ARG},
      {"single value: head only", cut(text, 40), RESULT_INVALID_ARG},
      {"single value: 32-bit value cut short", cut(integer, 46), RESULT_INVALID_ARG},
      {"range: 51 bytes", cut(CapabilityAnswer::Range("R", -1, 1, 0), 51), RESULT_INVALID_ARG},
      {"range: head only", cut(CapabilityAnswer::Range("R", -1, 1, 0), 40), RESULT_INVALID_ARG},
      {"kind 0", kind(0), RESULT_BAD_RESPONSE},
      {"kind 4", kind(4), RESULT_BAD_RESPONSE},
      {"kind 9", kind(9), RESULT_BAD_RESPONSE},
      {"kind cut short", cut(CapabilityAnswer::Range("R", 0, 1, 0), 6), RESULT_BAD_RESPONSE},
      {"no record at all", cut(CapabilityAnswer::Range("R", 0, 1, 0), 0), RESULT_NOT_AVAILABLE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CapabilityHead* head = nullptr;
    // Ask itself checks that a refusal leaves a null pointer, no blocks and a live connection, so
    // only the result is compared here.
    EXPECT_EQ(Ask("ownr", row.answer, &head), row.result);
  }
}

TEST_F(CapabilityCameraTest, CameraStatusAndFailedLink) {
  AllocationScope scope;
  CapabilityHead* head = reinterpret_cast<CapabilityHead*>(&scope);
  // The feature stays in the model but has no capability to give, so the camera answers with a
  // status. The host sees it as an offset from RESULT_CAMERA_STATUS_BASE, and the connection
  // survives.
  Model().Find(FourCC("zoom"))->capability.reset();
  EXPECT_EQ(ctrl.GetFeatureCapability(FourCC("zoom"), &head), RESULT_CAMERA_STATUS_BASE - 7);
  EXPECT_EQ(head, nullptr);
  EXPECT_TRUE(Connected());

  // A camera that does not answer is a link failure, unlike the status above, and the control
  // drops the connection. This part comes last because nothing after it could reach the camera.
  SilenceCamera();
  head = reinterpret_cast<CapabilityHead*>(&scope);
  EXPECT_EQ(ctrl.GetFeatureCapability(FourCC("expo"), &head), RESULT_COMM_FAILED);
  EXPECT_EQ(head, nullptr);
  EXPECT_FALSE(Connected());
  EXPECT_TRUE(scope.Balanced());
}

TEST_F(CapabilityCameraTest, OutOfMemoryLeavesTheResultPointerNull) {
  // Connecting first keeps its own allocations away from the armed failure, which is meant for the
  // capability record.
  ASSERT_EQ(ctrl.Connect(TRUE), 0);
  for (const char* c : {"flsh", "expo", "ownr"}) {
    SCOPED_TRACE(c);
    // A new scope for each code means that its destructor disarms the failure before the next
    // pass.
    AllocationScope scope;
    FailNthAllocation(1, AllocKind::kTask);
    CapabilityHead* head = reinterpret_cast<CapabilityHead*>(&scope);
    EXPECT_EQ(ctrl.GetFeatureCapability(FourCC({c[0], c[1], c[2], c[3], 0}), &head),
              RESULT_OUT_OF_MEMORY);
    EXPECT_EQ(head, nullptr);
    EXPECT_TRUE(scope.Balanced());
  }
}

}  // namespace
}  // namespace kavlo
