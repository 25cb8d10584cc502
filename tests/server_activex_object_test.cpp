// The control's COM surface as a container meets it: its interfaces, class and type
// information, property page, and the site and control interfaces.
#include <gtest/gtest.h>

#include <string>

#include "alloc_scope.h"
#include "component/dispatch_table.h"
#include "platform/guid.h"
#include "platform/strings.h"
#include "server_activex_control_test.h"
#include "server_activex_fakes.h"

namespace kavlo {
namespace {

using ActiveXObject = ActiveXControlTest;

// Copies of the TYPEATTR fields that the tests compare, which stay usable after the attribute
// block has gone back to its type info.
struct TypeAttrView {
  GUID guid;
  TYPEKIND kind;
  WORD funcs, vars, implTypes, flags;
};

// The block returned by GetTypeAttr belongs to the type info, so its fields are copied before
// ReleaseTypeAttr gives it back.
TypeAttrView Attributes(ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
  TypeAttrView view{attr->guid,  attr->typekind,   attr->cFuncs,
                    attr->cVars, attr->cImplTypes, attr->wTypeFlags};
  info->ReleaseTypeAttr(attr);
  return view;
}

// MEMBERID_NIL asks for the name of the type itself, another id for the name of that member. The
// BSTR is the caller's and is freed once it has been converted.
std::string NameOf(ITypeInfo* info, MEMBERID id) {
  BSTR name = nullptr;
  EXPECT_EQ(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr), S_OK);
  std::string text = BstrToUtf8(name);
  SysFreeString(name);
  return text;
}

TEST_F(ActiveXObject, AnswersEveryInterfaceWithOneIdentity) {
  const IID* answered[] = {&IID_IDispatch,
                           &DIID__DKavlo,
                           &IID_IProvideClassInfo,
                           &IID_IProvideClassInfo2,
                           &IID_ISpecifyPropertyPages,
                           &IID_IPersist,
                           &IID_IPersistStreamInit,
                           &IID_IPersistPropertyBag,
                           &IID_IConnectionPointContainer,
                           &IID_IOleObject,
                           &IID_IOleControl,
                           &IID_IKavloControl};
  for (const IID* iid : answered) {
    SCOPED_TRACE(FormatGuid(*iid));
    IUnknown* seen = nullptr;
    ASSERT_EQ(control->QueryInterface(*iid, reinterpret_cast<void**>(&seen)), S_OK);
    IUnknown* identity = nullptr;
    // COM requires that IUnknown, asked through whichever interface, gives one and the same
    // pointer. SetUp obtained `control` as IID_IUnknown, so it is the pointer to compare with.
    ASSERT_EQ(seen->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, control);
    identity->Release();
    seen->Release();
  }
  // _DKavlo is the same IDispatch.
  IDispatch* dispatch = As<IDispatch>(IID_IDispatch);
  IDispatch* dkavlo = As<IDispatch>(DIID__DKavlo);
  EXPECT_EQ(dispatch, dkavlo);
  dispatch->Release();
  dkavlo->Release();

  // These belong to other objects: the events interface to a sink, the stream and bag to the
  // container, and the connection point and class factory to objects reached separately.
  for (const IID* refused : {&DIID__DKavloEvents, &IID_IStream, &IID_IPropertyBag,
                             &IID_IConnectionPoint, &IID_IClassFactory}) {
    // Starting from a non-null value proves that the refusal itself clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(control->QueryInterface(*refused, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ActiveXObject, ClassInfoIsTheCoclassWithItsDefaultAndSourceInterfaces) {
  auto* info2 = As<IProvideClassInfo2>(IID_IProvideClassInfo2);
  GUID source{};
  EXPECT_EQ(info2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_EQ(source, DIID__DKavloEvents);
  // GUIDKIND_DEFAULT_SOURCE_DISP_IID is 1, so 2 is the first kind past it and has to be refused.
  EXPECT_EQ(info2->GetGUID(2, &source), E_INVALIDARG);

  ITypeInfo* coclass = nullptr;
  ASSERT_EQ(info2->GetClassInfo(&coclass), S_OK);
  TypeAttrView attr = Attributes(coclass);
  EXPECT_EQ(attr.guid, CLSID_Kavlo);
  EXPECT_EQ(attr.kind, TKIND_COCLASS);
  EXPECT_EQ(attr.implTypes, 2);
  EXPECT_EQ(NameOf(coclass, MEMBERID_NIL), "Kavlo");

  // Implemented type 0 is the default _DKavlo, 1 the default source _DKavloEvents.
  const struct {
    UINT index;
    INT flags;
    GUID guid;
  } impl[] = {{0, IMPLTYPEFLAG_FDEFAULT, DIID__DKavlo},
              {1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, DIID__DKavloEvents}};
  for (const auto& row : impl) {
    INT flags = 0;
    HREFTYPE ref = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(row.index, &flags), S_OK);
    EXPECT_EQ(flags, row.flags);
    // An implemented type is reached in two steps, from the index to a reference handle and from
    // the handle to a type info, which carries a reference to release.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(row.index, &ref), S_OK);
    ITypeInfo* referenced = nullptr;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &referenced), S_OK);
    EXPECT_EQ(Attributes(referenced).guid, row.guid);
    EXPECT_EQ(Attributes(referenced).kind, TKIND_DISPATCH);
    referenced->Release();
  }
  INT flags = 0;
  // With two implemented types the valid indexes are 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(coclass->GetImplTypeFlags(2, &flags), TYPE_E_ELEMENTNOTFOUND);
  coclass->Release();
  info2->Release();
}

