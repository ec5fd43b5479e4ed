# Source lists are globbed so that a new module is one new file pair and no build edit.
# Platform files: `*_posix.cpp` (and tests `*_posix_test.cpp`) on POSIX, `*_win32.cpp` (and
# `*_win32_test.cpp`) on Windows. The Windows sources are compile-checked by scripts/check-win32,
# and built with the test suites and run under wine by scripts/test-win32.
function(pxk_glob_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(WIN32)
    list(FILTER found EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER found EXCLUDE REGEX "_win32(_test)?\\.cpp$")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
