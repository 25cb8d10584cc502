// Running out of memory behind the COM boundary: every member of _DKavlo called through
// IDispatch::Invoke with each of its allocations failing in turn (the platform's blocks and C++
// allocations alike), the class factory making the control, and the other interface methods
// that allocate. No exception may reach the caller, the answer must be the out-of-memory failure
// (RESULT_OUT_OF_MEMORY as the member's result code, or E_OUTOFMEMORY), and no block may be left.
//
// The emulated camera is not under test: its work (inside the port's and the clock's calls) runs
// with allocation testing paused, so only the host's own allocations fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_scope.h"
#include "component/dispatch_table.h"
#include "component/progress_control_base.h"
#include "emulator/emulated_world.h"
#include "emulator/file_system.h"
#include "emulator/protocol_engine.h"
#include "kavlo/com_server.h"
#include "link/serial_port.h"
#include "platform/alloc_testing.h"
#include "platform/ole_interfaces.h"
#include "server/identifiers.h"
#include "server_activex_fakes.h"
#include "server_test_support.h"
#include "transfer_fixture.h"

namespace kavlo {
namespace {

// --- The emulated camera, outside the allocations under test ---

// A port that forwards to the emulator's virtual port with allocation testing paused.
class PausedPort final : public SerialPort {
 public:
  explicit PausedPort(std::unique_ptr<SerialPort> port) : port_(std::move(port)) {}
  ~PausedPort() override {
    AllocationTestingPause pause;
    port_.reset();
  }

  PortOpenResult Open(int portNumber) override {
    AllocationTestingPause pause;
    return port_->Open(portNumber);
  }
  bool IsOpen() const override { return port_->IsOpen(); }
  bool GetSettings(PortSettings* s) override {
    return Paused([&] { return port_->GetSettings(s); });
  }
  bool SetSettings(const PortSettings& s) override {
    return Paused([&] { return port_->SetSettings(s); });
  }
  bool SetQueueSizes(uint32_t in, uint32_t out) override {
    return Paused([&] { return port_->SetQueueSizes(in, out); });
  }
  bool SetEventMask(uint32_t mask) override {
    return Paused([&] { return port_->SetEventMask(mask); });
  }
  bool Purge() override {
    return Paused([&] { return port_->Purge(); });
  }
  bool SetTimeouts(const PortTimeouts& t) override {
    return Paused([&] { return port_->SetTimeouts(t); });
  }
  bool SetDtr(bool raised) override {
    return Paused([&] { return port_->SetDtr(raised); });
  }
  bool GetQueueState(QueueState* q) override {
    return Paused([&] { return port_->GetQueueState(q); });
  }
  bool Read(void* buffer, uint32_t count, uint32_t* got) override {
    return Paused([&] { return port_->Read(buffer, count, got); });
  }
  bool Write(const void* data, uint32_t count, uint32_t* written) override {
    return Paused([&] { return port_->Write(data, count, written); });
  }
  void Close() override {
    Paused([&] {
      port_->Close();
      return true;
    });
  }
  void WaitForInput(uint32_t untilMs) override {
    Paused([&] {
      port_->WaitForInput(untilMs);
      return true;
    });
  }
  void WaitForRoom(uint32_t maxQueued, uint32_t untilMs) override {
    Paused([&] {
      port_->WaitForRoom(maxQueued, untilMs);
      return true;
    });
  }

 private:
  template <class F>
  static bool Paused(F f) {
    AllocationTestingPause pause;
    return f();
  }
  std::unique_ptr<SerialPort> port_;
};

// The host's progress window, an outside control: it works with allocation testing paused, and
// counts its creation, the calls it gets and the texts it is given. The control carries on
// without its window, one of its calls or its text when making them fails, so a lower count
// shows where a failure was allowed to pass.
int progressCalls = 0;

class PausedProgress final : public ProgressControlBase {
 public:
  PausedProgress() { ++progressCalls; }
  void SetText(const std::string& text) override {
    if (!text.empty()) ++progressCalls;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr) override {
    AllocationTestingPause pause;
    ++progressCalls;
    return ProgressControlBase::Invoke(id, riid, lcid, flags, params, result, excepInfo, argErr);
  }
};

// The world's clock, whose waits run the camera's scheduled work, with allocation testing paused.
class PausedClock final : public Clock {
 public:
  explicit PausedClock(Clock& clock) : clock_(clock) {}
  uint32_t NowMs() override { return clock_.NowMs(); }
  void Wait(uint32_t ms) override {
    AllocationTestingPause pause;
    clock_.Wait(ms);
  }

