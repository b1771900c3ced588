# Debian's hardening flags, as dpkg-buildflags gives them with
# hardening=+all: fortified libc calls (where the build optimizes), the strong
# stack protector, stack clash protection, control-flow protection, format
# checks, relocations read-only and bound at start (relro, bindnow), and
# position-independent executables. The packages are built from this build,
# so every program they install carries them.
#
# Not in the sanitizer and fuzz builds (TQ_SANITIZE, TQ_FUZZ): the sanitizers
# replace the functions _FORTIFY_SOURCE checks, and their builds are for
# finding faults, never shipped.

if(TQ_SANITIZE OR TQ_FUZZ)
  set(tq_harden_default OFF)
else()
  set(tq_harden_default ON)
endif()
option(TQ_HARDEN "Build with Debian's hardening flags (dpkg-buildflags)" ${tq_harden_default})

if(TQ_HARDEN AND (TQ_SANITIZE OR TQ_FUZZ))
  message(STATUS "TQ_HARDEN is left out of a TQ_SANITIZE or TQ_FUZZ build")
elseif(TQ_HARDEN)
  find_program(TQ_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT TQ_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags not found: install dpkg-dev (tools/setup-deps) "
                        "or configure with -DTQ_HARDEN=OFF")
  endif()

  # tq_buildflags(VAR NAME): the hardening part of dpkg-buildflags' NAME
  # (CPPFLAGS, CFLAGS, CXXFLAGS, LDFLAGS) as a list. The optimization and
  # debugging flags stay the build type's, and the reproducibility flags
  # (paths mapped relative to the current directory) are left out.
  function(tq_buildflags var name)
    set(base "-g -O0 -O1 -O2 -O3 -Os")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env
              "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all optimize=-all qa=-all"
              "DEB_CFLAGS_MAINT_STRIP=${base}" "DEB_CXXFLAGS_MAINT_STRIP=${base}"
              ${TQ_DPKG_BUILDFLAGS} --get ${name}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (${status})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${var} ${flags} PARENT_SCOPE)
  endfunction()

  tq_buildflags(tq_cppflags CPPFLAGS)
  tq_buildflags(tq_cflags CFLAGS)
  tq_buildflags(tq_cxxflags CXXFLAGS)
  tq_buildflags(tq_ldflags LDFLAGS)
  # What dpkg-buildflags gives from Debian 13 on (its stackclash and branch
  # features), where this one does not and the compiler takes it.
  include(CheckCXXCompilerFlag)
  set(tq_newer -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
    list(APPEND tq_newer -fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
    list(APPEND tq_newer -mbranch-protection=standard)
  endif()
  foreach(flag ${tq_newer})
    string(MAKE_C_IDENTIFIER "TQ_CXX_HAS${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have} AND NOT flag IN_LIST tq_cxxflags)
      list(APPEND tq_cflags ${flag})
      list(APPEND tq_cxxflags ${flag})
    endif()
  endforeach()

  string(REPLACE ";" " " tq_shown "${tq_cppflags};${tq_cxxflags};${tq_ldflags}")
  message(STATUS "Hardening: ${tq_shown}")

  # _FORTIFY_SOURCE checks only where the compiler optimizes, and warns at
  # every file without it.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:${tq_cppflags}>)
  add_compile_options("$<$<COMPILE_LANGUAGE:C>:${tq_cflags}>" "$<$<COMPILE_LANGUAGE:CXX>:${tq_cxxflags}>")
  add_link_options(${tq_ldflags})

  # Debian's compiler makes PIE by default; asked for explicitly so that
  # every compiler does.
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
