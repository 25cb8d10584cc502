/*
 * Turns one VARIANT into the number or address a member's parameter needs, and carries a Boolean
 * answer back after the call. ConvertArgument unwraps a VARIANT passed by reference, then fills
 * the DispArg by parameter type. WriteBackArgument needs that same DispArg once the member has
 * returned.
 */
#include "server/dispatch_args.h"

namespace kavlo {
namespace {

constexpr VARTYPE Ref(VARTYPE vt) {
  return VARTYPE(vt | VT_BYREF);
}

// The integer a VARIANT holds, as the platform coerces it to VT_I4.
bool IntegerOf(const VARIANT& v, LONG* out) {
  switch (v.vt) {
    case VT_I4:
      *out = v.lVal;
      return true;
    case VT_INT:
      *out = v.intVal;
      return true;
    case VT_I2:
      *out = v.iVal;
      return true;
    case VT_UI1:
      *out = v.bVal;
      return true;
    case VT_BOOL:
      *out = v.boolVal;
      return true;
    default:
      break;
  }
  // The cases below read through the pointer, which shares its storage in the union with the typed
  // ones, so null is refused first.
  if (!v.byref) return false;
  switch (v.vt) {
    case Ref(VT_I4):
      *out = *v.plVal;
      return true;
    case Ref(VT_INT):
      *out = *static_cast<const INT*>(v.byref);
      return true;
    case Ref(VT_I2):
      *out = *v.piVal;
      return true;
    case Ref(VT_UI1):
      *out = *static_cast<const BYTE*>(v.byref);
      return true;
    case Ref(VT_BOOL):
      *out = *v.pboolVal;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ConvertArgument(const VARIANT& given, DispType type, DispArg* out) {
  const VARIANT* v = &given;
  VARIANT* variable = nullptr;  // a script's variable, passed by reference
  if (v->vt == Ref(VT_VARIANT)) {
    // Only one level of reference is unwrapped; a variable that itself refers to another VARIANT
    // is refused.
    if (!v->pvarVal || v->pvarVal->vt == Ref(VT_VARIANT)) return false;
    variable = v->pvarVal;
    v = variable;
  }
  *out = DispArg{};
  switch (type) {
    case DispType::kLong:
      return IntegerOf(*v, &out->value);
    case DispType::kBool: {
      LONG n;
      if (!IntegerOf(*v, &n)) return false;
      out->value = n != 0 ? TRUE : FALSE;
      return true;
    }
    case DispType::kLongRef:
      if (v->vt != Ref(VT_I4)) return false;
      out->address = v->plVal;
      return true;
    case DispType::kBoolRef:
      if (v->vt == Ref(VT_I4)) {
        out->address = v->plVal;
        return true;
      }
      if (variable && variable->vt == VT_BOOL)
        out->variantBool = &variable->boolVal;  // a Boolean variable stays a Boolean
      else if (v->vt == Ref(VT_BOOL))
        out->variantBool = v->pboolVal;  // a null pointer reaches the member as null: refused
      else
        return false;
      if (out->variantBool) {
        // A VARIANT_BOOL has 16 bits and a BOOL 32, so the member works on a copy inside the
        // DispArg instead of writing past the caller's value. VARIANT_TRUE (-1) is seen as 1 and
        // goes back as -1.
        out->boolInPlace = *out->variantBool != 0 ? TRUE : FALSE;
        out->address = &out->boolInPlace;
      }
      return true;
    case DispType::kScode:
    case DispType::kBstr:
      return false;  // never a parameter type of _DKavlo
  }
  return false;
}

void WriteBackArgument(const DispArg& arg) {
  // For other kinds of argument variantBool is null and nothing is written.
  if (arg.variantBool) *arg.variantBool = arg.boolInPlace ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace kavlo