 private:
  Clock& clock_;
};

// A control behind its dispatch interface, on an emulated camera on COM1 holding a few files,
// with a host proxy (so that it shows its progress window) and the window's class registered.
struct Camera {
  Camera() {
    AllocationTestingPause pause;
    EXPECT_TRUE(SUCCEEDED(RegisterProgressControl([]() -> ProgressControlBase* {
      AllocationTestingPause paused;
      return new PausedProgress();
    })));
    emu::FileSystemModel& fs = camera.Model().files;
    fs.AddFolder(1, "DCIM/");
    emu::EmulatedFile& picture = fs.AddFile(1, "DCIM/", "A.JPG", PatternBytes(3000));
    picture.tags = emu::StandardImageTags(640, 480, {2001, 2, 3, 4, 5, 6});
    picture.isNew = true;
    fs.AddFile(1, "DCIM/", "OLD.JPG", {1, 2, 3});
    fs.systemFiles = {"SYSTEM.BIN"};
    camera.Model().scripts.scriptNames["SHOW.CSM"] = "Slide show";
    PortFactory ports = world.Ports();
    // The port object is the host's (as a real port would be); what the emulator builds behind
    // it is not.
    auto control = std::make_unique<CKavloCtrl>(
        [ports]() -> std::unique_ptr<SerialPort> {
          std::unique_ptr<SerialPort> virtualPort;
          {
            AllocationTestingPause paused;
            virtualPort = ports();
          }
          return std::make_unique<PausedPort>(std::move(virtualPort));
        },
        &clock);
    ctrl = control.get();
    ctrl->Initialize(&proxy);
    EXPECT_EQ(CreateKavloControlObject(std::move(control), IID_IDispatch,
                                       reinterpret_cast<void**>(&dispatch)),
              S_OK);
  }
  ~Camera() {
    if (dispatch) dispatch->Release();
    RevokeClassObject(CLSID_ProgressControl);
  }

  RecordingHostProxy proxy;
  emu::EmulatedWorld world;
  emu::CameraEngine& camera = world.AttachCamera(1);
  PausedClock clock{world.Clock()};
  CKavloCtrl* ctrl = nullptr;
  IDispatch* dispatch = nullptr;
};

// --- Arguments of every member, with the caller's storage for what it writes ---

struct Slots {
  Slots() {
    std::memset(pram, 0xEE, sizeof pram);
    std::memset(scriptName, 0x7E, sizeof scriptName);
    quality.value.integer = 3;
    sound.value.integer = 7;
    width.value.integer = 1024;
    source = NewBlock({9, 8, 7, 6, 5, 4, 3, 2});
  }
  ~Slots() { GlobalFree(source); }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // Frees what a successful member handed out.
  void FreeOutputs() {
    CoTaskMemFree(typeList);
    CoTaskMemFree(capability);
    CoTaskMemFree(value);
    CoTaskMemFree(files);
    CoTaskMemFree(tagBlock);
    GlobalFree(data);
    typeList = nullptr;
    capability = nullptr;
    value = nullptr;
    files = nullptr;
    tagBlock = nullptr;
    data = nullptr;
  }

