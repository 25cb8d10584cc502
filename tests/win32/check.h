// A small test harness for the programs that run under Wine: tests register themselves by name,
// CHECK records a failure with its place and goes on, and main runs every test (or those named
// on the command line) and exits non-zero when any check failed.
#pragma once

#include <cstdio>
#include <string>

namespace kavlo::wintest {

using TestFunction = void (*)();

// Adds a test to the program's list; returns true so that it can initialise a static.
bool AddTest(const char* name, TestFunction function);
// Records one failed check of the running test.
void ReportFailure(const char* file, int line, const std::string& what);
// True when the program runs under Wine rather than on Windows itself.
bool RunningUnderWine();
// Prints why a check that the system under the test cannot support was left out.
void NoteSkipped(const char* what);

}  // namespace kavlo::wintest

#define WINTEST_CONCAT2(a, b) a##b
#define WINTEST_CONCAT(a, b) WINTEST_CONCAT2(a, b)

#define TEST_CASE(name)                                                                       \
  static void name();                                                                         \
  static const bool WINTEST_CONCAT(registered_, name) = kavlo::wintest::AddTest(#name, name); \
  static void name()

#define CHECK(condition)                                                             \
  do {                                                                               \
    if (!(condition)) kavlo::wintest::ReportFailure(__FILE__, __LINE__, #condition); \
  } while (0)

// Compares two values that std::to_string can print.
#define CHECK_EQ(actual, expected)                                                      \
  do {                                                                                  \
    const auto wintestActual = (actual);                                                \
    const auto wintestExpected = (expected);                                            \
    if (!(wintestActual == wintestExpected)) {                                          \
      kavlo::wintest::ReportFailure(__FILE__, __LINE__,                                 \
                                    std::string(#actual " == " #expected ": got ") +    \
                                        std::to_string(wintestActual) + ", expected " + \
                                        std::to_string(wintestExpected));               \
    }                                                                                   \
  } while (0)
