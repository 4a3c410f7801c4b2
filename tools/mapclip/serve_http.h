// cpp-httplib, as mapclip serve and its tests include it: on Windows
// without the min and max macros and the rarely used parts of the system's
// headers. GCC's sanitizer builds warn inside the standard library's regex
// that the library instantiates (a false alarm of -Wmaybe-uninitialized
// after inlining); warnings are errors here, so that one is set aside for
// what this header brings in.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <httplib.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
