# Instrumented builds. Each option applies to every target of the build, so
# the engine is checked (and, for libFuzzer, measured) as well as the code
# that drives it. Use a build folder of its own for each: build-asan/,
# build-fuzz/.

# AddressSanitizer (with its leak checker) and UndefinedBehaviorSanitizer on
# the whole project; the test suite runs on it in CI (scripts/sanitize.sh).
# Every finding stops the program at once: a fault that lets the run go on
# would pass the test that met it.
# The vptr check is left out: under it GCC 12 miscompiles a call through a
# pointer to a member function (the window's menu commands in
# app/main_frame_window.cpp). The compiler warns there that a temporary of its
# own may be used uninitialized, and the call reads below its stack frame and
# crashes; the class called has no virtual methods at all, so the check has
# nothing of ours to find there.
option(STB_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(STB_SANITIZE)
  set(STB_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${STB_SANITIZE_FLAGS})
  add_link_options(${STB_SANITIZE_FLAGS})
endif()

# libFuzzer (clang only): the fuzz targets get the fuzzer's main; every
# library they link, the engine first, is built with the fuzzer's coverage
# feedback and AddressSanitizer and UndefinedBehaviorSanitizer, so that the
# fuzzer is steered by the code under test and its faults are caught there.
# Build only the fuzz_* targets in such a folder (scripts/fuzz.sh).
option(STB_LIBFUZZER "Build the fuzz targets for libFuzzer (clang)" OFF)
if(STB_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "STB_LIBFUZZER needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
