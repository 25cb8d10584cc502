// A control created through the module's class factory, as a container creates it; released at
// the end of the test, after which the module may be unloaded again.
#pragma once

#include <gtest/gtest.h>

#include "kavlo/com_server.h"
#include "platform/ole_interfaces.h"
#include "server/identifiers.h"

namespace kavlo {

class ActiveXControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_Kavlo, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control)),
              S_OK);
    factory->Release();
  }
  void TearDown() override {
    if (control) {
      EXPECT_EQ(control->Release(), 0u);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "an object of the module is still alive";
  }

  // The control seen through `Interface`, with one reference the test releases.
  template <class Interface>
  Interface* As(const IID& iid) {
    Interface* out = nullptr;
    EXPECT_EQ(control->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
    return out;
  }

  IUnknown* control = nullptr;
};

}  // namespace kavlo
