// JSON of the records the program prints.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "json_records.h"
#include "kavlo/results.h"
#include "session.h"

namespace kavlo::cli {
namespace {

using nlohmann::json;

// N is deduced from the array, so the copy cannot run past the field. A text of N characters or
// more fills it and leaves no NUL, while a shorter one is followed by zeros.
template <size_t N>
void SetText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// A code becomes text when its four bytes are printable, a trailing space included, and otherwise
// stays a number, so no code is lost or turned into unreadable text.
TEST(CliJsonTest, FourCharacterCodes) {
  EXPECT_EQ(FourCCJson(FourCC("baud")), json("baud"));
  EXPECT_EQ(FourCCJson(FourCC("JPG ")), json("JPG "));
  EXPECT_EQ(FourCCJson(0x01020304), json(0x01020304));
  EXPECT_EQ(FourCCJson(0x6261FF64), json(0x6261FF64u));               // a byte above ASCII
  // 0x62617564 is "baud"; the mask clears its last byte and gives 0x62617500, which must not be
  // shortened to "bau".
  EXPECT_EQ(FourCCJson(0x62617564 & 0xFFFFFF00), json(0x62617500u));  // a NUL
}

TEST(CliJsonTest, TextsStopAtTheirFields) {
  SpecificationRecord identity{};
  std::memset(identity.vdid, 'V', sizeof identity.vdid);  // 32 bytes, no NUL
  SetText(identity.ptid, "Model\xe9");                    // a Latin-1 byte
  identity.hwrv = 3;
  identity.sern = -5;
  SetText(identity.crstText, "ok");
  json j = ToJson(identity);
  EXPECT_EQ(j["vdid"], std::string(32, 'V'));  // not running on into ptid
  // The single byte 0xE9 becomes the two UTF-8 bytes C3 A9, as JSON text has to be UTF-8.
  EXPECT_EQ(j["ptid"], "Model\xc3\xa9");
  EXPECT_EQ(j["hwrv"], 3);
  EXPECT_EQ(j["sern"], -5);
  EXPECT_EQ(j["crstText"], "ok");
  // These fields were left zero, so only their presence is checked. The 15 keys here and the five
  // compared above make the 20 of the size check, which fails when a key is added to or dropped
  // from the record.
  for (const char* key : {"recordVersion", "fwrv", "fwcn", "cccn", "cacn", "ipcn", "ucrv", "ccsv",
                          "carv", "iprn", "pcnt", "scnt", "rams", "hprs", "crst"})
    EXPECT_TRUE(j.contains(key)) << key;
  EXPECT_EQ(j.size(), 20u);
  // By default nlohmann throws when it dumps a text that is not valid UTF-8, which a raw 0xE9 in
  // "ptid" would be.
  EXPECT_NO_THROW(DumpJson(j));
}

TEST(CliJsonTest, StatusErrorAndFileInfo) {
  StatusRecord status{};
  status.signedLevel = -2;
  status.reserved[4] = 9;
  status.stateWord2 = 0xFFFFFFFF;
  json s = ToJson(status);
  EXPECT_EQ(s["signedLevel"], -2);
  // Setting only the last of the five words shows that the whole array is listed, in order and
  // with its zeros.
  EXPECT_EQ(s["reserved"], json({0, 0, 0, 0, 9}));
  // All bits set must come out as 4294967295; a conversion through a signed 32-bit integer would
  // give -1.
  EXPECT_EQ(s["stateWord2"], 0xFFFFFFFFu);
  EXPECT_EQ(s.size(), 15u);

  ErrorRecord error{};
  // The seventh number, 7, has no key in the JSON: the comparison below is with the whole object,
  // so an extra key would fail it.
  error.errorTime = HostDateTime{2024, 2, 29, 23, 59, 58, 7};
  error.errorCode = 42;
  std::memset(error.errorText, 'E', sizeof error.errorText);
  json e = ToJson(error);
  EXPECT_EQ(e["errorTime"], json({{"year", 2024},
                                  {"month", 2},
                                  {"day", 29},
                                  {"hour", 23},
                                  {"minute", 59},
                                  {"second", 58}}));
  EXPECT_EQ(e["errorCode"], 42);
  EXPECT_EQ(e["errorText"], std::string(64, 'E'));

  // One text is shorter than its field and another fills all 32 bytes, so both ways for a text to
  // end are covered.
  FileInfo info{};
  info.imcnCode = FourCC("JPEG");
  info.fileLength = 12345;
  info.dateTime2.year = 1999;
  SetText(info.pathCopy, "1:DCIM/A.JPG");
  std::memset(info.imcnText, 'T', sizeof info.imcnText);
  json f = ToJson(info);
  EXPECT_EQ(f["imcnCode"], "JPEG");
  EXPECT_EQ(f["fileLength"], 12345);
  EXPECT_EQ(f["dateTime2"]["year"], 1999);
  EXPECT_EQ(f["pathCopy"], "1:DCIM/A.JPG");
  EXPECT_EQ(f["imcnText"], std::string(32, 'T'));
  EXPECT_EQ(f.size(), 14u);
}

TEST(CliJsonTest, FeatureValuesByType) {
  // Each value lives in a block of exactly its size, as GetFeature hands it out.
  FeatureValueRecord full{};
  full.featureCode = FourCC("baud");
  full.valueType = TAG_INTEGER;
  full.value.integer = -115200;
  // The block is cut to the size for the type, so only the start of the full record is copied.
  // Reading a larger member of the union would then run past the vector, which a memory checker
  // can report.
  std::vector<uint8_t> block(FeatureValueSize(TAG_INTEGER));
  std::memcpy(block.data(), &full, block.size());
  json i = FeatureValueJson(*reinterpret_cast<const FeatureValueRecord*>(block.data()));
  EXPECT_EQ(i, json({{"featureCode", "baud"}, {"valueType", 1}, {"value", -115200}}));

  full.valueType = TAG_BLOCK16;
  // 17 is 0x11, so byte k repeats its own hex digit: 0 gives 00, 10 gives aa and 15 gives ff. A
  // swapped or dropped byte shows at once in the expected text.
  for (int k = 0; k < 16; ++k) full.value.block16[k] = uint8_t(k * 17);
  block.assign(FeatureValueSize(TAG_BLOCK16), 0);
  std::memcpy(block.data(), &full, block.size());
  EXPECT_EQ(FeatureValueJson(*reinterpret_cast<const FeatureValueRecord*>(block.data()))["value"],
            "00112233445566778899aabbccddeeff");

  // A code of 1 has no printable form, so the JSON must hold it as a number even though the value
  // is a text.
  full.featureCode = 0x00000001;
  full.valueType = TAG_TEXT;
  std::memset(full.value.text, 'x', 32);
  json t = FeatureValueJson(full);
  EXPECT_EQ(t["featureCode"], 1);
  EXPECT_EQ(t["value"], std::string(32, 'x'));
}

// Builds a choice list whose header claims `count` entries while the block has room for `held`.
// Equal arguments give a consistent record; a larger count gives one that promises more than it
// carries.
std::vector<uint8_t> ChoiceList(uint32_t count, uint32_t held) {
  std::vector<uint8_t> block(ChoiceListSize(held), 0);
  auto* r = reinterpret_cast<ChoiceListRecord*>(block.data());
  r->head.featureCode = FourCC("cmpt");
  r->head.kind = CAP_CHOICE_LIST;
  SetText(r->head.caption, "Ports");
  r->entryCount = count;
  r->defaultValue = 0;
  for (uint32_t i = 0; i < held; ++i) {
    ChoiceEntry* e = ChoiceEntries(r) + i;
    std::memset(e->label, 'A' + char(i), 32);  // labels from the camera need no NUL
    // Values start one below the index, so the entries hold -1, 0 and so on, and a negative value
    // is covered as well.
    e->value = int32_t(i) - 1;
  }
  return block;
}

TEST(CliJsonTest, CapabilityRecordsOfEachKind) {
  std::vector<uint8_t> list = ChoiceList(2, 2);
  json c = CapabilityJson(reinterpret_cast<const CapabilityHead*>(list.data()), list.size());
  EXPECT_EQ(c["featureCode"], "cmpt");
  EXPECT_EQ(c["kind"], 9);
  EXPECT_EQ(c["caption"], "Ports");
  EXPECT_EQ(c["entryCount"], 2);
  EXPECT_EQ(c["defaultValue"], 0);
  EXPECT_EQ(c["entries"], json::array({{{"label", std::string(32, 'A')}, {"value", -1}},
                                       {{"label", std::string(32, 'B')}, {"value", 0}}}));

  // A count larger than the block lists only the entries the block holds.
  std::vector<uint8_t> lying = ChoiceList(1000, 1);
  // The block's size, passed beside the pointer, limits the entries to one, while "entryCount"
  // still reports the 1000 found in the record.
  json l = CapabilityJson(reinterpret_cast<const CapabilityHead*>(lying.data()), lying.size());
  EXPECT_EQ(l["entryCount"], 1000);
  EXPECT_EQ(l["entries"].size(), 1u);

  RangeRecord range{};
  range.head.featureCode = FourCC("evts");
  range.head.kind = CAP_SIGNED_RANGE;
  range.minimum = -10;
  range.maximum = 3000;
  range.defaultValue = 500;
  // The whole record is passed with its own size, which is what lets this kind be read as a range
  // with its three numbers.
  json r = CapabilityJson(&range.head, sizeof range);
  EXPECT_EQ(r["kind"], 2);
  EXPECT_EQ(r["minimum"], -10);
  EXPECT_EQ(r["maximum"], 3000);
  EXPECT_EQ(r["defaultValue"], 500);
  EXPECT_FALSE(r.contains("entries"));

  NamedValueRecord named{};
  named.head.featureCode = FourCC("name");
  named.head.kind = TAG_TEXT;
  std::memset(named.value.text, 'n', 32);
  json n = CapabilityJson(&named.head, sizeof named);
  EXPECT_EQ(n["value"], std::string(32, 'n'));
  named.head.kind = 5;  // another 4-byte type
  named.value.integer = 77;
  // 44 bytes are the 40 of the head and 4 of the value, so the rest of the union lies outside the
  // size given.
  EXPECT_EQ(CapabilityJson(&named.head, 44)["value"], 77);
  // An integer value has the kind of a range; its 44-byte block tells it apart.
  named.head.kind = TAG_INTEGER;
  json v = CapabilityJson(&named.head, 44);
  EXPECT_EQ(v["value"], 77);
  EXPECT_FALSE(v.contains("minimum"));
  // A bare head carries no value, and nothing past the block is read.
  EXPECT_FALSE(CapabilityJson(&named.head, 40).contains("value"));
}

TEST(CliJsonTest, FileRefListsAndResults) {
  HostFileRef refs[2]{};
  refs[0].kind = 1;
  refs[0].drive = 1;
  SetText(refs[0].path, "1:DCIM/");
  refs[1].kind = 1;
  refs[1].drive = -1;
  std::memset(refs[1].path, 'P', sizeof refs[1].path);
  json j = FileRefListJson(refs, 2);
  EXPECT_EQ(j["count"], 2);
  EXPECT_EQ(j["entries"][0], json({{"kind", 1}, {"drive", 1}, {"path", "1:DCIM/"}}));
  EXPECT_EQ(j["entries"][1]["path"], std::string(64, 'P'));
  EXPECT_EQ(j["entries"][1]["drive"], -1);
  // A null pointer is accepted with a count of 0, and "entries" is then an empty list, not a null,
  // so a reader can loop over it without a special case.
  EXPECT_EQ(FileRefListJson(nullptr, 0), json({{"count", 0}, {"entries", json::array()}}));
  // A negative count lists nothing; taken as an unsigned size it would run far past the two
  // entries.
  EXPECT_EQ(FileRefListJson(refs, -3)["entries"].size(), 0u);

  EXPECT_EQ(ResultJson(RESULT_NO_CAMERA), json({{"result", RESULT_NO_CAMERA},
                                                {"name", "RESULT_NO_CAMERA"},
                                                {"message", ResultMessage(RESULT_NO_CAMERA)}}));
  // A code below the base carries the camera's own status in its distance from it, here 5, so it
  // takes the name of the base.
  EXPECT_EQ(ResultJson(RESULT_CAMERA_STATUS_BASE - 5)["name"], "RESULT_CAMERA_STATUS_BASE");
}

// Texts from the camera reach a terminal only with their control characters spelled out.
TEST(CliTerminalTextTest, ControlCharactersAreSpelledOut) {
  // The fields are std::string, not plain pointers, because one row contains a NUL, at which a C
  // string would end.
  struct Row {
    std::string in;
    std::string out;
  };
  // In the C1 row the literal is split before "2J", since a hex escape takes every hex digit that
  // follows and would swallow the 2. Its two bytes C2 9B are one character, so they come out as a
  // single \x9b.
  const std::vector<Row> rows = {
      {"PIC00001.JPG", "PIC00001.JPG"},
      {"A\x1b[31mB.TXT", "A\\x1b[31mB.TXT"},  // an escape sequence
      {"C\nD.TXT", "C\\x0aD.TXT"},            // a new line
      {"back\rover", "back\\x0dover"},        // a carriage return
      {std::string("\x00\x01\x1f", 3), "\\x00\\x01\\x1f"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "2J",
       "\\x9b2J"},  // C1 CSI, as a camera byte 0x9b becomes in UTF-8
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\x80\\x9f\xc2\xa0"},  // U+00A0 is printable
      {"caf\xc3\xa9 ~", "caf\xc3\xa9 ~"},  // other UTF-8 and the last printable ASCII
      {"\xc2", "\xc2"},                    // a lone lead byte at the end
  };
  for (const Row& row : rows) EXPECT_EQ(ForTerminal(row.in), row.out) << row.in;
}

TEST(CliTerminalTextTest, HumanTextSpellsOutControlCharactersOfKeysAndValues) {
  const json record = {{"path", "1:DCIM/A\x1b[2JB"},
                       {"entries", json::array({{{"path", "1:X\nY"}}})},
                       {"list", json::array({"a\rb"})},
                       {"nested", {{"k\x07", "v"}}}};
  const std::string text = HumanText(record);
  // New lines are let through because HumanText ends its own lines with them. The cast keeps UTF-8
  // bytes of 0x80 and above from counting as negative where char is signed.
  for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << text;
  EXPECT_NE(text.find("path: 1:DCIM/A\\x1b[2JB\n"), std::string::npos) << text;
  // The new line inside the path is spelled out, so a name from the camera cannot start a line of
  // its own in the listing.
  EXPECT_NE(text.find("  - path=1:X\\x0aY\n"), std::string::npos) << text;
  EXPECT_NE(text.find("list: a\\x0db\n"), std::string::npos) << text;
  // The control character here is in a key, not a value, and in a nested object, so the spelling
  // out must reach both.
  EXPECT_NE(text.find("  k\\x07: v\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kavlo::cli
