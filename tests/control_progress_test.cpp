// The progress window client and the dispatch decoding of ProgressControlBase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/progress_window.h"
#include "control_progress_recorder.h"
#include "platform/alloc_testing.h"
#include "platform/strings.h"

namespace kavlo {
namespace {

using Calls = std::vector<std::string>;

TEST(ControlProgressWindow, NoRegisteredClassMeansNoWindow) {
  // Class registration outlives a single test, so it is cleared here; a class left registered
  // could let Create return a window.
  RevokeClassObject(CLSID_ProgressControl);
  EXPECT_EQ(ProgressWindow::Create(), nullptr);
}

TEST(ControlProgressWindow, DrivesTheControlAndReleasesItOnDestruction) {
  ProgressLog log;
  ScopedRecordingProgress scope(log);
  ASSERT_TRUE(scope.registered());
  // Baseline for the leak check, taken before Begin turns its text into a BSTR.
  const size_t stringsBefore = OutstandingBlocks(AllocKind::kString);
  {
    std::unique_ptr<ProgressWindow> window = ProgressWindow::Create();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(log.alive, 1);
    window->Begin(6, "Looking \xC3\xA9");  // UTF-8 survives the BSTR round trip
    window->StepIt();
    window->StepIt();
    // Negative positions and both ends of the SHORT range must arrive with their sign intact.
    window->SetPos(-1);
    window->SetRange(-32768, 32767);
    EXPECT_FALSE(window->Cancelled());
  }
  EXPECT_EQ(log.alive, 0);
  EXPECT_EQ(OutstandingBlocks(AllocKind::kString), stringsBefore);  // each text freed
  // Begin accounts for the calls from "SetRange 0 6" to "Show". The two steps of 1 from position 0
  // record 1 and 2, and "Hide" comes from destroying the window, since the test never asks for it.
  EXPECT_EQ(log.What(), (Calls{"SetRange 0 6", "SetStep 1", "SetPos 0", "SetCancelFlag",
                               "SetText Looking \xC3\xA9", "Show", "StepIt 1", "StepIt 2",
                               "SetPos -1", "SetRange -32768 32767", "Hide"}));
}

TEST(ControlProgressWindow, CancelFlagBelongsToTheWindow) {
  ProgressLog log;
  // The recorder raises the flag inside the second StepIt, after counting it, so Cancelled is
  // still false after the first step and true right after the second.
  log.cancelAtStep = 2;
  ScopedRecordingProgress scope(log);
  std::unique_ptr<ProgressWindow> window = ProgressWindow::Create();
  ASSERT_NE(window, nullptr);
  window->Begin(6, "x");
  window->StepIt();
  EXPECT_FALSE(window->Cancelled());
  window->StepIt();
  EXPECT_TRUE(window->Cancelled());
}

// Invokes `id` on `control` with arguments given first to last.
HRESULT InvokeWith(IDispatch* control, DISPID id, std::vector<VARIANTARG> args,
                   VARIANT* result = nullptr, UINT* argErr = nullptr) {
  // DISPPARAMS holds its arguments last to first. The copies are shallow: a BSTR in `args` still
  // belongs to the caller.
  std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
  DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                       static_cast<UINT>(reversed.size()), 0};
  return control->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, argErr);
}

VARIANTARG Short(SHORT v) {
  VARIANTARG a;
  VariantInit(&a);
  a.vt = VT_I2;
  a.iVal = v;
  return a;
}

TEST(ControlProgressBase, DecodesArgumentsAndRefusesMalformedCalls) {
  ProgressLog log;
  // The destructor is protected, so the object lives on the heap and ends through the Release at
  // the bottom of the test.
  auto* control = new RecordingProgress(log);

  VARIANT result;
  VariantInit(&result);
  // Both members return the value they replace: the step goes from 10 to 2, then StepIt moves the
  // position from 0 to 2 and returns 0.
  EXPECT_EQ(InvokeWith(control, kProgressSetStep, {Short(2)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I2);
  EXPECT_EQ(result.iVal, 10);  // the previous step
  EXPECT_EQ(InvokeWith(control, kProgressStepIt, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I2);
  EXPECT_EQ(result.iVal, 0);  // the previous position
  EXPECT_EQ(control->Position(), 2);

  VARIANTARG text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = Utf8ToBstr("abc");
  EXPECT_EQ(InvokeWith(control, kProgressSetText, {text}), S_OK);

  VARIANT_BOOL flag = VARIANT_FALSE;
  VARIANTARG byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_BOOL;
  // The control keeps this pointer and RequestCancel writes through it later, so `flag` must
  // outlive that call.
  byRef.pboolVal = &flag;
  EXPECT_EQ(InvokeWith(control, kProgressSetCancelFlag, {byRef}), S_OK);
  control->RequestCancel();
  EXPECT_EQ(flag, VARIANT_TRUE);

  // Malformed calls reach no operation.
  const size_t callsBefore = log.calls.size();
  // 99 is no valid index here, so the 0 below proves that argErr was written. Reversed, the
  // arguments are {text, 0}, which puts the mistyped one at index 0.
  UINT argErr = 99;
  EXPECT_EQ(InvokeWith(control, kProgressSetRange, {Short(0), text}, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);  // the second parameter, counted from the last
  EXPECT_EQ(InvokeWith(control, kProgressSetRange, {Short(0)}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(InvokeWith(control, kProgressShow, {Short(0)}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(InvokeWith(control, kProgressSetText, {Short(0)}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(InvokeWith(control, kProgressSetCancelFlag, {Short(0)}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(InvokeWith(control, 9, {}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(InvokeWith(control, 0, {}), DISP_E_MEMBERNOTFOUND);
  // Invoke's interface argument is reserved and must be IID_NULL; any other value is refused.
  EXPECT_EQ(control->Invoke(kProgressShow, IID_IDispatch, 0, DISPATCH_METHOD, nullptr, nullptr,
                            nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(log.calls.size(), callsBefore);
  SysFreeString(text.bstrVal);

  // Names map to the same DISPIDs, regardless of case.
  std::u16string name = u"setcancelflag";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, kProgressSetCancelFlag);
  std::u16string unknown = u"Show2";
  // `id` still holds the DISPID found above, so DISPID_UNKNOWN shows that a failed lookup
  // overwrites it.
  names[0] = unknown.data();
  EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);

  void* other = nullptr;
  EXPECT_EQ(control->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(log.alive, 1);
  control->Release();
  EXPECT_EQ(log.alive, 0);
}

TEST(ControlProgressBase, FactoryRefusesAggregationAndFailedMakes) {
  auto* factory = new ProgressControlFactory([]() -> ProgressControlBase* { return nullptr; });
  // A non-null start value, never dereferenced, shows that a failed creation clears the output
  // pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &object), E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
  IUnknown* outer = factory;  // any non-null outer object
  // The maker would still return null, so this code in place of E_OUTOFMEMORY shows that
  // aggregation is refused whatever the maker yields.
  EXPECT_EQ(factory->CreateInstance(outer, IID_IDispatch, &object), CLASS_E_NOAGGREGATION);
  factory->Release();
}

}  // namespace
}  // namespace kavlo
