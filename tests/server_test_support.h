// Shared pieces of the COM server tests: a registry the module writes into for one test, a
// registry that refuses some writes, and small VARIANT builders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kavlo/com_server.h"
#include "kavlo/registry.h"

namespace kavlo {

// Points the module at a fresh in-memory registry for the test's lifetime.
class ServerRegistryTest : public ::testing::Test {
 protected:
  ServerRegistryTest() { SetModuleRegistry(&registry); }
  ~ServerRegistryTest() override { SetModuleRegistry(nullptr); }

  std::string Text(std::string_view key, std::string_view name = "") const {
    auto value = registry.GetValue(key, name);
    if (!value) return "<missing>";
    return value->text;
  }

  MemoryRegistry registry;
};

// Once armed, refuses every change to a key whose path contains `refused` (letter case as
// written).
class RefusingRegistry : public MemoryRegistry {
 public:
  explicit RefusingRegistry(std::string refused) : refused_(std::move(refused)) {}
  bool armed = false;
  bool CreateKey(std::string_view key) override {
    return Allowed(key) && MemoryRegistry::CreateKey(key);
  }
  bool SetString(std::string_view key, std::string_view name, std::string_view text) override {
    return Allowed(key) && MemoryRegistry::SetString(key, name, text);
  }
  bool DeleteKeyTree(std::string_view key) override {
    return Allowed(key) && MemoryRegistry::DeleteKeyTree(key);
  }

 private:
  bool Allowed(std::string_view key) const {
    return !armed || key.find(refused_) == std::string_view::npos;
  }
  std::string refused_;
};

// Dispatch arguments as a host builds them. A long* argument carries, in process, the address (or
// the value passed as one) that the member takes.
inline VARIANT Long(LONG v) {
  VARIANT x;
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
inline VARIANT Short(SHORT v) {
  VARIANT x;
  x.vt = VT_I2;
  x.iVal = v;
  return x;
}
inline VARIANT Bool(bool v) {
  VARIANT x;
  x.vt = VT_BOOL;
  x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return x;
}
inline VARIANT LongRef(const void* address) {
  VARIANT x;
  x.vt = VT_BYREF | VT_I4;
  x.plVal = static_cast<LONG*>(const_cast<void*>(address));
  return x;
}
inline VARIANT BoolRef(VARIANT_BOOL* address) {
  VARIANT x;
  x.vt = VT_BYREF | VT_BOOL;
  x.pboolVal = address;
  return x;
}
inline VARIANT Text(BSTR s) {
  VARIANT x;
  x.vt = VT_BSTR;
  x.bstrVal = s;
  return x;
}

}  // namespace kavlo
