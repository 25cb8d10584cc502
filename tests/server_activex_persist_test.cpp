// What the control keeps and what it connects: its version through a stream and a property bag,
// and its one event connection point with the sinks it holds.
#include <gtest/gtest.h>

#include <vector>

#include "server_activex_control_test.h"
#include "server_activex_fakes.h"

namespace kavlo {
namespace {

using ActiveXPersist = ActiveXControlTest;
using ActiveXEvents = ActiveXControlTest;

// The property name under which the control saves its version. A test value stored under another
// name would look to Load like a bag with nothing saved.
const std::u16string kVersion = u"_Version";

TEST_F(ActiveXPersist, StreamHoldsVersionOneZeroAndLoadsItBack) {
  auto* persist = As<IPersistStreamInit>(IID_IPersistStreamInit);
  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Kavlo);
  EXPECT_EQ(persist->InitNew(), S_OK);
  // S_FALSE is the answer for an unchanged object, both after InitNew and after saving.
  EXPECT_EQ(persist->IsDirty(), S_FALSE);

  MemoryStream stream;
  ASSERT_EQ(persist->Save(&stream, TRUE), S_OK);
  // Minor 0 in the low word, major 1 in the high word, little-endian.
  EXPECT_EQ(stream.bytes, (std::vector<BYTE>{0x00, 0x00, 0x01, 0x00}));
  ULARGE_INTEGER max{};
  EXPECT_EQ(persist->GetSizeMax(&max), S_OK);
  // The announced maximum must cover what Save writes, and here it matches the four bytes exactly.
  EXPECT_EQ(max.QuadPart, stream.bytes.size());
  EXPECT_EQ(persist->IsDirty(), S_FALSE);

