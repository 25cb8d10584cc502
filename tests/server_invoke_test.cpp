// Calls by dispatch id: names to ids, argument conversion, results, and the standard errors,
// none of which lets a call reach the control.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component/dispatch_table.h"
#include "emulator/emulated_world.h"
#include "kavlo/com_server.h"
#include "platform/strings.h"
#include "server_test_support.h"

namespace kavlo {
namespace {

// A control on an emulated world with a camera on COM1, behind its dispatch interface.
class ServerInvoke : public ::testing::Test {
 protected:
  // The raw pointer is taken before the move, since the unique_ptr is empty afterwards. A failed
  // creation is only recorded by EXPECT, because the ASSERT macros return and cannot be used in a
  // constructor.
  ServerInvoke() {
    world.AttachCamera(1);
    auto control = std::make_unique<CKavloCtrl>(world.Ports(), &world.Clock());
    ctrl = control.get();
    EXPECT_EQ(CreateKavloControlObject(std::move(control), IID_IDispatch,
                                       reinterpret_cast<void**>(&dispatch)),
              S_OK);
  }
  // The body runs before the members are destroyed, so the emulated ports and clock that the
  // control was given still exist while it is being released.
  ~ServerInvoke() override { dispatch->Release(); }

  // Invokes `id` with `args` given in declaration order (they travel reversed, as the platform
  // passes them).
  HRESULT Call(DISPID id, std::vector<VARIANT> args, VARIANT* result = nullptr,
               WORD flags = DISPATCH_METHOD) {
    // With n arguments, declaration index i lands at n - 1 - i: the second of five ends up at
    // index 3. Error indexes are reported in this reversed order.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
    // A value no call here could report, so an index left over from an earlier call cannot pass
    // for a fresh one.
    argErr = 12345;
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr,
                            &argErr);
  }

  emu::EmulatedWorld world;
  // Borrowed for looking at the control's state directly. Ownership went to the COM object, so
  // this is valid only while `dispatch` is held.
  CKavloCtrl* ctrl = nullptr;
  IDispatch* dispatch = nullptr;
  UINT argErr = 0;
};

TEST_F(ServerInvoke, FindsEveryMemberInAnyLetterCase) {
  // The loop walks the dispatch table itself, so a member added there is checked without touching
  // this test.
  for (const DispMember& m : DispatchMembers()) {
    std::string name = m.name;
    std::string upper = name, lower = name;
    for (char& c : upper) c = char(toupper(c));
    for (char& c : lower) c = char(tolower(c));
    for (const std::string& spelling : {name, upper, lower}) {
      std::u16string wide = Utf8ToUtf16(spelling);
      // LPOLESTR is a pointer to non-const characters, hence the writable buffer, which has to
      // outlive the call.
      LPOLESTR names[] = {wide.data()};
      DISPID id = 0;
      EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
          << spelling;
      EXPECT_EQ(id, m.id) << spelling;
    }
  }
  std::u16string unknown = u"GetStatuss", member = u"getfeaturedefault", param = u"BDEFAULTTYPE",
                 wrongParam = u"bConnect";
  // `id` starts at 0, so the DISPID_UNKNOWN below must have been written by the failing call.
  LPOLESTR one[] = {unknown.data()};
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, one, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // The first name is the member and the others are its parameters, answered by zero-based
  // position. bConnect belongs to another member, Connect, so it is unknown here. One unknown name
  // fails the whole call, yet the names that were found still get their ids.
  LPOLESTR withParams[] = {member.data(), param.data(), wrongParam.data()};
  DISPID ids[3] = {};
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, withParams, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 20);
  EXPECT_EQ(ids[1], 1);  // bDefaultType is the second parameter
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
}