  const HostFileRef folder = HostRef("1:DCIM/");
  const HostFileRef picture = HostRef("1:DCIM/A.JPG");
  const HostFileRef old = HostRef("1:DCIM/OLD.JPG");
  const HostFileRef upload = HostRef("1:DCIM/UP.JPG");
  const HostFileRef newFolder = HostRef("1:NEW/");
  const HostFileRef script = HostRef("1:SCRIPTS/SHOW.CSM");
  const HostFileRef app = HostRef("1:APPS/RUN.BIN");
  const HostFileRef group = HostRef("1:DCIM/GRP");
  const HostFileRef groupMembers[2] = {HostRef("1:DCIM/A.JPG"), HostRef("1:DCIM/OLD.JPG")};
  VARIANT_BOOL connected = VARIANT_FALSE;
  SpecificationRecord identity{};
  StatusRecord status{};
  ErrorRecord error{};
  LONG count = -1;
  // Slots that receive a pointer: room for a full pointer.
  LONG* typeList = nullptr;
  CapabilityHead* capability = nullptr;
  FeatureValueRecord* value = nullptr;
  HostFileRef* files = nullptr;
  void* tagBlock = nullptr;
  HGLOBAL data = nullptr;
  LONG size = -1;
  FileInfo info{};
  FeatureValueRecord quality{FourCC("qual"), TAG_INTEGER, {}};
  FeatureValueRecord sound{FourCC("sndv"), TAG_INTEGER, {}};
  FeatureValueRecord width{FourCC("imwd"), TAG_INTEGER, {}};
  HGLOBAL source = nullptr;
  HostDateTime clock{};
  const HostDateTime newClock{2010, 11, 12, 13, 14, 15, 0};
  uint8_t pram[16];
  const uint8_t pramOut[3] = {0xA1, 0xA2, 0xA3};
  LONG pramInSize = 8;
  LONG pramOutSize = 3;
  LONG appParam = 42;
  char scriptName[40];
  const uint8_t direct[12] = {0, 0, 0, 8, 1, 0, 0, 0, 0, 0x70, 0, 0};  // GetClock
  LONG directSize = 12;
  uint8_t received[64] = {};
  LONG receivedSize = 64;
};

constexpr LONG Code(const char (&s)[5]) {
  return LONG(FourCC(s));
}

// What one call through Invoke did.
struct Outcome {
  std::string escaped;  // the exception that reached the caller, if one did
  HRESULT hr = S_OK;
  VARTYPE vt = VT_EMPTY;
  LONG result = 0;  // the scode or long result
  bool injected = false;
  bool blocksBalanced = true;  // the platform's blocks: none left behind
  int64_t cxxLeft = 0;         // C++ allocations left once the control is gone
  uint64_t allocations = 0;    // allocations the call made
  std::string blocks;          // the scope's account when unbalanced
  FileInfo info{};             // what GetFileInfo wrote
  int progressCalls = 0;       // the progress window's creation, calls and texts
  size_t portTries = 0;        // the ports the control's diagnostics list after the call

