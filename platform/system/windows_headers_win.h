#pragma once

// windows.h without its min/max macros and its rarely used parts. The C++ library may have
// asked for the same already.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
