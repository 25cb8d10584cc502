# Compares the dynamic symbols a shared library defines with a committed list (cmake -P).
#   -DLIBRARY=path/libkavlo.so -DNM=nm -DEXPECTED=cmake/libkavlo.symbols
# The list names symbols as `nm -C` shows them, one per line:
#   NAME      must be exported
#   ~REGEX    names matching REGEX (anchored at both ends) may be exported
# Lines starting with # and empty lines are ignored. Fails, listing the differences, when the
# library exports a name that matches no line or lacks a NAME line.

foreach(var LIBRARY NM EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports.cmake: -D${var}=... is required")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

# "0000000000012345 T name(args)" -> "name(args)"; the list separator ';' cannot occur in a
# demangled name, but brackets can, so they are kept out of CMake's list handling.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(exported)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)

# Symbols a toolchain adds to every instrumented library (sanitizers, coverage).
set(toolchain_patterns "^__(asan|ubsan|sanitizer|sancov|odr_asan|lsan)" "^_(init|fini)$"
                       "^__(bss_start|data_start)$" "^_(edata|end)$")

file(STRINGS ${EXPECTED} entries)
set(required)
set(patterns ${toolchain_patterns})
foreach(entry IN LISTS entries)
  string(STRIP "${entry}" entry)
  if(entry STREQUAL "" OR entry MATCHES "^#")
    continue()
  elseif(entry MATCHES "^~(.+)$")
    list(APPEND patterns "^(${CMAKE_MATCH_1})$")
  else()
    list(APPEND required "${entry}")
  endif()
endforeach()

set(unexpected)
foreach(name IN LISTS exported)
  list(FIND required "${name}" found)
  if(found GREATER -1)
    continue()
  endif()
  set(allowed FALSE)
  foreach(pattern IN LISTS patterns)
    if(name MATCHES "${pattern}")
      set(allowed TRUE)
      break()
    endif()
  endforeach()
  if(NOT allowed)
    list(APPEND unexpected "${name}")
  endif()
endforeach()

set(missing)
foreach(name IN LISTS required)
  list(FIND exported "${name}" found)
  if(found EQUAL -1)
    list(APPEND missing "${name}")
  endif()
endforeach()

list(LENGTH exported count)
if(unexpected OR missing)
  set(report "")
  foreach(name IN LISTS unexpected)
    string(APPEND report "\n  exported but not in the public interface: ${name}")
  endforeach()
  foreach(name IN LISTS missing)
    string(APPEND report "\n  in the public interface but not exported: ${name}")
  endforeach()
  message(FATAL_ERROR "${LIBRARY} (${count} exported symbols) differs from ${EXPECTED}:${report}\n"
          "Mark public declarations with KAVLO_API and keep everything else hidden; when the "
          "public interface itself changed, change ${EXPECTED} with it.")
endif()
message(STATUS "${LIBRARY}: ${count} exported symbols, all in the public interface")
