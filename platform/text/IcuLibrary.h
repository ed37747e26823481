#pragma once

// ICU is loaded the first time a text needs it, not when the program starts: most runs never
// need it, and linking it costs every run about a millisecond and 3 MiB.
//
// The functions are looked up by the names the library exports: ICU's headers rename every
// function with the library's version ("ubrk_open" is "ubrk_open_72"), so
// VORN_ICU_NAME(ubrk_open) is the name of the ICU the program was built against.

#include <unicode/uversion.h>

#include "platform/base/RuntimeLibrary.h"

#include <dlfcn.h>

#include <string>

#define VORN_ICU_NAME_TEXT(name) #name
#define VORN_ICU_NAME(name) VORN_ICU_NAME_TEXT(name)

namespace vorn {

// One of ICU's libraries ("icuuc", "icui18n") of the version the program was built against,
// with the libraries it needs; null when it can't be loaded.
inline void* openIcuLibrary(const char* name)
{
    const std::string file = std::string("lib") + name + ".so." U_ICU_VERSION_SHORT;
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace vorn
