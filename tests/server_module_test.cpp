// The module's entry points, class factories, unload rule, property page and resources.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "component/dispatch_table.h"
#include "kavlo/com_server.h"
#include "platform/guid.h"
#include "platform/ole_interfaces.h"
#include "platform/strings.h"
#include "server/identifiers.h"
#include "server/resources.h"
#include "server/type_library.h"

namespace kavlo {
namespace {

// The caller owns the returned reference and must release it. A failure is recorded but does not
// stop the test, because ASSERT cannot be used in a function that returns a value, so null may
// come back.
IClassFactory* Factory(const CLSID& clsid) {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  return factory;
}

TEST(ServerModule, HandsOutBothFactoriesAndRefusesOtherClasses) {
  for (const CLSID* clsid : {&CLSID_Kavlo, &CLSID_KavloPropPage}) {
    IClassFactory* factory = Factory(*clsid);
    ASSERT_NE(factory, nullptr);
    IUnknown* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)),
              S_OK);
    ASSERT_NE(object, nullptr);
    // Seeded with a non-null value to show that a failing call clears the output pointer. The
    // object just created serves as the outer object of an aggregation, which both factories
    // refuse.
    void* aggregated = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(object, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
    object->Release();
    factory->Release();
  }
  // Known identifiers that are not creatable classes of this module: another control's class, an
  // interface and the type library.
  for (const GUID& other : {CLSID_ProgressControl, IID_IDispatch, LIBID_KAVLOLib}) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(other, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
  }
  void* wrongInterface = nullptr;
  // Here the class is known and only the requested interface is wrong, so the error differs from
  // the one for a foreign class.
  EXPECT_EQ(DllGetClassObject(CLSID_Kavlo, IID_IDispatch, &wrongInterface), E_NOINTERFACE);
  EXPECT_EQ(wrongInterface, nullptr);
}

TEST(ServerModule, CanUnloadOnlyWithoutObjectsLocksOrHeldFactories) {
  // The counts behind this answer belong to the module, not to one test, so a reference leaked by
  // an earlier test in the same process fails here.
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = Factory(CLSID_Kavlo);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // a factory held by the host

  IDispatch* control = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control)),
            S_OK);
  // The lock must outlive the factory it was taken through, which is released on the next line.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // an object and a lock
  control->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the lock alone
  factory = Factory(CLSID_KavloPropPage);
  // The lock was taken through the control's factory and is dropped through the page's factory,
  // which works because both share one module-wide count.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the page's factory, held
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  IUnknown* object = nullptr;
  factory = Factory(CLSID_KavloPropPage);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&object)),
            S_OK);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the page object
  object->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ServerModule, TheControlReportsExactlyItsOnePropertyPage) {
  IClassFactory* factory = Factory(CLSID_Kavlo);
  ISpecifyPropertyPages* pages = nullptr;
  ASSERT_EQ(
      factory->CreateInstance(nullptr, IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)),
      S_OK);
  // The object does not need its factory any more: `pages` alone keeps the control alive.
  factory->Release();
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  // Has to stop the test on failure, because the first element is read next.
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(FormatGuid(list.pElems[0]), "{8F7B769A-FEA0-11D0-B136-0060976B8BBB}");
  // The callee allocates the array with the COM task allocator and the caller frees it.
  CoTaskMemFree(list.pElems);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
  pages->Release();
}

TEST(ServerModule, PropertyPageShowsItsCaptionAndChangesNothing) {
  IClassFactory* factory = Factory(CLSID_KavloPropPage);
  IPropertyPage* page = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)),
            S_OK);
  factory->Release();
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  // The callee fills in the structure size, which started at zero.
  EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
  ASSERT_NE(info.pszTitle, nullptr);
  EXPECT_EQ(Utf16ToUtf8(info.pszTitle), "General");
  EXPECT_GT(info.size.cx, 0);
  EXPECT_GT(info.size.cy, 0);
  // The title is a separate task-allocator string that passes to the caller.
  CoTaskMemFree(info.pszTitle);

  // The page holds the control it is shown for, and lets go of it.
  IUnknown* control = nullptr;
  factory = Factory(CLSID_Kavlo);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control)),
            S_OK);
  factory->Release();
  // The page takes its own reference to the control here. Passing zero objects below drops it, and
  // the control's final Release returning 0 proves that none was left behind.
  ASSERT_EQ(page->SetObjects(1, &control), S_OK);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(control->Release(), 0u);

  // There is no window system for the page here.
  RECT rect{0, 0, 100, 100};
  EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), E_NOTIMPL);
  // Activation has just failed, so there is no page window to show, and the call reports a wrong
  // state instead of a missing feature.
  EXPECT_EQ(page->Show(1), E_UNEXPECTED);
  EXPECT_EQ(page->Release(), 0u);

  const DialogTemplate& dialog = PropertyPageDialog();
  EXPECT_EQ(dialog.id, 200u);
  EXPECT_STREQ(dialog.fontName, "MS Sans Serif");
  EXPECT_EQ(dialog.fontPoints, 8);
  // Checked with ASSERT because the first item is read right after it.
  ASSERT_EQ(dialog.itemCount, 1u);
  EXPECT_STREQ(dialog.items[0].kind, "LTEXT");
  EXPECT_STREQ(dialog.items[0].text,
               "TODO: Place controls to manipulate properties of Kavlo Control on this dialog.");
}

