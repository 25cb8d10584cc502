// The class table: registration, creation through the factory, revocation.

#include <gtest/gtest.h>

#include "kavlo/host.h"
#include "kavlo/platform.h"

namespace kavlo {
namespace {

// {3C2B8E10-7A44-4F0B-8E51-21C9D4A6F0B7}: a class used only by these tests.
const CLSID kTestClass = {
    0x3C2B8E10, 0x7A44, 0x4F0B, {0x8E, 0x51, 0x21, 0xC9, 0xD4, 0xA6, 0xF0, 0xB7}};

// The count starts at 0 because the factory adds the caller's reference when it hands the object
// out. Release never deletes, so the object can be a plain member of its factory.
struct Product : IUnknown {
  ULONG refs = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// A factory that hands out one object and records what it was asked.
struct RecordingFactory : IClassFactory {
  // Starts at 1 for the test's own reference; a registration therefore shows as 2 and a revocation
  // as back to 1.
  ULONG refs = 1;
  int created = 0;
  HRESULT result = S_OK;
  // A non-null marker, so finding null later proves that null was passed in.
  IUnknown* outer = reinterpret_cast<IUnknown*>(1);
  IID askedFor{};
  Product product;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                           void** object) override {
    // The request is recorded before the failure check, so failed attempts count too.
    ++created;
    outer = pUnkOuter;
    askedFor = riid;
    if (FAILED(result)) {
      *object = &product;  // a sloppy factory leaves its out pointer set on failure
      return result;
    }
    // The caller receives its own reference. The requested interface is recorded but not checked.
    product.AddRef();
    *object = &product;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

TEST(PlatformClassTable, NothingRegisteredGivesClassNotRegAndNull) {
  // The variable starts with its own address, so the null found afterwards must have been stored
  // by the failed call.
  void* object = &object;
  EXPECT_EQ(CreateClassInstance(kTestClass, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  // The class is still unregistered, so this shows that the missing out pointer is reported ahead
  // of the missing class.
  EXPECT_EQ(CreateClassInstance(kTestClass, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(RevokeClassObject(kTestClass), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(RegisterClassObject(kTestClass, nullptr), E_POINTER);
}

TEST(PlatformClassTable, RegisteredFactoryCreatesAndRevokeReleases) {
  RecordingFactory factory;
  ASSERT_EQ(RegisterClassObject(kTestClass, &factory), S_OK);
  EXPECT_EQ(factory.refs, 2u) << "registration holds a reference";
  void* object = nullptr;
  ASSERT_EQ(CreateClassInstance(kTestClass, IID_IDispatch, &object), S_OK);
  EXPECT_EQ(object, static_cast<void*>(&factory.product));
  EXPECT_EQ(factory.created, 1);
  EXPECT_EQ(factory.outer, nullptr);
  EXPECT_TRUE(factory.askedFor == IID_IDispatch);
  EXPECT_EQ(factory.refs, 2u) << "creation leaves the factory's count as it was";
  EXPECT_EQ(RevokeClassObject(kTestClass), S_OK);
  EXPECT_EQ(factory.refs, 1u);
  // The pointer still holds the product from the earlier creation, so this failure must clear it
  // as well.
  EXPECT_EQ(CreateClassInstance(kTestClass, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

TEST(PlatformClassTable, FactoryFailureIsPassedOnWithNullObject) {
  RecordingFactory factory;
  factory.result = E_OUTOFMEMORY;
  ASSERT_EQ(RegisterClassObject(kTestClass, &factory), S_OK);
  // Although it starts as null, the failing factory overwrites it with its product, so the null
  // below shows that CreateClassInstance clears it.
  void* object = nullptr;
  EXPECT_EQ(CreateClassInstance(kTestClass, IID_IUnknown, &object), E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
  // The factory lives on this test's stack and the table keeps a pointer to it, so it must be
  // taken out before the test ends.
  RevokeClassObject(kTestClass);
}

// A class has one entry. Replacing it drops the first factory from 2 references to 1 and raises
// the second to 2, and a single revocation then empties the entry.
TEST(PlatformClassTable, SecondRegistrationReplacesAndReleasesTheFirst) {
  RecordingFactory first, second;
  ASSERT_EQ(RegisterClassObject(kTestClass, &first), S_OK);
  ASSERT_EQ(RegisterClassObject(kTestClass, &second), S_OK);
  EXPECT_EQ(first.refs, 1u);
  EXPECT_EQ(second.refs, 2u);
  void* object = nullptr;
  ASSERT_EQ(CreateClassInstance(kTestClass, IID_IUnknown, &object), S_OK);
  // Creation must reach the newer factory alone.
  EXPECT_EQ(first.created, 0);
  EXPECT_EQ(second.created, 1);
  EXPECT_EQ(RevokeClassObject(kTestClass), S_OK);
  EXPECT_EQ(second.refs, 1u);
}

}  // namespace
}  // namespace kavlo
