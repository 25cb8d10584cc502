// Nothing a member does throws into its caller: the members that build texts walked with each
// of their C++ allocations failing in turn, and the host's own objects (the port, the host proxy,
// the progress control) throwing at them. Every call must come back with a result, leave no
// block behind and leave a control that works.
//
// The emulated camera is not under test: its work (inside the port's and the clock's calls, and
// in the progress control) runs with the failures paused, so only the control's allocations fail.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_scope.h"
#include "control_progress_recorder.h"
#include "emulator/emulated_world.h"
#include "emulator/protocol_engine.h"
#include "kavlo/kavlo_ctrl.h"
#include "platform/alloc_testing.h"
#include "platform/strings.h"
#include "transfer_fixture.h"

namespace kavlo {
namespace {

// What the port throws at its next write: nothing, std::bad_alloc, or another exception.
enum class PortFault { kNone, kOutOfMemory, kOther };

// Runs `f` with the failures paused.
template <typename F>
auto Paused(F f) {
  AllocationTestingPause pause;
  return f();
}

// The world's virtual port with the failures paused, which throws once when told to.
class CameraPort final : public SerialPort {
 public:
  CameraPort(std::unique_ptr<SerialPort> port, PortFault& fault)
      : port_(std::move(port)), fault_(fault) {}
  ~CameraPort() override {
    AllocationTestingPause pause;
    port_.reset();
  }

  PortOpenResult Open(int n) override {
    return Paused([&] { return port_->Open(n); });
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
    const PortFault fault = fault_;
    fault_ = PortFault::kNone;
    if (fault == PortFault::kOutOfMemory) throw std::bad_alloc();
    if (fault == PortFault::kOther) throw std::runtime_error("the port broke");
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
  std::unique_ptr<SerialPort> port_;
  PortFault& fault_;
};

// The world's clock, whose waits run the camera, with the failures paused.
class CameraClock final : public Clock {
 public:
  explicit CameraClock(Clock& clock) : clock_(clock) {}
  uint32_t NowMs() override { return clock_.NowMs(); }
  void Wait(uint32_t ms) override {
    AllocationTestingPause pause;
    clock_.Wait(ms);
  }

 private:
  Clock& clock_;
};

// The host's progress window, an outside control: it records its calls with the failures paused,
// and throws from SetText when told to.
class HostProgress final : public RecordingProgress {
 public:
  HostProgress(ProgressLog& log, bool& throwOnText) : RecordingProgress(log), throw_(throwOnText) {}
  void SetText(const std::string& text) override {
    if (throw_) throw std::runtime_error("no text today");
    RecordingProgress::SetText(text);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr) override {
    AllocationTestingPause pause;
    return RecordingProgress::Invoke(id, riid, lcid, flags, params, result, excepInfo, argErr);
  }

 private:
  bool& throw_;
};

// A host proxy whose conversion throws std::bad_alloc.
struct ThrowingProxy final : IHostProxy {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  LONG STDMETHODCALLTYPE ConvertFormat(LONG, HGLOBAL, LONG, HGLOBAL*, LONG) override {
    ++calls;
    throw std::bad_alloc();
  }
  int calls = 0;
};

// A control on an emulated camera on COM1 with a picture, a host proxy and a progress window.
struct Rig {
  Rig() {
    AllocationTestingPause pause;
    emu::FileSystemModel& fs = camera.Model().files;
    fs.AddFolder(1, "DCIM/");
    fs.AddFile(1, "DCIM/", "A.JPG", PatternBytes(9000));
    registered = SUCCEEDED(RegisterProgressControl([this]() -> ProgressControlBase* {
      AllocationTestingPause paused;
      return new HostProgress(progress, throwOnText);
    }));
    upload = NewBlock(PatternBytes(5000, 7));
    PortFactory ports = world.Ports();
    ctrl = std::make_unique<CKavloCtrl>(
        [this, ports]() -> std::unique_ptr<SerialPort> {
          std::unique_ptr<SerialPort> virtualPort;
          {
            AllocationTestingPause paused;
            virtualPort = ports();
          }
          return std::make_unique<CameraPort>(std::move(virtualPort), portFault);
        },
        &clock);
    ctrl->Initialize(&proxy);
  }
  ~Rig() {
    AllocationTestingPause pause;
    ctrl.reset();
    GlobalFree(upload);
    RevokeClassObject(CLSID_ProgressControl);
  }

