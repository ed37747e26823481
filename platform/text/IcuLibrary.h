#pragma once

// ICU is loaded the first time a text needs it, not when the program starts: most runs never
// need it, and linking it costs every run about a millisecond and 3 MiB.
//
// ICU's headers rename every function with the library's version ("ubrk_open" is
// "ubrk_open_72"), and the run-time loader looks each up by the name it becomes, so the
// functions found are those of the ICU the program was built against.

#include "platform/base/RuntimeLibrary.h"

#include <unicode/uversion.h>

// The soname of one of ICU's libraries ("icuuc", "icui18n") of that version.
#define VORN_ICU_SONAME(name) "lib" name ".so." U_ICU_VERSION_SHORT