TEST_F(ServerInvoke, GenericMembersAnswerWithTheirResultTypes) {
  // Reused without clearing while the results are numbers or status codes, which own no memory.
  // The string result further down does, and needs VariantClear.
  VARIANT r;
  ASSERT_EQ(Call(7, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 1515146049);
  ASSERT_EQ(Call(6, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 0x636D7261);
  ASSERT_EQ(Call(8, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 105);
  ASSERT_EQ(Call(9, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 1);
  // Two results are in play: Invoke's HRESULT says the call was delivered, while the member's own
  // SCODE comes back in the variant as VT_ERROR. The list mixes long, short and Boolean variants,
  // and all are accepted.
  ASSERT_EQ(Call(5, {Long(1), Short(2), Long(3), Bool(true), Long(5)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_ERROR);
  EXPECT_EQ(r.scode, 0);

  // VB asks for a method's value with both flags.
  ASSERT_EQ(Call(10, {}, &r, DISPATCH_METHOD | DISPATCH_PROPERTYGET), S_OK);
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(BstrToUtf8(r.bstrVal), "Ostrel Camera (Serial)");
  VariantClear(&r);
  EXPECT_EQ(Call(10, {}), S_OK);  // no result wanted: the string is freed, not leaked
}

TEST_F(ServerInvoke, ConnectAndIsConnectedReachTheControl) {
  // Starts as true, so the false expected before connecting has to be written by the call.
  VARIANT_BOOL connected = VARIANT_TRUE;
  VARIANT r;
  ASSERT_EQ(Call(12, {BoolRef(&connected)}, &r), S_OK);
  EXPECT_EQ(r.scode, 0);
  EXPECT_EQ(connected, VARIANT_FALSE);

  ASSERT_EQ(Call(11, {Bool(true)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_ERROR);
  EXPECT_EQ(r.scode, 0);
  // Port 1 is where the fixture attached its camera.
  EXPECT_EQ(ctrl->ActualPort(), 1);
  ASSERT_EQ(Call(12, {BoolRef(&connected)}, &r), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);
  BOOL asLong = 7;  // a BOOL* may also come as a by-reference long
  // The value goes from 7 to TRUE, which is 1. A VARIANT_BOOL target would hold VARIANT_TRUE,
  // which is -1, so what is written depends on the type of the reference.
  ASSERT_EQ(Call(12, {LongRef(&asLong)}, &r), S_OK);
  EXPECT_EQ(asLong, TRUE);

  // A short 0 converts to false and disconnects. The emulated world confirms that the port was
  // really closed.
  ASSERT_EQ(Call(11, {Short(0)}, &r), S_OK);
  EXPECT_TRUE(world.OpenPorts().empty());
  ASSERT_EQ(Call(12, {BoolRef(nullptr)}, &r), S_OK);
  EXPECT_EQ(r.scode, RESULT_INVALID_ARG);  // the member's own check of a null pointer
}

// What a script engine passes for its Boolean variable: the variable itself by reference. It
// stays a Boolean and gets VARIANT_TRUE or VARIANT_FALSE; a variable of another type is refused.
TEST_F(ServerInvoke, IsConnectedWritesAScriptsBooleanVariableAsABoolean) {
  VARIANT variable;
  variable.vt = VT_BOOL;
  variable.boolVal = VARIANT_TRUE;
  // Two levels: the outer variant only points at `variable`, which carries the real type. Both the
  // type check and the write have to follow that pointer.
  VARIANT byReference;
  byReference.vt = VT_BYREF | VT_VARIANT;
  byReference.pvarVal = &variable;
  VARIANT r;
  ASSERT_EQ(Call(12, {byReference}, &r), S_OK);
  EXPECT_EQ(r.scode, 0);
  EXPECT_EQ(variable.vt, VT_BOOL);
  EXPECT_EQ(variable.boolVal, VARIANT_FALSE);

  ASSERT_EQ(Call(11, {Bool(true)}, &r), S_OK);
  ASSERT_EQ(r.scode, 0);
  ASSERT_EQ(Call(12, {byReference}, &r), S_OK);
  EXPECT_EQ(variable.vt, VT_BOOL);
  EXPECT_EQ(variable.boolVal, VARIANT_TRUE);

  std::u16string text = u"1";
  variable.vt = VT_BSTR;
  // These characters belong to the u16string and were not allocated as a BSTR, so this variant
  // must never be given to VariantClear or SysFreeString.
  variable.bstrVal = text.data();
  EXPECT_EQ(Call(12, {byReference}, &r), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(variable.vt, VT_BSTR);
}

TEST_F(ServerInvoke, InitializeTakesThePointerValueOfItsByReferenceArgument) {
  // Only the address matters: the control keeps it as its host proxy, and the test compares the
  // pointers without reading the bytes.
  alignas(8) unsigned char proxyStandIn[16] = {};
  VARIANT r;
  ASSERT_EQ(Call(2, {LongRef(proxyStandIn)}, &r), S_OK);
  EXPECT_EQ(r.scode, 0);
  EXPECT_EQ(static_cast<void*>(ctrl->HostProxy()), static_cast<void*>(proxyStandIn));
}

TEST_F(ServerInvoke, OwnerIdGetAndPut) {
  // A property put marks its new value by naming the argument DISPID_PROPERTYPUT.
  DISPID named = DISPID_PROPERTYPUT;
  // A negative short tests sign extension: it must arrive as the long -42, not as 65494.
  VARIANT value = Short(-42);
  DISPPARAMS put{&value, &named, 1, 1};
  ASSERT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(ctrl->GetOwnerID(), -42);
  VARIANT r;
  ASSERT_EQ(Call(1, {}, &r, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, -42);

  // A put needs its named argument, and only that one.
  DISPPARAMS unnamed{&value, nullptr, 1, 0};
  EXPECT_EQ(
      dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr),
      DISP_E_PARAMNOTFOUND);
  DISPID other = 0;
  DISPPARAMS wrongName{&value, &other, 1, 1};
  EXPECT_EQ(
      dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &wrongName, nullptr, nullptr, nullptr),
      DISP_E_NONAMEDARGS);
  // The text looks like a number on purpose: strings are refused for a long, not parsed. The
  // caller still owns the string after the failed call and frees it below.
  BSTR s = SysAllocString(u"7");
  VARIANT text = Text(s);
  DISPPARAMS badType{&text, &named, 1, 1};
  UINT err = 99;
  EXPECT_EQ(
      dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &badType, nullptr, nullptr, &err),
      DISP_E_TYPEMISMATCH);
  EXPECT_EQ(err, 0u);
  SysFreeString(s);
  EXPECT_EQ(Call(1, {Long(3)}, &r, DISPATCH_PROPERTYGET), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(ctrl->GetOwnerID(), -42);
}

TEST_F(ServerInvoke, BrokenCallsGetTheStandardErrorsAndNeverReachAMember) {
  // A non-default value, so that a put slipping through, such as the putref row's 1, would show in
  // the check after the loop.
  ctrl->SetOwnerID(5);
  VARIANT_BOOL flag = VARIANT_FALSE;
  BSTR s = SysAllocString(u"1");
  LONG n = 1;
  struct Row {
    const char* what;
    DISPID id;
    std::vector<VARIANT> args;
    WORD flags;
    HRESULT expected;
    UINT argErr;  // checked for DISP_E_TYPEMISMATCH: index in rgvarg
  };
  // Ids 0 and 47 lie just outside the declared ids 1 and 46. Arguments are listed in declaration
  // order, but the expected index counts in the reversed array: the first of two is 1, the second
  // is 0.
  const Row rows[] = {
      {"id 0", 0, {}, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, 0},
      {"id 47", 47, {}, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, 0},
      {"negative id", -4, {}, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, 0},
      {"camera member as property get",
       14,
       {LongRef(&n)},
       DISPATCH_PROPERTYGET,
       DISP_E_MEMBERNOTFOUND,
       0},
      {"method as property put", 11, {Bool(true)}, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND, 0},
      {"method as property get", 11, {Bool(true)}, DISPATCH_PROPERTYGET, DISP_E_MEMBERNOTFOUND, 0},
      {"too few", 11, {}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, 0},
      {"too many", 11, {Bool(true), Bool(true)}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, 0},
      {"args to none", 7, {Long(1)}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, 0},
      {"string for BOOL", 11, {Text(s)}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
      {"long for BOOL*", 12, {Long(1)}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
      {"long for long*", 2, {Long(1)}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
      {"BOOL* for long*", 2, {BoolRef(&flag)}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
      {"second of five",
       5,
       {Long(1), Text(s), Long(3), Long(4), Long(5)},
       DISPATCH_METHOD,
       DISP_E_TYPEMISMATCH,
       3},
      {"first of two", 3, {Text(s), Long(2)}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 1},
      {"second of two", 3, {Long(1), Text(s)}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
      {"property as putref", 1, {Long(1)}, DISPATCH_PROPERTYPUTREF, DISP_E_MEMBERNOTFOUND, 0},
  };
  for (const Row& row : rows) {
    VARIANT r;
    // Marked empty so the check at the end of the loop body can show that a failed call leaves the
    // caller's result untouched.
    r.vt = VT_EMPTY;
    EXPECT_EQ(Call(row.id, row.args, &r, row.flags), row.expected) << row.what;
    if (row.expected == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(argErr, row.argErr) << row.what;
    }
    EXPECT_EQ(r.vt, VT_EMPTY) << row.what;
  }
  // The rows aim at the owner id, Initialize, Connect and IsConnected, so each of these checks
  // would expose a member that ran despite its error.
  EXPECT_EQ(ctrl->GetOwnerID(), 5);
  EXPECT_TRUE(world.OpenPorts().empty());
  EXPECT_EQ(ctrl->HostProxy(), nullptr);
  EXPECT_EQ(ctrl->ActualPort(), 0);
  EXPECT_EQ(flag, VARIANT_FALSE);

  // Named arguments on a method, another interface id, missing arrays.
  VARIANT arg = Bool(true);
  // 0 is a parameter position, as GetIDsOfNames hands them out, but methods take their arguments
  // by position only and refuse even that name.
  DISPID named = 0;
  DISPPARAMS withName{&arg, &named, 1, 1};
  EXPECT_EQ(
      dispatch->Invoke(11, IID_NULL, 0, DISPATCH_METHOD, &withName, nullptr, nullptr, nullptr),
      DISP_E_NONAMEDARGS);
  DISPPARAMS plain{&arg, nullptr, 1, 0};
  EXPECT_EQ(
      dispatch->Invoke(11, IID_IDispatch, 0, DISPATCH_METHOD, &plain, nullptr, nullptr, nullptr),
      DISP_E_UNKNOWNINTERFACE);
  // A count of one with no array behind it must be rejected before any argument is read.
  DISPPARAMS missing{nullptr, nullptr, 1, 0};
  EXPECT_EQ(dispatch->Invoke(11, IID_NULL, 0, DISPATCH_METHOD, &missing, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(dispatch->Invoke(11, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  // The argument above is true, so a call that got through would have opened the camera's port.
  EXPECT_TRUE(world.OpenPorts().empty());
  SysFreeString(s);
}

TEST_F(ServerInvoke, ReachesTheTypedControlThroughItsOwnInterface) {
  IKavloControl* typed = nullptr;
  ASSERT_EQ(dispatch->QueryInterface(IID_IKavloControl, reinterpret_cast<void**>(&typed)), S_OK);
  EXPECT_EQ(typed->Control(), ctrl);
  // QueryInterface added a reference. Without this release the fixture's own Release would not be
  // the last one.
  typed->Release();
  UINT count = 9;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace kavlo