  bool Connected() {
    BOOL up = FALSE;
    ctrl->IsConnected(&up);
    return up == TRUE;
  }

  emu::EmulatedWorld world;
  emu::CameraEngine& camera = world.AttachCamera(1);
  CameraClock clock{world.Clock()};
  PortFault portFault = PortFault::kNone;
  RecordingHostProxy proxy;
  ProgressLog progress;
  bool throwOnText = false;
  bool registered = false;
  HGLOBAL upload = nullptr;
  std::unique_ptr<CKavloCtrl> ctrl;
};

const HostFileRef kPicture = HostRef("1:DCIM/A.JPG");
const HostFileRef kUpload = HostRef("1:DCIM/UP.JPG");

// One member that builds texts. `call` calls it, then (with the failures paused) checks what it
// did and frees what it handed out; 0 for success. A failed allocation may cost the window its
// text or the whole window (the member goes on), or fail the member with RESULT_OUT_OF_MEMORY
// when it is the member's own block (the link, the data block, the write buffer, the caption).
struct TextMember {
  const char* what;
  bool connectFirst;
  std::function<LONG(Rig&)> call;
};

const std::vector<TextMember>& TextMembers() {
  static const std::vector<TextMember> rows = {
      {"Connect searching in its window", false,
       [](Rig& rig) {
         const LONG r = rig.ctrl->Connect(TRUE);
         AllocationTestingPause pause;
         EXPECT_EQ(rig.Connected(), r == 0);
         EXPECT_EQ(rig.world.OpenPorts(), r == 0 ? std::vector<int>{1} : std::vector<int>{});
         return r;
       }},
      {"GetData of a file in its window", true,
       [](Rig& rig) {
         HGLOBAL data = nullptr;
         LONG size = 0;
         const LONG r = rig.ctrl->GetData(kDataFile, &kPicture, 0, &data, &size);
         AllocationTestingPause pause;
         if (r == 0) {
           EXPECT_EQ(BlockBytes(data), PatternBytes(9000));
         } else {
           EXPECT_EQ(data, nullptr);
         }
         GlobalFree(data);
         return r;
       }},
      {"SetData of a file in its window", true,
       [](Rig& rig) {
         const LONG r = rig.ctrl->SetData(kDataFile, &kUpload, 0, rig.upload, 5000);
         AllocationTestingPause pause;
         const emu::EmulatedFile* up = rig.camera.Model().files.FindFile(1, "DCIM/", "UP.JPG");
         if (r == 0) {
           EXPECT_TRUE(up && up->content == PatternBytes(5000, 7));
         }
         return r;
       }},
      {"GetCaption", false,
       [](Rig& rig) {
         BSTR caption = rig.ctrl->GetCaption();
         if (!caption) return LONG(RESULT_OUT_OF_MEMORY);
         AllocationTestingPause pause;
         EXPECT_EQ(BstrToUtf8(caption), "Ostrel Camera (Serial)");
         SysFreeString(caption);
         return LONG(0);
       }},
  };
  return rows;
}

TEST(MemberExceptions, EachFailedCxxAllocationOfAMemberThatBuildsTextsGivesAResult) {
  for (const TextMember& row : TextMembers()) {
    SCOPED_TRACE(row.what);
    uint64_t needed = 0;
    {
      Rig rig;
      ASSERT_TRUE(rig.registered);
      if (row.connectFirst) {
        ASSERT_EQ(rig.ctrl->Connect(TRUE), 0);
      }
      const uint64_t before = AllocationsMade(AllocKind::kCxx);
      ASSERT_EQ(row.call(rig), 0);
      needed = AllocationsMade(AllocKind::kCxx) - before;
    }
    EXPECT_GT(needed, 0u);  // the member does build something

    // The count can differ by a few from call to call (the platform's table of live blocks grows
    // now and then), so the walk goes on until the failure is no longer reached.
    const uint64_t limit = 2 * needed + 16;
    uint64_t n = 1;
    int failed = 0;
    for (; n <= limit; ++n) {
      SCOPED_TRACE(n);
      Rig rig;
      if (row.connectFirst) {
        ASSERT_EQ(rig.ctrl->Connect(TRUE), 0);
      }
      AllocationScope scope;
      const int windows = rig.progress.created;
      const uint64_t injected = InjectedFailures();
      FailNthAllocation(n, AllocKind::kCxx);
      LONG r = 0;
      try {
        r = row.call(rig);
      } catch (...) {
        ADD_FAILURE() << "an exception left the member";
      }
      ClearAllocationFailures();
      if (InjectedFailures() == injected) break;  // past the member's last allocation
      EXPECT_TRUE(r == 0 || r == RESULT_OUT_OF_MEMORY) << r;
      if (r == RESULT_OUT_OF_MEMORY) {
        ++failed;
        // The member's own blocks come before its window: once the window is up, a failure
        // only costs the window.
        EXPECT_EQ(rig.progress.created, windows);
      }
      EXPECT_TRUE(scope.Balanced());
      EXPECT_EQ(row.call(rig), 0);  // the control still works
    }
    EXPECT_LE(n, limit) << "the failure was still reached after " << limit << " allocations";
    EXPECT_GT(n, 1u);           // the walk reached the member's allocations
    EXPECT_LT(failed, int(n));  // most failures cost the window only
  }
}

TEST(MemberExceptions, APortThatThrowsIsAFailedExchange) {
  struct Row {
    PortFault fault;
    LONG result;
  };
  for (const Row& row : {Row{PortFault::kOutOfMemory, RESULT_OUT_OF_MEMORY},
                         Row{PortFault::kOther, RESULT_COMM_FAILED}}) {
    Rig rig;
    ASSERT_EQ(rig.ctrl->Connect(TRUE), 0);
    AllocationScope scope;
    StatusRecord status{};
    rig.portFault = row.fault;
    EXPECT_EQ(rig.ctrl->GetStatus(&status), row.result);
    // The exchange broke off in the middle: the link is taken down.
    EXPECT_FALSE(rig.Connected());
    EXPECT_TRUE(rig.world.OpenPorts().empty());
    EXPECT_TRUE(scope.Balanced());
    EXPECT_EQ(rig.ctrl->GetStatus(&status), 0);  // the next member connects again
  }

  // During the handshake: the try fails, the port is closed and the search goes on.
  Rig rig;
  rig.ctrl->Initialize(nullptr);
  rig.portFault = PortFault::kOther;
  EXPECT_EQ(rig.ctrl->Connect(TRUE), RESULT_NO_CAMERA);
  EXPECT_TRUE(rig.world.OpenPorts().empty());
  EXPECT_EQ(rig.ctrl->Connect(TRUE), 0);
}

TEST(MemberExceptions, AHostProxyThatThrowsFailsTheConversionAndLeavesNothing) {
  Rig rig;
  ThrowingProxy proxy;
  rig.ctrl->Initialize(&proxy);
  ASSERT_EQ(rig.ctrl->Connect(TRUE), 0);
  AllocationScope scope;
  HGLOBAL data = nullptr;
  EXPECT_EQ(rig.ctrl->GetData(kDataHostImage, &kPicture, 0, &data, nullptr), RESULT_OUT_OF_MEMORY);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(rig.ctrl->SetData(kDataHostImage, &kUpload, 0, rig.upload, 0), RESULT_OUT_OF_MEMORY);
  EXPECT_EQ(proxy.calls, 2);
  EXPECT_TRUE(scope.Balanced());  // the downloaded JPEG block was freed
  EXPECT_TRUE(rig.Connected());
  EXPECT_EQ(rig.camera.Model().files.FindFile(1, "DCIM/", "UP.JPG"), nullptr);
}

TEST(MemberExceptions, AProgressWindowThatThrowsOnlyShowsLess) {
  Rig rig;
  rig.throwOnText = true;
  EXPECT_EQ(rig.ctrl->Connect(TRUE), 0);
  HGLOBAL data = nullptr;
  ASSERT_EQ(rig.ctrl->GetData(kDataFile, &kPicture, 0, &data, nullptr), 0);
  EXPECT_EQ(BlockBytes(data), PatternBytes(9000));
  GlobalFree(data);
  EXPECT_EQ(rig.progress.alive, 0);
  for (const std::string& call : rig.progress.What()) EXPECT_NE(call.rfind("SetText", 0), 0u);
}

}  // namespace
}  // namespace kavlo
