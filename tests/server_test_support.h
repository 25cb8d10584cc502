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

}  // namespace kavlo