TEST_F(ActiveXObject, DispatchTypeInfoDescribesEveryMemberOfTheTable) {
  auto* dispatch = As<IDispatch>(IID_IDispatch);
  UINT count = 0;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  // A count of 1 leaves 0 as the only valid index. The refused call must also leave the pointer
  // null.
  EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
  ASSERT_EQ(dispatch->GetTypeInfo(0, 0, &info), S_OK);

  TypeAttrView attr = Attributes(info);
  EXPECT_EQ(attr.guid, DIID__DKavlo);
  EXPECT_EQ(attr.kind, TKIND_DISPATCH);
  // The 45 functions and the one variable together cover ids 1 to 46: the variable has id 1, and
  // the functions follow from 2.
  EXPECT_EQ(attr.funcs, 45);
  EXPECT_EQ(attr.vars, 1);
  EXPECT_EQ(attr.flags, TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE);
  EXPECT_EQ(NameOf(info, MEMBERID_NIL), "_DKavlo");

  VARDESC* var = nullptr;
  ASSERT_EQ(info->GetVarDesc(0, &var), S_OK);
  EXPECT_EQ(var->memid, 1);
  EXPECT_EQ(NameOf(info, var->memid), "OwnerID");
  info->ReleaseVarDesc(var);

  // Each function is looked up in the dispatch table by its id and compared with the entry found,
  // so a change to the type information or the table alone shows up here.
  for (UINT i = 0; i < attr.funcs; ++i) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    const DispMember* m = FindDispatchMember(f->memid);
    ASSERT_NE(m, nullptr);
    SCOPED_TRACE(m->name);
    // Functions are listed in id order without gaps. Index 0 is id 2, index 26 is id 28 and the
    // last index, 44, is id 46.
    EXPECT_EQ(f->memid, DISPID(i + 2));
    EXPECT_EQ(f->funckind, FUNC_DISPATCH);
    EXPECT_EQ(size_t(f->cParams), m->paramCount);
    EXPECT_EQ(NameOf(info, f->memid), m->name);
    for (size_t p = 0; p < m->paramCount; ++p) {
      // Both reference types are described as a pointer to VT_I4, a reference to a BOOL included.
      // A parameter of another type must appear as a plain VT_I4.
      bool pointer =
          m->params[p].type == DispType::kLongRef || m->params[p].type == DispType::kBoolRef;
      const TYPEDESC& t = f->lprgelemdescParam[p].tdesc;
      EXPECT_EQ(t.vt, pointer ? VT_PTR : VT_I4);
      if (pointer) {
        EXPECT_EQ(t.lptdesc->vt, VT_I4);
      }
    }
    // All parameter names come back with the member's, and none more than asked for.
    BSTR names[kMaxDispParams + 1] = {};
    // Slot 0 receives the member's own name and the parameters follow, which is why the array has
    // one slot more than kMaxDispParams. A member with five parameters reports 6.
    UINT got = 0;
    ASSERT_EQ(info->GetNames(f->memid, names, UINT(std::size(names)), &got), S_OK);
    EXPECT_EQ(got, m->paramCount + 1);
    for (UINT n = 0; n < got; ++n) {
      EXPECT_EQ(BstrToUtf8(names[n]), n == 0 ? m->name : m->params[n - 1].name);
      // Each returned name is a BSTR owned by the caller.
      SysFreeString(names[n]);
    }
    info->ReleaseFuncDesc(f);
  }
  FUNCDESC* none = nullptr;
  // Indexes run from 0, so the function count itself is the first invalid index.
  EXPECT_EQ(info->GetFuncDesc(attr.funcs, &none), TYPE_E_ELEMENTNOTFOUND);

  // Automation names ignore case, so the lowercase spelling must find the member too. The array is
  // writable because LPOLESTR points to non-const characters.
  OLECHAR getData[] = {'g', 'e', 't', 'd', 'a', 't', 'a', 0};
  LPOLESTR names[] = {getData};
  MEMBERID id = 0;
  EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
  EXPECT_EQ(id, 28);
  info->Release();
  dispatch->Release();
}

