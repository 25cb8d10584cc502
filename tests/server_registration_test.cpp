// Self-registration: the keys the module writes and removes, the category membership, and the
// results when a step fails.
#include <gtest/gtest.h>

#include <string>

#include "kavlo/host.h"
#include "platform/ole_interfaces.h"
#include "server/category_manager.h"
#include "server/com_object.h"
#include "server_test_support.h"

namespace kavlo {
namespace {

const std::string kClsid = "CLSID\\{8F7B7699-FEA0-11D0-B136-0060976B8BBB}";
const std::string kPage = "CLSID\\{8F7B769A-FEA0-11D0-B136-0060976B8BBB}";
const std::string kLib = "TypeLib\\{8F7B7696-FEA0-11D0-B136-0060976B8BBB}";
// Built from kClsid, so it has to stay below it: strings at namespace scope in one file are
// initialized in the order they are defined.
const std::string kMembership =
    kClsid + "\\Implemented Categories\\{36531627-CEBD-11D0-BB28-444553540000}";
const std::string kDispatch = "Interface\\{8F7B7697-FEA0-11D0-B136-0060976B8BBB}";
const std::string kEvents = "Interface\\{8F7B7698-FEA0-11D0-B136-0060976B8BBB}";

using ServerRegistration = ServerRegistryTest;

TEST_F(ServerRegistration, WritesTheClassProgIdPageAndTypeLibraryKeys) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  // The module's path depends on where the test runs, so it is read back once, checked, and then
  // used as the expected text in the rows that contain it.
  const std::string path = Text(kClsid + "\\InprocServer32");
  EXPECT_NE(path, "<missing>");
  EXPECT_FALSE(path.empty());
  struct Row {
    std::string key, name, text;
  };
  // An empty name means the key's default value. Where a name is given, as with ThreadingModel,
  // that value is looked up instead.
  const Row rows[] = {
      {kClsid, "", "QVR Device Ostrel Serial Control"},
      {kClsid + "\\ProgID", "", "QVR.Device.Ostrel.SerialCtrl.1"},
      {kClsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {kClsid + "\\ToolboxBitmap32", "", path + ", 1"},
      {kClsid + "\\MiscStatus", "", "0"},
      {kClsid + "\\MiscStatus\\1", "", "132497"},  // 0x20591
      {kClsid + "\\TypeLib", "", "{8F7B7696-FEA0-11D0-B136-0060976B8BBB}"},
      {kClsid + "\\Version", "", "1.0"},
      {"QVR.Device.Ostrel.SerialCtrl.1", "", "QVR Device Ostrel Serial Control"},
      {"QVR.Device.Ostrel.SerialCtrl.1\\CLSID", "", "{8F7B7699-FEA0-11D0-B136-0060976B8BBB}"},
      {kPage, "", "QVR Device Ostrel Serial Property Page"},
      {kPage + "\\InprocServer32", "", path},
      {kLib + "\\1.0", "", "QVR Device Ostrel Serial ActiveX Control module"},
      {kLib + "\\1.0\\0\\win32", "", path},
      {kLib + "\\1.0\\FLAGS", "", "2"},
      {kDispatch, "", "_DKavlo"},
      {kDispatch + "\\ProxyStubClsid32", "", "{00020420-0000-0000-C000-000000000046}"},
      {kDispatch + "\\TypeLib", "", "{8F7B7696-FEA0-11D0-B136-0060976B8BBB}"},
      {kDispatch + "\\TypeLib", "Version", "1.0"},
      {kEvents, "", "_DKavloEvents"},
      {kEvents + "\\ProxyStubClsid32", "", "{00020420-0000-0000-C000-000000000046}"},
  };
  for (const Row& row : rows) EXPECT_EQ(Text(row.key, row.name), row.text) << row.key;
  // These keys are checked for existence alone.
  EXPECT_TRUE(registry.KeyExists(kClsid + "\\Control"));
  EXPECT_TRUE(registry.KeyExists(kLib + "\\1.0\\HELPDIR"));
  EXPECT_TRUE(registry.KeyExists(kMembership));
}

TEST_F(ServerRegistration, RegisteringTwiceLeavesTheSameKeysAndOneMembership) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  auto once = registry.Snapshot();
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(registry.Snapshot(), once);
  // Counts the subkeys because a second membership under another spelling of the id would be a
  // separate key.
  EXPECT_EQ(registry.SubKeyNames(kClsid + "\\Implemented Categories").size(), 1u);
}

TEST_F(ServerRegistration, UnregisteringKeepsOnlyTheCategoryMembership) {
  // An unrelated class under CLSID, to show that unregistering removes the module's own keys and
  // not their shared parent.
  registry.SetString("CLSID\\{00000000-1111-2222-3333-444444444444}", "", "someone else");
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  // kClsid itself is not in the list: it has to stay as the parent of the membership key, and only
  // its default value goes. The program id is wrapped in std::string because all elements of the
  // braced list must have one type.
  for (const std::string& gone :
       {kClsid + "\\InprocServer32", kClsid + "\\ProgID", kClsid + "\\MiscStatus",
        kClsid + "\\Control", std::string("QVR.Device.Ostrel.SerialCtrl.1"), kPage, kLib, kDispatch,
        kEvents})
    EXPECT_FALSE(registry.KeyExists(gone)) << gone;
  EXPECT_FALSE(registry.GetValue(kClsid, "").has_value());
  EXPECT_TRUE(registry.KeyExists(kMembership));
  EXPECT_EQ(Text("CLSID\\{00000000-1111-2222-3333-444444444444}"), "someone else");
  // Unregistering again finds nothing to remove and still succeeds.
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_TRUE(registry.KeyExists(kMembership));
}

// A component-categories manager whose membership call fails.
class FailingCategories final : public ComObject<ICatRegister> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFromTable(iid, out, {{&IID_IUnknown, this}, {&IID_ICatRegister, this}});
  }
  HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG, CATEGORYINFO*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG, CATID*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID, ULONG, CATID*) override {
    // Counted in a static member, since the object is created inside the module's call and the
    // test never gets hold of it.
    ++calls;
    return E_ACCESSDENIED_;
  }
  HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID, ULONG, CATID*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID, ULONG, CATID*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID, ULONG, CATID*) override {
    return S_OK;
  }
  // The standard access denied code. It differs from the result the test expects, which shows that
  // the module reports its own error and does not pass this one on.
  static constexpr HRESULT E_ACCESSDENIED_ = HRESULT(0x80070005);
  static inline int calls = 0;
};

