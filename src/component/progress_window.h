// ProgressWindow: the control's side of the progress window shown while it connects and
// transfers data.
//
// The window is the progress control registered under CLSID_ProgressControl, driven through
// IDispatch::Invoke with DISPIDs 1 to 8. Outcomes of the calls are not tested: a window that
// fails a call simply shows less, and a text that cannot be made for want of memory is shown
// empty. The window owns the cancel flag it hands to the control.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "kavlo/platform.h"

namespace kavlo {

class ProgressWindow {
 public:
  // Creates the progress control. Null when no class is registered under CLSID_ProgressControl
  // or the control cannot be created; the caller then goes on without a window. The caller owns
  // the window.
  static std::unique_ptr<ProgressWindow> Create() noexcept;

  // Hides the window and releases the control.
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // The setup every caller makes, in this order: SetRange(0, upper), SetStep(1), SetPos(0),
  // SetCancelFlag, SetText(text followed by name), Show.
  void Begin(SHORT upper, std::string_view text, std::string_view name = {});

  // Each call below is one dispatch call on the control; none of them fails or throws.
  void Show();
  void Hide();
  void SetRange(SHORT lower, SHORT upper);
  void SetPos(SHORT position);
  void SetStep(SHORT step);
  void StepIt();
  // `text` followed by `name` (UTF-8) is passed as a new BSTR that is freed after the call.
  void SetText(std::string_view text, std::string_view name = {});
  // Hands the control the address of this window's cancel flag (cleared at creation).
  void SetCancelFlag();

  // True once the control has set the cancel flag.
  bool Cancelled() const { return cancelFlag_ != VARIANT_FALSE; }

 private:
  explicit ProgressWindow(IDispatch* control) : control_(control) {}
  // One dispatch method call with `count` arguments given first to last; nothing the control
  // does (an exception included) comes back.
  void Call(DISPID id, VARIANTARG* argsFirstToLast = nullptr, unsigned count = 0);

  IDispatch* control_;
  VARIANT_BOOL cancelFlag_ = VARIANT_FALSE;
};

}  // namespace kavlo
