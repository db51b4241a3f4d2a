# Instruments everything built in this tree for libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. Included from the top level before any library.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "DIAGSNAP_FUZZ needs clang 16 or newer with libFuzzer "
                      "(e.g. -DCMAKE_CXX_COMPILER=clang++-16); found ${CMAKE_CXX_COMPILER_ID} "
                      "${CMAKE_CXX_COMPILER_VERSION}")
endif()

add_compile_options(
  -fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer
  -g
  # Bounds checks in the standard containers: an off-by-one that stays inside
  # a string's or vector's allocation is invisible to AddressSanitizer.
  -D_GLIBCXX_ASSERTIONS)

# libstdc++ 12 offers <expected> only when __cpp_concepts reaches 202002L.
# Clang 16 implements what that value stands for (conditionally trivial special
# members) but still reports 201907L.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
endif()

add_link_options(-fsanitize=address,undefined)