// Takes the place of the manager's factory in the class table, so that the module, asking for the
// manager as usual, is given a FailingCategories.
class FailingCategoriesFactory final : public ComObject<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFromTable(iid, out, {{&IID_IUnknown, this}, {&IID_IClassFactory, this}});
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override {
    return HandOut(new FailingCategories(), iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Makes sure the module is loaded (and has put its manager in the class table) first, and puts
// the module's own manager back whatever the test did to the class table.
struct RestoreCategoryManager {
  RestoreCategoryManager() {
    void* none = nullptr;
    // The result does not matter: the call is made only for the loading it brings about. If that
    // came later, the module could put its manager into the table after the test had taken it out.
    DllGetClassObject(IID_NULL, IID_IUnknown, &none);
  }
  ~RestoreCategoryManager() {
    // Being in a destructor, this also runs when a failed ASSERT leaves the test early, so later
    // tests find the usual manager.
    RegisterClassObject(CLSID_StdComponentCategoriesMgr, CategoryManagerFactory());
  }
};

TEST_F(ServerRegistration, NoCategoryManagerIsAClassError) {
  RestoreCategoryManager restore;
  ASSERT_EQ(RevokeClassObject(CLSID_StdComponentCategoriesMgr), S_OK);
  // The value of SELFREG_E_CLASS, written out as a number so that the test pins the code callers
  // see.
  EXPECT_EQ(DllRegisterServer(), HRESULT(0x80040201));
  EXPECT_FALSE(registry.KeyExists(kMembership));
}

TEST_F(ServerRegistration, FailingCategoryManagerIsAClassError) {
  RestoreCategoryManager restore;
  {
    auto* factory = new FailingCategoriesFactory();
    ASSERT_EQ(RegisterClassObject(CLSID_StdComponentCategoriesMgr, factory), S_OK);
    // Gives up the test's own reference; from here on the class table's reference keeps the
    // factory alive.
    factory->Release();
  }
  // The count is static and would otherwise carry over when the test is repeated in one process.
  FailingCategories::calls = 0;
  EXPECT_EQ(DllRegisterServer(), HRESULT(0x80040201));
  // Shows that the error came from the replaced manager, and that the module asks once and does
  // not try again.
  EXPECT_EQ(FailingCategories::calls, 1);
  EXPECT_FALSE(registry.KeyExists(kMembership));
}

TEST(ServerRegistrationFailures, EachStepReportsItsOwnError) {
  struct Row {
    const char* refused;  // part of the key paths the registry refuses to change
    HRESULT registerResult;
    HRESULT unregisterResult;
  };
  // The match is on part of a path, so one row can touch several steps: TypeLib also occurs below
  // the class and interface keys, yet the type library step is the one reported. Refusing the
  // category key fails registering only, as unregistering leaves the membership alone.
  const Row rows[] = {
      {"TypeLib", SELFREG_E_TYPELIB, SELFREG_E_TYPELIB},
      {"Interface", SELFREG_E_TYPELIB, SELFREG_E_TYPELIB},
      {"InprocServer32", SELFREG_E_CLASS, SELFREG_E_CLASS},
      {"QVR.Device.Ostrel.SerialCtrl.1", SELFREG_E_CLASS, SELFREG_E_CLASS},
      {"8F7B769A", SELFREG_E_CLASS, SELFREG_E_CLASS},  // the property page
      {"Implemented Categories", SELFREG_E_CLASS, S_OK},
  };
  for (const Row& row : rows) {
    // A new registry for each row, so that keys left by one refused run cannot affect the next.
    RefusingRegistry refusing(row.refused);
    SetModuleRegistry(&refusing);
    ASSERT_EQ(DllRegisterServer(), S_OK);  // so that unregistering has keys to remove
    // From here on changes to matching keys fail. Registering again therefore stops at the refused
    // step, with the keys of the first run still there for DllUnregisterServer to meet.
    refusing.armed = true;
    EXPECT_EQ(DllRegisterServer(), row.registerResult) << row.refused;
    EXPECT_EQ(DllUnregisterServer(), row.unregisterResult) << row.refused;
    // The registry ends with this pass of the loop, so the module must not keep pointing to it.
    SetModuleRegistry(nullptr);
  }
}

}  // namespace
}  // namespace kavlo