TEST_F(ActiveXObject, ReportsExactlyItsOnePropertyPageInTaskMemory) {
  auto* pages = As<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
  // The scope opens after the interface has been obtained, so that it covers just the page list
  // and its release.
  AllocationScope scope;
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_KavloPropPage);
  EXPECT_EQ(FormatGuid(list.pElems[0]), "{8F7B769A-FEA0-11D0-B136-0060976B8BBB}");
  EXPECT_TRUE(scope.Owns(0, 1));
  // The caller owns the array in CAUUID and must free it with the COM task allocator. Only after
  // this can the scope balance.
  CoTaskMemFree(list.pElems);
  EXPECT_TRUE(scope.Balanced());
  pages->Release();
}

TEST_F(ActiveXObject, SitesInAContainerAndHoldsTheSiteBalanced) {
  auto* ole = As<IOleObject>(IID_IOleObject);
  DWORD misc = 0;
  EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
  EXPECT_EQ(misc, 0x20591u);
  CLSID clsid{};
  EXPECT_EQ(ole->GetUserClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Kavlo);

  FakeClientSite first, second;
  // The non-null start value shows that a control without a site stores null itself, while still
  // answering S_OK.
  IOleClientSite* got = reinterpret_cast<IOleClientSite*>(1);
  EXPECT_EQ(ole->GetClientSite(&got), S_OK);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(ole->SetClientSite(&first), S_OK);
  // One reference is the test's and one the control's. GetClientSite below adds a third, which its
  // caller has to release.
  EXPECT_EQ(first.refs, 2u);
  ASSERT_EQ(ole->GetClientSite(&got), S_OK);
  EXPECT_EQ(got, &first);
  EXPECT_EQ(first.refs, 3u);
  got->Release();
  EXPECT_EQ(ole->SetClientSite(&second), S_OK);  // the old site is let go
  EXPECT_EQ(first.refs, 1u);
  EXPECT_EQ(second.refs, 2u);

  // Extents are in HIMETRIC units of 0.01 mm, so this is 20 by 10 mm. The control has to return
  // the same numbers.
  SIZEL size{2000, 1000};
  EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &size), S_OK);
  SIZEL back{};
  EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &back), S_OK);
  EXPECT_EQ(back.cx, 2000);
  EXPECT_EQ(back.cy, 1000);
  EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &second, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(ole->Close(0), S_OK);

  auto* oleControl = As<IOleControl>(IID_IOleControl);
  CONTROLINFO info{};
  EXPECT_EQ(oleControl->GetControlInfo(&info), S_OK);
  // The structure was zeroed, so a correct cb shows that the control filled it in. No accelerators
  // are reported.
  EXPECT_EQ(info.cb, sizeof(CONTROLINFO));
  EXPECT_EQ(info.cAccel, 0);
  EXPECT_EQ(oleControl->FreezeEvents(TRUE), S_OK);
  EXPECT_EQ(oleControl->FreezeEvents(FALSE), S_OK);
  EXPECT_EQ(oleControl->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK);
  // Both interface pointers must be released before control->Release() below. Otherwise that would
  // not be the last release and the site would stay held.
  oleControl->Release();
  ole->Release();

  // The last release of the control lets go of the site it still holds.
  control->Release();
  // TearDown releases `control` unless it is null, so leaving the pointer set would release a
  // destroyed object.
  control = nullptr;
  EXPECT_EQ(second.refs, 1u);
}

TEST_F(ActiveXObject, TypeInformationHandedOutKeepsTheModuleLoaded) {
  auto* info2 = As<IProvideClassInfo2>(IID_IProvideClassInfo2);
  ITypeInfo* coclass = nullptr;
  ASSERT_EQ(info2->GetClassInfo(&coclass), S_OK);
  info2->Release();
  control->Release();
  control = nullptr;
  // The control is already destroyed here, so the type info's reference is what keeps the module
  // in use. Once it is released, TearDown expects S_OK again.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  coclass->Release();
}

}  // namespace
}  // namespace kavlo