// Reads four bytes, lowest first: 28 00 00 00 in hex gives 40. The caller must make sure that at +
// 3 is inside the vector. Each byte is widened to unsigned before shifting, so a high top byte
// cannot overflow a signed int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

TEST(ServerResources, ToolboxBitmapIs16By15With16Colours) {
  std::vector<uint8_t> bmp = ToolboxBitmap();
  // 54 bytes are the 14-byte file header plus the 40-byte information header, which covers every
  // fixed offset read below.
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Le32(bmp, 2), bmp.size());
  EXPECT_EQ(Le32(bmp, 14), 40u);         // information header
  EXPECT_EQ(Le32(bmp, 18), 16u);         // width
  EXPECT_EQ(Le32(bmp, 22), 15u);         // height
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);  // planes
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 4);  // bits per pixel
  EXPECT_EQ(Le32(bmp, 30), 0u);          // uncompressed
  // The pixels start after both headers and a palette of 16 entries of 4 bytes: 14 + 40 + 64 =
  // 118. With 15 rows of 8 bytes the file is 238 bytes long. A row of 8 is already a multiple of
  // 4, so it needs no padding.
  const uint32_t pixels = Le32(bmp, 10);
  EXPECT_EQ(pixels, 14u + 40u + 16u * 4u);
  EXPECT_EQ(bmp.size(), pixels + 15u * 8u);  // 16 pixels of 4 bits: 8 bytes a row
}

TEST(ServerResources, VersionBlock) {
  const VersionBlock& v = ModuleVersion();
  // The version is held both as numbers and as text, so a version change has to update the two
  // forms together.
  const uint16_t expected[4] = {1, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v.fileVersion[i], expected[i]);
    EXPECT_EQ(v.productVersion[i], expected[i]);
  }
  EXPECT_STREQ(v.fileVersionText, "1, 1, 0, 1");
  EXPECT_STREQ(v.productVersionText, "1, 1, 0, 1");
  EXPECT_STREQ(v.fileDescription, "QVR Device Ostrel Serial ActiveX Control Module");
  EXPECT_STREQ(v.productName, "QVR Device Ostrel Serial ActiveX Control Module");
}

TEST(ServerTypeLibrary, CommittedSourceIsWhatTheTableGenerates) {
  // Going up twice from this source file leads to the project root. The test therefore needs the
  // source tree at run time, at the path the compiler recorded.
  const auto path =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "src/server/kavlo.odl";
  // Binary mode keeps line endings as they are, so the comparison is byte for byte and a checkout
  // with converted line endings fails.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), GenerateTypeLibrarySource())
      << "regenerate " << path << " from TypeLibrarySource()";
  // Together with the check above, this ties three copies to each other: the committed file, the
  // text built into the module and fresh output from the generator.
  EXPECT_STREQ(TypeLibrarySource(), GenerateTypeLibrarySource().c_str());
}

TEST(ServerTypeLibrary, DeclaresMembersWithTheirIdsAndParameters) {
  const std::string odl = TypeLibrarySource();
  // Each entry must occur verbatim somewhere in the source, tabs and line breaks included. Their
  // order is not checked.
  const char* lines[] = {
      "library KAVLOLib",
      "uuid(8F7B7696-FEA0-11D0-B136-0060976B8BBB), version(1.0), lcid(0x0409)",
      "helpfile(\"Kavlo.hlp\")",
      "helpstring(\"QVR Device Ostrel Serial ActiveX Control module\")",
      "helpstring(\"Dispatch interface for QVR Device Ostrel Serial Control\"), hidden ]",
      "\t\tproperties:\n\t\t\t[id(1)] long OwnerID;\n",
      "[id(2)] SCODE Initialize(long* pQVRControlPrxy);",
      "[id(10)] BSTR GetCaption();",
      "[id(11)] SCODE Connect(BOOL bConnect);",
      "[id(12)] SCODE IsConnected(BOOL* pIsConnected);",
      "[id(20)] SCODE GetFeatureDefault(long lFeatureType, BOOL bDefaultType, long* "
      "ppFeatureData);",
      "[id(25)] SCODE GetFileList(long* startFile, long* pNumOfFileAndDirs, long* ppFileDirList);",
      "[id(28)] SCODE GetData(long lDataType, long* file, long lDataParam, long* ppData, long* "
      "pSize);",
      "[id(29)] SCODE SetData(long lDataType, long* file, long lDataParam, long* pData, long "
      "lSize);",
      "[id(46)] SCODE SendReceiveCameraDirect(long* pSendSize, long* pSend, long* pReceiveSize, "
      "long* pReceive);",
      "dispinterface _DKavloEvents\n\t{\n\t\tproperties:\n\n\t\tmethods:\n\t};",
      "[default] dispinterface _DKavlo;",
      "[default, source] dispinterface _DKavloEvents;",
  };
  for (const char* line : lines) EXPECT_NE(odl.find(line), std::string::npos) << line;
  size_t ids = 0;
  // Counts the id attributes, moving one character past each hit so that it is not found again.
  // The list above names only some members, and the total catches one that is missing or extra.
  for (size_t at = odl.find("[id("); at != std::string::npos; at = odl.find("[id(", at + 1)) ++ids;
  EXPECT_EQ(ids, 46u);
}

}  // namespace
}  // namespace kavlo
