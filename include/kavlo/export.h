// KAVLO_API marks what libkavlo.so exports: the public interface of include/kavlo/ and the module's
// entry points. Everything else is built with hidden visibility and stays inside the library.
//
// The Windows module exports its four entry points through its .def file alone, so the macro is
// empty there; a static build of the library is unaffected on either platform.
#pragma once

#if defined(_WIN32)
#define KAVLO_API
#else
#define KAVLO_API __attribute__((visibility("default")))
#endif