  // Save left the position at 4, the end of the stream. Without the rewind, Load would find no
  // bytes and fail.
  stream.position = 0;
  EXPECT_EQ(persist->Load(&stream), S_OK);
  EXPECT_EQ(stream.position, 4u);
  EXPECT_EQ(stream.refs, 1u);  // nothing kept
  persist->Release();
}

TEST_F(ActiveXPersist, StreamLoadAcceptsOlderVersionsOnly) {
  auto* persist = As<IPersistStreamInit>(IID_IPersistStreamInit);
  // Read as a little-endian number, the four bytes give major times 65536 plus minor. Bytes 05 00
  // 00 00 are 5 and load, while 01 00 01 00 are 0x00010001, one above the control's own
  // 0x00010000, and are refused.
  const struct {
    std::vector<BYTE> bytes;
    HRESULT expected;
  } cases[] = {
      {{0x00, 0x00, 0x01, 0x00}, S_OK},       // 1.0
      {{0x05, 0x00, 0x00, 0x00}, S_OK},       // 0.5
      {{0x00, 0x00, 0x00, 0x00}, S_OK},       // 0.0
      {{0x01, 0x00, 0x01, 0x00}, E_FAIL},     // 1.1, newer
      {{0x00, 0x00, 0x02, 0x00}, E_FAIL},     // 2.0, newer
      {{0x00, 0x00, 0x01}, STG_E_READFAULT},  // cut short
      {{}, STG_E_READFAULT},                  // empty
  };
  for (const auto& row : cases) {
    // A new stream for each row starts at position 0, so no row depends on how far the one before
    // it was read.
    MemoryStream stream;
    stream.bytes = row.bytes;
    EXPECT_EQ(persist->Load(&stream), row.expected) << row.bytes.size() << " bytes";
  }
  EXPECT_EQ(persist->Load(nullptr), E_POINTER);
  persist->Release();
}

TEST_F(ActiveXPersist, PropertyBagHoldsVersionOneZeroAndLoadsOlderOnes) {
  auto* persist = As<IPersistPropertyBag>(IID_IPersistPropertyBag);
  EXPECT_EQ(persist->InitNew(), S_OK);
  MemoryBag saved;
  ASSERT_EQ(persist->Save(&saved, TRUE, TRUE), S_OK);
  ASSERT_EQ(saved.values.size(), 1u);
  ASSERT_EQ(saved.values.count(kVersion), 1u);
  EXPECT_EQ(saved.values[kVersion].vt, VT_I4);
  EXPECT_EQ(saved.values[kVersion].lVal, 0x00010000);
  // What Save wrote must load again, so the control's own version counts as acceptable.
  EXPECT_EQ(persist->Load(&saved, nullptr), S_OK);

  const struct {
    const char* what;
    // A lambda converts to this plain function pointer only if it captures nothing. kVersion can
    // still be used inside because it has namespace scope.
    void (*fill)(MemoryBag&);
    HRESULT expected;
  } cases[] = {
      {"older integer", [](MemoryBag& b) { b.PutLong(kVersion, 0x5); }, S_OK},
      {"text", [](MemoryBag& b) { b.PutText(kVersion, u"65536"); }, S_OK},
      {"nothing saved", [](MemoryBag&) {}, S_OK},
      {"newer integer", [](MemoryBag& b) { b.PutLong(kVersion, 0x00020000); }, E_FAIL},
      {"newer text", [](MemoryBag& b) { b.PutText(kVersion, u"65537"); }, E_FAIL},
      {"not a number", [](MemoryBag& b) { b.PutText(kVersion, u"1.0x"); }, E_FAIL},
      {"too long", [](MemoryBag& b) { b.PutText(kVersion, u"00000000000065536"); }, E_FAIL},
  };
  // An empty bag answers E_INVALIDARG for the name, yet Load succeeds, so a missing version is no
  // error. The overlong text is refused although its digits also amount to 65536.
  for (const auto& row : cases) {
    MemoryBag bag;
    row.fill(bag);
    EXPECT_EQ(persist->Load(&bag, nullptr), row.expected) << row.what;
  }
  persist->Release();
}

TEST_F(ActiveXEvents, OneConnectionPointForTheEventInterface) {
  auto* container = As<IConnectionPointContainer>(IID_IConnectionPointContainer);
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(container->FindConnectionPoint(DIID__DKavloEvents, &point), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID__DKavloEvents);
  IConnectionPointContainer* back = nullptr;
  ASSERT_EQ(point->GetConnectionPointContainer(&back), S_OK);
  // The point must lead back to the same container pointer, and that pointer comes with a
  // reference of its own.
  EXPECT_EQ(back, container);
  back->Release();

  IConnectionPoint* other = reinterpret_cast<IConnectionPoint*>(1);
  // _DKavlo is the interface the control implements, not one it calls on sinks, so there is no
  // connection point for it.
  EXPECT_EQ(container->FindConnectionPoint(DIID__DKavlo, &other), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(other, nullptr);

  // The enumerator lists that one point and then nothing; Reset, Skip and Clone agree.
  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
  IConnectionPoint* listed[2] = {};
  // The start value 9 makes it visible that Next writes the count. Asking for two with one left
  // delivers one and answers S_FALSE.
  ULONG fetched = 9;
  EXPECT_EQ(points->Next(2, listed, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(listed[0], point);
  listed[0]->Release();
  // The enumerator now stands at its end, so even a request for one gives nothing.
  EXPECT_EQ(points->Next(1, listed, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(points->Reset(), S_OK);
  IEnumConnectionPoints* copy = nullptr;
  // The copy is taken right after Reset and starts at the first point. It keeps its own position,
  // so the two Skip calls on the original do not move it.
  ASSERT_EQ(points->Clone(&copy), S_OK);
  EXPECT_EQ(points->Skip(1), S_OK);
  EXPECT_EQ(points->Skip(1), S_FALSE);
  // The count pointer may be null here because exactly one element is requested.
  EXPECT_EQ(copy->Next(1, listed, nullptr), S_OK);
  EXPECT_EQ(listed[0], point);
  listed[0]->Release();
  copy->Release();
  points->Release();

  IEnumConnections* connections = reinterpret_cast<IEnumConnections*>(1);
  EXPECT_EQ(point->EnumConnections(&connections), E_NOTIMPL);
  EXPECT_EQ(connections, nullptr);
  point->Release();
  container->Release();
}

TEST_F(ActiveXEvents, AdviseKeepsSinksUntilUnadviseAndFiresNothing) {
  auto* container = As<IConnectionPointContainer>(IID_IConnectionPointContainer);
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(container->FindConnectionPoint(DIID__DKavloEvents, &point), S_OK);

  FakeEventSink events(DIID__DKavloEvents);
  FakeEventSink dispatchOnly(DIID__DKavloEvents, /*answersEvents=*/false);
  FakeEventSink neither(DIID__DKavloEvents, false, /*answersNothing=*/true);
  // The start value 7 shows that a refused Advise sets the cookie to 0, which cannot be mistaken
  // for a live connection.
  DWORD a = 0, b = 0, c = 7;
  ASSERT_EQ(point->Advise(&events, &a), S_OK);
  ASSERT_EQ(point->Advise(&dispatchOnly, &b), S_OK);
  EXPECT_EQ(point->Advise(&neither, &c), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(point->Advise(nullptr, &c), E_POINTER);
  EXPECT_NE(a, 0u);
  // Cookies must be non-zero and different from each other, since Unadvise has nothing else to
  // tell the sinks apart.
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(events.refs, 2u);
  EXPECT_EQ(dispatchOnly.refs, 2u);
  // A refused sink must be left with no reference from the control.
  EXPECT_EQ(neither.refs, 1u);

  EXPECT_EQ(point->Unadvise(a), S_OK);
  EXPECT_EQ(events.refs, 1u);
  // A cookie works once. The failed calls must also leave the other sink connected.
  EXPECT_EQ(point->Unadvise(a), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(dispatchOnly.refs, 2u);

  // A sink still connected when the control goes is released with it.
  point->Release();
  // The container pointer is also a reference on the control, so it has to go before
  // control->Release() can be the last one.
  container->Release();
  control->Release();
  control = nullptr;
  EXPECT_EQ(dispatchOnly.refs, 1u);
  // Connecting, disconnecting and destroying the control must not call Invoke on either sink.
  EXPECT_EQ(events.invoked + dispatchOnly.invoked, 0);
}

}  // namespace
}  // namespace kavlo
