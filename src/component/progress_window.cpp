/*
 * Drives a progress control through late-bound dispatch calls and keeps every failure of that
 * control away from the transfer it illustrates. Create obtains the control, Begin prepares and
 * shows it, and the single operations go through Call, which reverses the arguments and swallows
 * exceptions. The control reports back only through the cancel flag, whose address it receives, so
 * the window must stay at one address while the control may write to it.
 */
#include "component/progress_window.h"

#include <new>
#include <string>

#include "kavlo/host.h"
#include "platform/strings.h"

namespace kavlo {

namespace {

VARIANTARG ShortArg(SHORT value) {
  VARIANTARG v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = value;
  return v;
}

}  // namespace

std::unique_ptr<ProgressWindow> ProgressWindow::Create() noexcept {
  void* object = nullptr;
  try {
    if (FAILED(CreateClassInstance(CLSID_ProgressControl, IID_IDispatch, &object)))
      object = nullptr;
  } catch (...) {
    object = nullptr;  // a class that cannot be made gives no window
  }
  if (!object) return nullptr;
  auto* control = static_cast<IDispatch*>(object);
  std::unique_ptr<ProgressWindow> window(new (std::nothrow) ProgressWindow(control));
  // When the allocation fails no window exists to own the control, so its reference is given back
  // here.
  if (!window) control->Release();
  return window;
}

ProgressWindow::~ProgressWindow() {
  // Hiding comes first because the control may be gone after the release, and another holder could
  // otherwise keep it on screen.
  Hide();
  try {
    control_->Release();
  } catch (...) {
    // The control is let go of all the same.
  }
}

void ProgressWindow::Begin(SHORT upper, std::string_view text, std::string_view name) {
  SetRange(0, upper);
  SetStep(1);
  SetPos(0);
  // The flag is handed over before Show, so a user can cancel from the moment the window appears.
  SetCancelFlag();
  SetText(text, name);
  Show();
}

void ProgressWindow::Call(DISPID id, VARIANTARG* argsFirstToLast, unsigned count) {
  // Dispatch arguments travel last first.
  VARIANTARG reversed[2];
  // The array holds two, the most any operation takes. SetRange(0, 100) travels as 100, then 0.
  for (unsigned i = 0; i < count && i < 2; ++i) reversed[i] = argsFirstToLast[count - 1 - i];
  DISPPARAMS params = {count ? reversed : nullptr, nullptr, count, 0};
  VARIANT result;
  VariantInit(&result);
  UINT argErr = 0;
  try {
    control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                     &argErr);
  } catch (...) {
    // A window whose call fails, however it fails, simply shows less.
  }
  // Frees whatever the control put in the result, which no caller here looks at.
  VariantClear(&result);
}

void ProgressWindow::Show() {
  Call(kProgressShow);
}

void ProgressWindow::Hide() {
  Call(kProgressHide);
}

void ProgressWindow::SetRange(SHORT lower, SHORT upper) {
  VARIANTARG args[2] = {ShortArg(lower), ShortArg(upper)};
  Call(kProgressSetRange, args, 2);
}

void ProgressWindow::SetPos(SHORT position) {
  VARIANTARG arg = ShortArg(position);
  Call(kProgressSetPos, &arg, 1);
}

void ProgressWindow::SetStep(SHORT step) {
  VARIANTARG arg = ShortArg(step);
  Call(kProgressSetStep, &arg, 1);
}

void ProgressWindow::StepIt() {
  Call(kProgressStepIt);
}

void ProgressWindow::SetText(std::string_view text, std::string_view name) {
  VARIANTARG arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  // Joining the texts and making the BSTR can both run out of memory; the call is still made, so
  // an older text does not remain.
  try {
    arg.bstrVal = Utf8ToBstr(std::string(text).append(name));
  } catch (const std::bad_alloc&) {
    arg.bstrVal = nullptr;  // shown empty
  }
  Call(kProgressSetText, &arg, 1);
  VariantClear(&arg);  // frees the string
}

void ProgressWindow::SetCancelFlag() {
  VARIANTARG arg;
  VariantInit(&arg);
  arg.vt = VT_BYREF | VT_BOOL;
  arg.pboolVal = &cancelFlag_;
  Call(kProgressSetCancelFlag, &arg, 1);
}

}  // namespace kavlo
