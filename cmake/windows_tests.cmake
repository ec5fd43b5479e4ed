# The Windows test build (scripts/build-win32 --tests, run by scripts/test-win32): the bottom
# layer's tests, and the fake programs that they and the end-to-end tests of the Windows programs
# start. ctest runs each test case through <build>/wine-run (the cross-compiling emulator), in a
# wine prefix of the build folder that the first run creates.

find_program(PXK_WINE wine64 PATHS /usr/lib/wine REQUIRED)
find_program(PXK_WINESERVER wineserver PATHS /usr/lib/wine REQUIRED)
set(PXK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(PXK_SYSTEM_TOOLS ${CMAKE_BINARY_DIR}/system-tools)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

enable_testing()
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

set(tests ${PROJECT_SOURCE_DIR}/tests)
pxk_glob_sources(support_sources ${tests}/support)
add_library(pxk_test_support STATIC ${support_sources})
target_include_directories(pxk_test_support PUBLIC ${tests})
target_link_libraries(pxk_test_support PUBLIC pxk_common GTest::gtest)

pxk_glob_sources(fake_child_sources ${tests}/fakes/child)
add_library(pxk_fake_child STATIC ${fake_child_sources})
target_include_directories(pxk_fake_child PUBLIC ${tests})
target_link_libraries(pxk_fake_child PUBLIC pxk_common ws2_32)

# The fake programs that the OS-layer tests start: those of tests/fakes/bin that need nothing
# above the bottom layer.
set(fake_program_targets)
foreach(name process_probe process_short_parent process_tree process_lock_bump)
  if(IS_DIRECTORY ${tests}/fakes/bin/${name})
    pxk_glob_sources(program_sources ${tests}/fakes/bin/${name})
  else()
    set(program_sources ${tests}/fakes/bin/${name}.cpp)
  endif()
  add_executable(${name} ${program_sources})
  target_link_libraries(${name} PRIVATE pxk_common pxk_fake_child)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fakes)
  list(APPEND fake_program_targets ${name})
endforeach()

# The fake programs that the end-to-end tests of the Windows programs have pxk start, built for
# Windows: they need the engine's layer and the standalone fakes' listener.
add_library(pxk_fake_standalone STATIC ${tests}/fakes/recorded_request.cpp
  ${tests}/fakes/standalone/script.cpp ${tests}/fakes/standalone/service.cpp)
target_include_directories(pxk_fake_standalone PUBLIC ${tests})
target_link_libraries(pxk_fake_standalone PUBLIC pxk_common PkgConfig::HTTPLIB
  nlohmann_json::nlohmann_json)
foreach(name fake_llama_server)
  add_executable(${name} ${tests}/fakes/bin/${name}.cpp)
  target_link_libraries(${name} PRIVATE pxk_core pxk_fake_standalone pxk_fake_child)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fakes)
  list(APPEND fake_program_targets ${name})
endforeach()

# Stand-ins for system tools that wine lacks or has only in part, put into the prefix's system
# folder by wine-run: taskkill (wine 8's cannot end a tree).
add_executable(pxk_taskkill ${tests}/fakes/win32/taskkill.cpp)
target_link_options(pxk_taskkill PRIVATE -municode)
set_target_properties(pxk_taskkill PROPERTIES OUTPUT_NAME taskkill
  RUNTIME_OUTPUT_DIRECTORY ${PXK_SYSTEM_TOOLS})
list(APPEND fake_program_targets pxk_taskkill)

# A stand-in for PowerShell that prints one fixed probe answer; the end-to-end tests of the
# Windows programs put it into the prefix (and take it away) themselves.
add_executable(pxk_powershell ${tests}/fakes/win32/powershell.cpp)
target_link_options(pxk_powershell PRIVATE -municode)
target_link_libraries(pxk_powershell PRIVATE nlohmann_json::nlohmann_json)
set_target_properties(pxk_powershell PROPERTIES OUTPUT_NAME powershell
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stand-ins)
list(APPEND fake_program_targets pxk_powershell)

pxk_glob_sources(common_test_sources ${tests}/common)
add_executable(pxk_common_tests ${common_test_sources})
target_link_libraries(pxk_common_tests PRIVATE pxk_common pxk_test_support GTest::gmock
  GTest::gtest_main ws2_32)
target_compile_definitions(pxk_common_tests PRIVATE
  PXK_FAKES_BIN_DIR="${CMAKE_BINARY_DIR}/fakes"
  PXK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  PXK_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(pxk_common_tests ${fake_program_targets})
gtest_discover_tests(pxk_common_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 120)
