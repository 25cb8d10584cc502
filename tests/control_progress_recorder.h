// A progress control for tests: registered under CLSID_ProgressControl, it records every call
// the control makes, with the virtual time of the call, and can cancel at a chosen step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component/progress_control_base.h"
#include "kavlo/clock.h"

namespace kavlo {

struct ProgressLog {
  struct Call {
    std::string what;  // e.g. "SetRange 0 6", "StepIt 3" (position after the step), "Show"
    uint32_t atMs;
  };
  std::vector<Call> calls;
  Clock* clock = nullptr;     // stamps the calls when set
  int cancelAtStep = 0;       // set the cancel flag during this StepIt (1 = the first); 0 never
  bool cancelAtShow = false;  // set the cancel flag as the window is shown, before any step
  int created = 0;
  int alive = 0;

  std::vector<std::string> What() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.what);
    return out;
  }
  // Time of the first call whose text is `what`, or UINT32_MAX.
  uint32_t TimeOf(const std::string& what) const {
    for (const Call& c : calls)
      if (c.what == what) return c.atMs;
    return UINT32_MAX;
  }
};

class RecordingProgress : public ProgressControlBase {
 public:
  explicit RecordingProgress(ProgressLog& log) : log_(log) {
    ++log_.created;
    ++log_.alive;
  }

  void Show() override {
    Note("Show");
    if (log_.cancelAtShow) RequestCancel();
  }
  void Hide() override { Note("Hide"); }
  void SetRange(SHORT lower, SHORT upper) override {
    ProgressControlBase::SetRange(lower, upper);
    Note("SetRange " + std::to_string(lower) + " " + std::to_string(upper));
  }
  void SetPos(SHORT position) override {
    ProgressControlBase::SetPos(position);
    Note("SetPos " + std::to_string(position));
  }
  SHORT SetStep(SHORT step) override {
    Note("SetStep " + std::to_string(step));
    return ProgressControlBase::SetStep(step);
  }
  SHORT StepIt() override {
    SHORT previous = ProgressControlBase::StepIt();
    Note("StepIt " + std::to_string(Position()));
    if (++steps_ == log_.cancelAtStep) RequestCancel();
    return previous;
  }
  void SetText(const std::string& text) override { Note("SetText " + text); }
  void SetCancelFlag(VARIANT_BOOL* flag) override {
    ProgressControlBase::SetCancelFlag(flag);
    Note(flag && *flag == VARIANT_FALSE ? "SetCancelFlag" : "SetCancelFlag (not clear)");
  }

 protected:
  ~RecordingProgress() override { --log_.alive; }

 private:
  void Note(std::string what) {
    log_.calls.push_back({std::move(what), log_.clock ? log_.clock->NowMs() : 0});
  }
  ProgressLog& log_;
  int steps_ = 0;
};

// Registers a RecordingProgress factory for the scope's lifetime.
class ScopedRecordingProgress {
 public:
  explicit ScopedRecordingProgress(ProgressLog& log) {
    registered_ = SUCCEEDED(RegisterProgressControl(
        [&log]() -> ProgressControlBase* { return new RecordingProgress(log); }));
  }
  ~ScopedRecordingProgress() { RevokeClassObject(CLSID_ProgressControl); }
  ScopedRecordingProgress(const ScopedRecordingProgress&) = delete;
  ScopedRecordingProgress& operator=(const ScopedRecordingProgress&) = delete;
  bool registered() const { return registered_; }

 private:
  bool registered_ = false;
};

}  // namespace kavlo
