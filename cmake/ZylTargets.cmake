# Compile settings shared by every target of the project, as interface targets.

add_library(zyl_warnings INTERFACE)
target_compile_options(zyl_warnings INTERFACE -Wall -Wextra)

add_library(zyl_sanitizers INTERFACE)
if(ZYL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZYL_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  # Coverage instrumentation for libFuzzer everywhere; only the fuzz targets
  # themselves link libFuzzer's main (-fsanitize=fuzzer).
  set(_zyl_san_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(zyl_sanitizers INTERFACE ${_zyl_san_flags} -fsanitize=fuzzer-no-link)
  target_link_options(zyl_sanitizers INTERFACE ${_zyl_san_flags})
elseif(ZYL_TSAN)
  set(_zyl_san_flags -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(zyl_sanitizers INTERFACE ${_zyl_san_flags})
  target_link_options(zyl_sanitizers INTERFACE ${_zyl_san_flags})
elseif(ZYL_SANITIZE)
  set(_zyl_san_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(zyl_sanitizers INTERFACE ${_zyl_san_flags})
  target_link_options(zyl_sanitizers INTERFACE ${_zyl_san_flags})
endif()
