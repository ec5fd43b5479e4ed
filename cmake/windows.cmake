# The Windows build, cross-compiled with MinGW-w64 (cmake/mingw-w64.cmake) and statically linked,
# so that the programs need no DLL beyond Windows' own. The libraries come from PXK_WIN32_DEPS, the
# folder that scripts/win32-libs builds (include/, lib/); they are offered under the names that the
# Linux build finds, so that the source folders' CMake files are the same for both.

set(PXK_WIN32_DEPS "" CACHE PATH "The Windows libraries built by scripts/win32-libs")
if(NOT PXK_WIN32_DEPS OR NOT EXISTS ${PXK_WIN32_DEPS}/MANIFEST)
  message(FATAL_ERROR "The Windows build needs PXK_WIN32_DEPS, the folder that scripts/win32-libs "
    "prints (scripts/build-win32 passes it)")
endif()

add_link_options(-static)
add_compile_definitions(UNICODE _UNICODE)
find_package(Threads REQUIRED)

# Header-only, platform-neutral libraries of the machine: their folders alone are offered to the
# cross compiler (the whole of /usr/include would shadow MinGW's own headers).
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(dir nlohmann CLI)
  file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${host_headers})

function(pxk_win32_library name file)  # imported target, library file in lib/, Windows libraries…
  add_library(${name} STATIC IMPORTED)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${PXK_WIN32_DEPS}/lib/${file})
  target_include_directories(${name} SYSTEM INTERFACE ${PXK_WIN32_DEPS}/include)
  target_link_libraries(${name} INTERFACE ${ARGN})
endfunction()
pxk_win32_library(pxk_win32_zlib libz.a)
pxk_win32_library(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 bcrypt advapi32 user32)
pxk_win32_library(OpenSSL::SSL libssl.a OpenSSL::Crypto)
pxk_win32_library(PkgConfig::LIBZIP libzip.a pxk_win32_zlib advapi32)
target_compile_definitions(PkgConfig::LIBZIP INTERFACE ZIP_STATIC)
pxk_win32_library(CURL::libcurl libcurl.a pxk_win32_zlib ws2_32 crypt32 bcrypt secur32 normaliz
  iphlpapi advapi32 user32)
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)

# cpp-httplib's whole header, with the support that Debian's Linux build has compiled in (TLS,
# compressed answers), so that a class has the same layout in every program of the tree.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${PXK_WIN32_DEPS}/include)
target_compile_definitions(PkgConfig::HTTPLIB INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT
  CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE OpenSSL::SSL pxk_win32_zlib ws2_32 crypt32)
