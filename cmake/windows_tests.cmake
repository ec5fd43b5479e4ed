# What the Windows test build (scripts/build-win32 --tests, run by scripts/test-win32) needs
# before tests/CMakeLists.txt, which describes the suites and fakes for both platforms: wine as the
# cross-compiling emulator, so that ctest runs each test program through <build>/wine-run in a wine
# prefix of the build folder (made by the first run), and GoogleTest built from its sources for
# Windows.

find_program(PXK_WINE wine64 PATHS /usr/lib/wine REQUIRED)
find_program(PXK_WINESERVER wineserver PATHS /usr/lib/wine REQUIRED)
set(PXK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
# Stand-ins for system tools that wine lacks or has only in part (tests/CMakeLists.txt builds them
# here); wine-run puts them into the prefix's system folder.
set(PXK_SYSTEM_TOOLS ${CMAKE_BINARY_DIR}/system-tools)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

enable_testing()
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)