  std::string Describe() const {
    std::ostringstream s;
    if (!escaped.empty()) s << "exception " << escaped << " escaped Invoke; ";
    s << "hr 0x" << std::hex << uint32_t(hr) << std::dec << ", result type " << vt;
    if (vt == VT_ERROR || vt == VT_I4) s << ", result " << result;
    if (!blocksBalanced) s << "; " << blocks;
    if (cxxLeft != 0) s << "; " << cxxLeft << " C++ allocations left";
    return s.str();
  }
};

struct MemberRow {
  DISPID id;
  bool onLink;  // runs on an established link (the camera members), else from disconnected
  std::function<std::vector<VARIANT>(Slots&)> args;
  // For a member whose description lets it go on past a failed step: whether `failed` is what
  // going on past it gives, compared with the call without failures.
  std::function<bool(const Outcome& plain, const Outcome& failed)> mayGoOn = {};
};

// Every method of _DKavlo, with the argument types of the type library.
const std::vector<MemberRow>& MemberRows() {
  static const std::vector<MemberRow> rows = {
      {2, false, [](Slots&) { return std::vector<VARIANT>{LongRef(nullptr)}; }},
      {3, false,
       [](Slots&) {
         return std::vector<VARIANT>{Long(1), Long(2)};
       }},
      {4, true, [](Slots&) { return std::vector<VARIANT>{}; }},
      {5, false,
       [](Slots&) {
         return std::vector<VARIANT>{Long(1), Long(2), Long(3), Long(4), Long(5)};
       }},
      {6, false, [](Slots&) { return std::vector<VARIANT>{}; }},
      {7, false, [](Slots&) { return std::vector<VARIANT>{}; }},
      {8, false, [](Slots&) { return std::vector<VARIANT>{}; }},
      {9, false, [](Slots&) { return std::vector<VARIANT>{}; }},
      {10, false, [](Slots&) { return std::vector<VARIANT>{}; }},
      // A port's diagnostics record is the one thing Connect goes on without: it is dropped.
      {11, false, [](Slots&) { return std::vector<VARIANT>{Bool(true)}; },
       [](const Outcome& plain, const Outcome& failed) {
         return failed.hr == plain.hr && failed.vt == plain.vt && failed.result == plain.result &&
                failed.portTries < plain.portTries;
       }},
      {12, true, [](Slots& s) { return std::vector<VARIANT>{BoolRef(&s.connected)}; }},
      {13, true, [](Slots& s) { return std::vector<VARIANT>{LongRef(&s.identity)}; }},
      {14, true, [](Slots& s) { return std::vector<VARIANT>{LongRef(&s.status)}; }},
      {15, true, [](Slots& s) { return std::vector<VARIANT>{LongRef(&s.error)}; }},
      {16, true,
       [](Slots& s) {
         return std::vector<VARIANT>{LongRef(&s.count), LongRef(&s.typeList)};
       }},
      {17, true,
       [](Slots& s) {
         return std::vector<VARIANT>{Long(Code("expo")), LongRef(&s.capability)};
       }},
      {18, true,
       [](Slots& s) {
         return std::vector<VARIANT>{Long(Code("qual")), LongRef(&s.value)};
       }},
      {19, true, [](Slots& s) { return std::vector<VARIANT>{LongRef(&s.quality)}; }},
      {20, true,
       [](Slots& s) {
         return std::vector<VARIANT>{Long(Code("sndv")), Bool(true), LongRef(&s.value)};
       }},
      {21, true, [](Slots& s) { return std::vector<VARIANT>{LongRef(&s.sound)}; }},
      {22, true,
       [](Slots&) {
         return std::vector<VARIANT>{Long(Code("sndv")), Bool(false)};
       }},
      {23, true,
       [](Slots&) {
         return std::vector<VARIANT>{Long(Code("tlap")),
                                     LongRef(reinterpret_cast<const void*>(uintptr_t(0x05030064)))};
       }},
      {24, true,
       [](Slots&) {
         return std::vector<VARIANT>{Long(Code("stil")), LongRef(nullptr)};
       }},
      {25, true,
       [](Slots& s) {
         return std::vector<VARIANT>{LongRef(&s.folder), LongRef(&s.count), LongRef(&s.files)};
       }},
      // The sdss read is the one step GetFileInfo goes on past when it fails: sdssFlag stays 0.
      {26, true,
       [](Slots& s) {
         return std::vector<VARIANT>{LongRef(&s.picture), LongRef(&s.info)};
       },
       [](const Outcome& plain, const Outcome& failed) {
         FileInfo expected = plain.info;
         expected.sdssFlag = 0;
         return failed.hr == S_OK && failed.vt == VT_ERROR && failed.result == 0 &&
                std::memcmp(&expected, &failed.info, sizeof expected) == 0;
       }},
      {27, true, [](Slots& s) { return std::vector<VARIANT>{LongRef(&s.old)}; }},
      {28, true,
       [](Slots& s) {
         return std::vector<VARIANT>{Long(Code("file")), LongRef(&s.picture), Long(0),
                                     LongRef(&s.data), LongRef(&s.size)};
       }},
      {29, true,
       [](Slots& s) {
         return std::vector<VARIANT>{Long(Code("file")), LongRef(&s.upload), Long(0),
                                     LongRef(s.source), Long(5)};
       }},
      {30, true,
       [](Slots& s) {
         return std::vector<VARIANT>{LongRef(&s.count), LongRef(&s.files)};
       }},
      {31, true, [](Slots& s) { return std::vector<VARIANT>{LongRef(&s.count)}; }},
      {32, true, [](Slots&) { return std::vector<VARIANT>{Long(1)}; }},
      {33, true, [](Slots& s) { return std::vector<VARIANT>{LongRef(&s.newFolder)}; }},
      {34, true,
       [](Slots& s) {
         return std::vector<VARIANT>{LongRef(&s.group), Long(2), LongRef(s.groupMembers)};
       }},
      {35, true,
       [](Slots& s) {
         return std::vector<VARIANT>{LongRef(&s.picture), Long(Code("imht")), LongRef(&s.tagBlock)};
       }},
      {36, true,
       [](Slots& s) {
         return std::vector<VARIANT>{LongRef(&s.picture), Long(1), LongRef(&s.width)};
       }},
      {37, true, [](Slots& s) { return std::vector<VARIANT>{LongRef(&s.clock)}; }},
      {38, true, [](Slots& s) { return std::vector<VARIANT>{LongRef(&s.newClock)}; }},
      {39, true, [](Slots& s) { return std::vector<VARIANT>{LongRef(&s.count)}; }},
      {40, true, [](Slots&) { return std::vector<VARIANT>{Long(0)}; }},
      {41, true,
       [](Slots& s) {
         return std::vector<VARIANT>{Long(4), LongRef(&s.pramInSize), LongRef(s.pram)};
       }},
      {42, true,
       [](Slots& s) {
         return std::vector<VARIANT>{Long(100), LongRef(&s.pramOutSize), LongRef(s.pramOut)};
       }},
      {43, true,
       [](Slots& s) {
         return std::vector<VARIANT>{LongRef(&s.count), LongRef(&s.files)};
       }},
      {44, true,
       [](Slots& s) {
         return std::vector<VARIANT>{LongRef(&s.app), LongRef(&s.appParam)};
       }},
      {45, true,
       [](Slots& s) {
         return std::vector<VARIANT>{LongRef(&s.script), LongRef(s.scriptName)};
       }},
      {46, true,
       [](Slots& s) {
         return std::vector<VARIANT>{LongRef(&s.directSize), LongRef(s.direct),
                                     LongRef(&s.receivedSize), LongRef(s.received)};
       }},
  };
  return rows;
}

// Calls `row` on a fresh control and camera with the nth host allocation failing (0: none).
Outcome CallMember(const MemberRow& row, uint64_t n) {
  Outcome out;
  const size_t cxxBefore = OutstandingBlocks(AllocKind::kCxx);
  {
    Camera camera;
    Slots slots;
    if (row.onLink) {
      EXPECT_EQ(camera.ctrl->Connect(TRUE), 0);
    }
    std::vector<VARIANT> args = row.args(slots);
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    UINT argErr = 0;
    {
      AllocationScope scope;
      const uint64_t madeBefore = AllocationsMade(AllocKind::kAll);
      const uint64_t injectedBefore = InjectedFailures();
      progressCalls = 0;
      if (n > 0) FailNthAllocation(n, AllocKind::kAll);
      try {
        out.hr = camera.dispatch->Invoke(row.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                         &params, &result, nullptr, &argErr);
      } catch (const std::bad_alloc&) {
        out.escaped = "std::bad_alloc";
      } catch (...) {
        out.escaped = "(not std::bad_alloc)";
      }
      ClearAllocationFailures();
      out.allocations = AllocationsMade(AllocKind::kAll) - madeBefore;
      out.injected = InjectedFailures() > injectedBefore;
      out.progressCalls = progressCalls;
      {
        AllocationTestingPause paused;
        PortDiagnostics diagnostics;
        if (camera.ctrl->GetPortDiagnostics(&diagnostics) == 0)
          out.portTries = diagnostics.attempts.size();
      }
      out.info = slots.info;
      out.vt = result.vt;
      if (result.vt == VT_ERROR)
        out.result = result.scode;
      else if (result.vt == VT_I4)
        out.result = result.lVal;
      // What a successful call handed out is the caller's; a failed one hands out nothing.
      if (out.escaped.empty() && out.hr == S_OK && !(result.vt == VT_ERROR && result.scode != 0))
        slots.FreeOutputs();
      VariantClear(&result);
      ::testing::AssertionResult balanced = scope.Balanced();
      out.blocksBalanced = bool(balanced);
      if (!balanced) out.blocks = balanced.message();
    }
  }
  out.cxxLeft = int64_t(OutstandingBlocks(AllocKind::kCxx)) - int64_t(cxxBefore);
  return out;
}

// The failure the member must answer when an allocation it needs fails.
bool IsOutOfMemory(const DispMember& member, const Outcome& o) {
  if (!o.escaped.empty()) return false;
  if (member.result == DispType::kScode)
    return o.hr == S_OK && o.vt == VT_ERROR && o.result == RESULT_OUT_OF_MEMORY;
  return o.hr == E_OUTOFMEMORY && o.vt == VT_EMPTY;
}

void PrintTo(const MemberRow& row, std::ostream* os) {
  *os << FindDispatchMember(row.id)->name;
}

class InvokeOutOfMemory : public ::testing::TestWithParam<MemberRow> {};

TEST_P(InvokeOutOfMemory, EachFailedAllocationGivesOutOfMemoryAndLeavesNothing) {
  const MemberRow& row = GetParam();
  const DispMember& member = *FindDispatchMember(row.id);
  const Outcome plain = CallMember(row, 0);
  ASSERT_TRUE(plain.escaped.empty()) << plain.Describe();
  ASSERT_EQ(plain.hr, S_OK) << plain.Describe();
  ASSERT_TRUE(plain.blocksBalanced) << plain.Describe();

  // The count can differ by a few from call to call (a table of live blocks grows now and then),
  // so the walk goes on until the failure is no longer reached.
  int faults = 0;
  const uint64_t limit = 2 * plain.allocations + 16;
  uint64_t n = 1;
  for (; n <= limit; ++n) {
    const Outcome o = CallMember(row, n);
    if (!o.injected) break;  // past the last allocation
    // Or the failure was in the progress window, without which the member carries on.
    const bool withoutWindow = o.escaped.empty() && o.hr == plain.hr && o.vt == plain.vt &&
                               o.result == plain.result && o.progressCalls < plain.progressCalls;
    const bool answered =
        IsOutOfMemory(member, o) || withoutWindow || (row.mayGoOn && row.mayGoOn(plain, o));
    const bool right = answered && o.blocksBalanced && o.cxxLeft == 0;
    if (!right && ++faults <= 5) {
      ADD_FAILURE() << member.name << ": allocation " << n << " of " << plain.allocations
                    << " failing: " << o.Describe();
    }
  }
  EXPECT_LE(n, limit) << member.name << ": the injected failure was still reached after " << limit
                      << " allocations";
  EXPECT_EQ(faults, 0) << member.name << ": " << faults << " of " << plain.allocations
                       << " failed allocations were not answered as running out of memory";
}

INSTANTIATE_TEST_SUITE_P(EveryMember, InvokeOutOfMemory, ::testing::ValuesIn(MemberRows()),
                         [](const ::testing::TestParamInfo<MemberRow>& info) {
                           return std::string(FindDispatchMember(info.param.id)->name);
                         });

// --- The class factories, the entry points and the other interface methods that allocate ---

// The module's objects as a host holds them, made before the allocations under test.
struct ServerObjects {
  ServerObjects() {
    SetModuleRegistry(&registry);
    EXPECT_EQ(DllGetClassObject(CLSID_Kavlo, IID_IClassFactory,
                                reinterpret_cast<void**>(&controlFactory)),
              S_OK);
    EXPECT_EQ(DllGetClassObject(CLSID_KavloPropPage, IID_IClassFactory,
                                reinterpret_cast<void**>(&pageFactory)),
              S_OK);
    EXPECT_EQ(
        controlFactory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control)),
        S_OK);
    EXPECT_EQ(
        pageFactory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)),
        S_OK);
    EXPECT_EQ(control->GetTypeInfo(0, LOCALE_USER_DEFAULT, &typeInfo), S_OK);
    EXPECT_EQ(CreateClassInstance(CLSID_StdComponentCategoriesMgr, IID_ICatRegister,
                                  reinterpret_cast<void**>(&categories)),
              S_OK);
  }
  ~ServerObjects() {
    categories->Release();
    typeInfo->Release();
    page->Release();
    control->Release();
    pageFactory->Release();
    controlFactory->Release();
    SetModuleRegistry(nullptr);
  }

  template <class I>
  I* As(const IID& iid) {
    I* out = nullptr;
    EXPECT_EQ(control->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
    return out;
  }

  MemoryRegistry registry;
  IClassFactory* controlFactory = nullptr;
  IClassFactory* pageFactory = nullptr;
  IDispatch* control = nullptr;
  IPropertyPage* page = nullptr;
  ITypeInfo* typeInfo = nullptr;
  ICatRegister* categories = nullptr;
  FakeEventSink sink{DIID__DKavloEvents};
};

