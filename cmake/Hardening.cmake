# The usual hardening for every program, from the build itself rather than only from a
# packager's flags: position-independent executables, the stack protector, stack clash and
# control-flow protection where the compiler has them, _FORTIFY_SOURCE when optimising, and
# a read-only relocation table bound at start-up (relro, now). The root helper is the reason;
# every program gets the same.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(OUTPUT_VARIABLE vorn_pie_output LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "VORN_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known})
    add_compile_options(${flag})
  endif()
endforeach()

foreach(flag -Wl,-z,relro -Wl,-z,now)
  string(MAKE_C_IDENTIFIER "VORN_LINKS${flag}" known)
  check_linker_flag(CXX ${flag} ${known})
  if(NOT ${known})
    message(FATAL_ERROR "The linker does not take ${flag}; the programs would be built without it")
  endif()
  add_link_options(${flag})
endforeach()

# _FORTIFY_SOURCE checks only optimised code, and glibc warns when it is given without
# optimisation (an error under VORN_WERROR). The sanitizers do their own checking and clash
# with it. Whether this build optimises is read from the last -O among the flags it compiles
# with, the packager's included. The value is undefined first so that a packager's own
# -D_FORTIFY_SOURCE cannot meet ours as a redefinition.
function(vorn_optimising result)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} ")
  string(REGEX MATCHALL " -O[^ ]*" levels "${flags}")
  list(POP_BACK levels last)
  if(last AND NOT last STREQUAL " -O0")
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

vorn_optimising(VORN_OPTIMISING)
if(VORN_OPTIMISING AND NOT VORN_SANITIZE)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()
