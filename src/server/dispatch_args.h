// Converting dispatch arguments (VARIANTs) to the types of _DKavlo's parameters.
//
// long and BOOL parameters take VT_I4, VT_INT, VT_I2, VT_UI1 and VT_BOOL, by value or by
// reference; a BOOL is true for any non-zero value. A long* parameter takes VT_BYREF | VT_I4,
// and its pointer is used in process as the address the member reads or writes: the record
// itself (pStatus -> StatusRecord*), or, for parameters that receive a pointer (ppTypeList,
// ppData, ...), the place the member stores that pointer. A stored pointer is a full pointer,
// so on 64-bit the caller must pass room for one (8 bytes), not just a long. A BOOL* parameter
// takes VT_BYREF | VT_BOOL or a variable holding a VT_BOOL passed as VT_BYREF | VT_VARIANT (what
// a script engine passes for a Boolean variable; the member's answer is written back as
// VARIANT_TRUE or VARIANT_FALSE), or VT_BYREF | VT_I4 (a BOOL written in place). Windows' layer
// accepts the same (win32_control_automation.cpp).
#pragma once

#include "component/dispatch_table.h"
#include "kavlo/platform.h"

namespace kavlo {

// One converted argument.
struct DispArg {
  LONG value = 0;                       // long and BOOL parameters
  void* address = nullptr;              // long* and BOOL* parameters
  VARIANT_BOOL* variantBool = nullptr;  // BOOL* given as VT_BYREF | VT_BOOL
  BOOL boolInPlace = FALSE;             // what the member sees for such a BOOL*
};

// Converts `v` for a parameter of `type`; false when the argument's type does not fit. `out`
// may point into itself (a BOOL* given as VT_BYREF | VT_BOOL), so it must stay where it is
// until the call.
bool ConvertArgument(const VARIANT& v, DispType type, DispArg* out);

// After the call: hands back what the member wrote into a converted by-reference boolean.
void WriteBackArgument(const DispArg& arg);

}  // namespace kavlo