struct MethodRow {
  const char* name;
  // Makes the call and gives back what a success handed out; returns the call's result.
  std::function<HRESULT(ServerObjects&)> call;
  // What running out of memory may give.
  std::vector<HRESULT> outOfMemory = {E_OUTOFMEMORY};
  // Runs before the allocations under test.
  std::function<void(ServerObjects&)> prepare = {};
};

const std::vector<MethodRow>& MethodRows() {
  static const std::vector<MethodRow> rows = {
      {"ControlFactoryCreateInstance",
       [](ServerObjects& o) {
         IDispatch* made = nullptr;
         HRESULT hr = o.controlFactory->CreateInstance(nullptr, IID_IDispatch,
                                                       reinterpret_cast<void**>(&made));
         if (FAILED(hr) && made) return E_FAIL;  // a failure must hand out nothing
         if (made) made->Release();
         return hr;
       }},
      {"PageFactoryCreateInstance",
       [](ServerObjects& o) {
         IPropertyPage* made = nullptr;
         HRESULT hr = o.pageFactory->CreateInstance(nullptr, IID_IPropertyPage,
                                                    reinterpret_cast<void**>(&made));
         if (FAILED(hr) && made) return E_FAIL;
         if (made) made->Release();
         return hr;
       }},
      {"DllRegisterServer",
       [](ServerObjects&) { return DllRegisterServer(); },
       {SELFREG_E_TYPELIB, SELFREG_E_CLASS}},
      {"DllUnregisterServer",
       [](ServerObjects&) { return DllUnregisterServer(); },
       {SELFREG_E_TYPELIB, SELFREG_E_CLASS},
       [](ServerObjects&) { EXPECT_EQ(DllRegisterServer(), S_OK); }},
      {"GetPages",
       [](ServerObjects& o) {
         auto* pages = o.As<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
         CAUUID list{0, nullptr};
         HRESULT hr = pages->GetPages(&list);
         pages->Release();
         if (FAILED(hr) && (list.pElems || list.cElems)) return E_FAIL;
         CoTaskMemFree(list.pElems);
         return hr;
       }},
      {"GetClassInfo",
       [](ServerObjects& o) {
         auto* provide = o.As<IProvideClassInfo>(IID_IProvideClassInfo);
         ITypeInfo* info = nullptr;
         HRESULT hr = provide->GetClassInfo(&info);
         provide->Release();
         if (FAILED(hr) && info) return E_FAIL;
         if (info) info->Release();
         return hr;
       }},
      {"TypeInfoGetNames",
       [](ServerObjects& o) {
         BSTR names[6] = {};
         UINT count = 0;
         HRESULT hr = o.typeInfo->GetNames(28, names, 6, &count);  // GetData and its parameters
         if (FAILED(hr) && count) return E_FAIL;
         for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
         return hr;
       }},
      {"TypeInfoGetDocumentation",
       [](ServerObjects& o) {
         BSTR name = nullptr;
         BSTR doc = nullptr;
         BSTR help = nullptr;
         HRESULT hr = o.typeInfo->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, &help);
         if (FAILED(hr) && (name || doc || help)) return E_FAIL;
         SysFreeString(name);
         SysFreeString(doc);
         SysFreeString(help);
         return hr;
       }},
      {"TypeInfoGetFuncDesc",
       [](ServerObjects& o) {
         FUNCDESC* desc = nullptr;
         HRESULT hr = o.typeInfo->GetFuncDesc(0, &desc);
         if (desc) o.typeInfo->ReleaseFuncDesc(desc);
         return hr;
       }},
      {"EnumConnectionPoints",
       [](ServerObjects& o) {
         auto* container = o.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
         IEnumConnectionPoints* points = nullptr;
         HRESULT hr = container->EnumConnectionPoints(&points);
         container->Release();
         if (points) points->Release();
         return hr;
       }},
      {"ConnectionPointAdvise",
       [](ServerObjects& o) {
         auto* container = o.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
         IConnectionPoint* point = nullptr;
         EXPECT_EQ(container->FindConnectionPoint(DIID__DKavloEvents, &point), S_OK);
         container->Release();
         DWORD cookie = 0;
         HRESULT hr = point->Advise(&o.sink, &cookie);
         if (SUCCEEDED(hr)) point->Unadvise(cookie);
         point->Release();
         return hr;
       }},
      {"PageGetPageInfo",
       [](ServerObjects& o) {
         PROPPAGEINFO info{};
         HRESULT hr = o.page->GetPageInfo(&info);
         CoTaskMemFree(info.pszTitle);
         return hr;
       }},
      {"PageSetObjects",
       [](ServerObjects& o) {
         IUnknown* objects[] = {o.control};
         HRESULT hr = o.page->SetObjects(1, objects);
         o.page->SetObjects(0, nullptr);
         return hr;
       }},
      {"RegisterClassImplCategories",
       [](ServerObjects& o) {
         CATID category = {0x36531627, 0xCEBD, 0x11D0, {0xBB, 0x28, 0x44, 0x45, 0x53, 0x54, 0, 0}};
         return o.categories->RegisterClassImplCategories(CLSID_Kavlo, 1, &category);
       }},
  };
  return rows;
}

