# Source lists are globbed so that a new module is one new file pair and no build edit.
# Platform files: `*_posix.cpp` on POSIX, `*_win32.cpp` on Windows (the latter are also
# compile-checked on Linux by scripts/check-win32).
function(pxk_glob_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(WIN32)
    list(FILTER found EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER found EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
