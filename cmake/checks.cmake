# Build checks used by CI: warnings as errors, sanitizers, fuzzing coverage.
option(GLIMMORA_WERROR "Treat compiler warnings as errors" OFF)
set(GLIMMORA_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
option(GLIMMORA_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

if(GLIMMORA_WERROR)
  add_compile_options(-Werror)
  # GCC 12 reports values inside std::expected (a JSON reply read with
  # value()) as maybe uninitialised after inlining; it stays a warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=maybe-uninitialized)
  endif()
endif()

if(GLIMMORA_SANITIZE)
  if(NOT GLIMMORA_SANITIZE MATCHES "^(address|undefined|address,undefined|undefined,address|thread)$")
    message(FATAL_ERROR "GLIMMORA_SANITIZE must be address,undefined or thread, not '${GLIMMORA_SANITIZE}'")
  endif()
  # Any report ends the program, so a test that triggers one fails.
  add_compile_options(-fsanitize=${GLIMMORA_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${GLIMMORA_SANITIZE})
endif()

if(GLIMMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "GLIMMORA_FUZZ needs clang (e.g. CXX=clang++-19)")
  endif()
  # Coverage feedback from every library the targets call into; only the
  # targets themselves link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