void PrintTo(const MethodRow& row, std::ostream* os) {
  *os << row.name;
}

class MethodOutOfMemory : public ::testing::TestWithParam<MethodRow> {};

TEST_P(MethodOutOfMemory, EachFailedAllocationGivesOutOfMemoryAndLeavesNothing) {
  const MethodRow& row = GetParam();
  // Once without failures, which also builds what the module keeps for good.
  uint64_t plainAllocations = 0;
  {
    ServerObjects objects;
    if (row.prepare) row.prepare(objects);
    const uint64_t before = AllocationsMade(AllocKind::kAll);
    ASSERT_EQ(row.call(objects), S_OK);
    plainAllocations = AllocationsMade(AllocKind::kAll) - before;
  }
  int faults = 0;
  const uint64_t limit = 2 * plainAllocations + 16;
  uint64_t n = 1;
  for (; n <= limit; ++n) {
    const size_t cxxBefore = OutstandingBlocks(AllocKind::kCxx);
    std::string escaped;
    HRESULT hr = S_OK;
    bool injected = false;
    bool balanced = true;
    {
      ServerObjects objects;
      if (row.prepare) row.prepare(objects);
      AllocationScope scope;
      const uint64_t injectedBefore = InjectedFailures();
      FailNthAllocation(n, AllocKind::kAll);
      try {
        hr = row.call(objects);
      } catch (...) {
        escaped = "an exception";
      }
      ClearAllocationFailures();
      injected = InjectedFailures() > injectedBefore;
      balanced = bool(scope.Balanced());
    }
    if (!injected) break;
    const int64_t cxxLeft = int64_t(OutstandingBlocks(AllocKind::kCxx)) - int64_t(cxxBefore);
    bool known = false;
    for (HRESULT expected : row.outOfMemory) known = known || hr == expected;
    if ((!escaped.empty() || !known || !balanced || cxxLeft != 0) && ++faults <= 5) {
      ADD_FAILURE() << row.name << ": allocation " << n << " of " << plainAllocations
                    << " failing: " << (escaped.empty() ? "" : "exception escaped; ") << "hr 0x"
                    << std::hex << uint32_t(hr) << std::dec
                    << (balanced ? "" : "; platform blocks left") << "; " << cxxLeft
                    << " C++ allocations left";
    }
  }
  EXPECT_LE(n, limit) << row.name << ": the injected failure was still reached";
  EXPECT_EQ(faults, 0) << row.name;
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "an object or lock of the module is still alive";
}

INSTANTIATE_TEST_SUITE_P(ServerMethods, MethodOutOfMemory, ::testing::ValuesIn(MethodRows()),
                         [](const ::testing::TestParamInfo<MethodRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kavlo
