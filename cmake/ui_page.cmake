# The web page. Included from the top-level CMakeLists.txt, it defines the target `pxk_ui`:
# the sources under src/server/ui (listed in order in parts.txt) joined into one document,
# embedded as a byte array, with the content-security-policy value that allows exactly its inline
# scripts (server/ui/page.hpp). The joined document and the policy are also written to
# <build>/ui/page.html and <build>/ui/csp.txt for the page tests, and the script piece holding the
# page's settings of the build to <build>/ui/build_settings.js.
#
# Run as a script (cmake -DUI_SOURCE_DIR=… -DUI_BINARY_DIR=… -DUI_ARENA_ORIGIN=… -DUI_SOURCE_URL=…
# -DUI_LLM_EXAMPLE_URL=… -DUI_INTEGRATED_GPU_NAMES=a|b… -P ui_page.cmake) it does the join.

# Reads parts.txt into two lists: KINDS and FILES, one entry per piece, in page order.
function(pxk_ui_read_parts dir kinds_out files_out)
  file(STRINGS ${dir}/parts.txt lines ENCODING UTF-8)
  set(kinds)
  set(files)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^(skeleton|head|style|script|boot) +([A-Za-z0-9_.-]+)$")
      message(FATAL_ERROR "parts.txt: cannot read the line \"${line}\"")
    endif()
    list(APPEND kinds ${CMAKE_MATCH_1})
    list(APPEND files ${CMAKE_MATCH_2})
  endforeach()
  set(${kinds_out} ${kinds} PARENT_SCOPE)
  set(${files_out} ${files} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(PXK_UI_SOURCE_DIR ${PROJECT_SOURCE_DIR}/src/server/ui)
  set(PXK_UI_BINARY_DIR ${PROJECT_BINARY_DIR}/ui)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PXK_UI_SOURCE_DIR}/parts.txt)
  pxk_ui_read_parts(${PXK_UI_SOURCE_DIR} ui_kinds ui_files)
  list(TRANSFORM ui_files PREPEND ${PXK_UI_SOURCE_DIR}/)

  set(ui_page ${PXK_UI_BINARY_DIR}/page.html)
  set(ui_policy_source ${PXK_UI_BINARY_DIR}/ui_page_policy.cpp)
  set(ui_page_source ${PXK_UI_BINARY_DIR}/ui_page_data.cpp)
  # The page's settings of the build travel on the command line (a list joined by "|"), so that a
  # changed setting changes the command and the page is joined again.
  string(REPLACE ";" "|" ui_gpu_names "${PXK_INTEGRATED_GPU_NAMES}")
  add_custom_command(OUTPUT ${ui_page} ${PXK_UI_BINARY_DIR}/csp.txt ${ui_policy_source}
      ${PXK_UI_BINARY_DIR}/build_settings.js
    COMMAND ${CMAKE_COMMAND} -DUI_SOURCE_DIR=${PXK_UI_SOURCE_DIR} -DUI_BINARY_DIR=${PXK_UI_BINARY_DIR}
      -DUI_ARENA_ORIGIN=${PXK_ARENA_ORIGIN} -DUI_SOURCE_URL=${PXK_SOURCE_URL}
      -DUI_LLM_EXAMPLE_URL=${PXK_LLM_EXAMPLE_URL} -DUI_INTEGRATED_GPU_NAMES=${ui_gpu_names}
      -P ${PROJECT_SOURCE_DIR}/cmake/ui_page.cmake
    DEPENDS ${ui_files} ${PXK_UI_SOURCE_DIR}/parts.txt ${PROJECT_SOURCE_DIR}/cmake/ui_page.cmake
    COMMENT "Joining the web page"
    VERBATIM)
  add_custom_command(OUTPUT ${ui_page_source}
    COMMAND ${CMAKE_COMMAND} -DIN=${ui_page} -DOUT=${ui_page_source} -DIDENT=ui_page
      -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${ui_page} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake)

  add_library(pxk_ui STATIC ${ui_page_source} ${ui_policy_source})
  target_include_directories(pxk_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)

  if(PXK_TESTS AND NOT PXK_FUZZ)
    add_executable(pxk_ui_tests ${PROJECT_SOURCE_DIR}/tests/ui/page_embed_test.cpp)
    target_link_libraries(pxk_ui_tests PRIVATE pxk_ui GTest::gtest_main)
    if(WIN32)
      # Under wine: the Unix file system is drive Z:, and the cases are listed when ctest runs.
      target_compile_definitions(pxk_ui_tests PRIVATE PXK_UI_BINARY_DIR="Z:${PXK_UI_BINARY_DIR}")
      gtest_discover_tests(pxk_ui_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
    else()
      target_compile_definitions(pxk_ui_tests PRIVATE PXK_UI_BINARY_DIR="${PXK_UI_BINARY_DIR}")
      gtest_discover_tests(pxk_ui_tests DISCOVERY_TIMEOUT 60)
    endif()
  endif()
  return()
endif()

# --- script mode: the join ---
cmake_minimum_required(VERSION 3.25)

# The standard base64 form of the bytes given as hex digits.
function(pxk_ui_hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_len)
  set(result "")
  set(at 0)
  while(at LESS hex_len)
    math(EXPR left "${hex_len} - ${at}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${at} ${left} chunk)
    math(EXPR bytes "${left} / 2")
    while(left LESS 6)
      string(APPEND chunk "00")
      math(EXPR left "${left} + 2")
    endwhile()
    math(EXPR value "0x${chunk}")
    math(EXPR chars "${bytes} + 1")
    foreach(n RANGE 1 4)
      if(n GREATER chars)
        string(APPEND result "=")
      else()
        math(EXPR index "(${value} >> (24 - 6 * ${n})) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 c)
        string(APPEND result "${c}")
      endif()
    endforeach()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The CSP source expression allowing one inline script by its hash.
function(pxk_ui_script_hash text out)
  string(SHA256 hex "${text}")
  pxk_ui_hex_to_base64(${hex} b64)
  set(${out} "'sha256-${b64}'" PARENT_SCOPE)
endfunction()

# Fails when `text` (the piece `name`) holds `needle`, which would end or bend its element early.
function(pxk_ui_refuse text needle name)
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "${needle}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "${name} holds \"${needle}\", which the inline element cannot carry")
  endif()
endfunction()

# `value` as a JSON string.
function(pxk_ui_json_string value out)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# The script piece that declares BUILD, the page's settings of the build, from the UI_* values.
function(pxk_ui_build_settings out)
  set(json "{}")
  foreach(pair "arena_origin;UI_ARENA_ORIGIN" "source_url;UI_SOURCE_URL" "llm_example;UI_LLM_EXAMPLE_URL")
    list(GET pair 0 key)
    list(GET pair 1 var)
    pxk_ui_json_string("${${var}}" value)
    string(JSON json SET "${json}" ${key} "${value}")
  endforeach()
  set(names "[]")
  if(NOT UI_INTEGRATED_GPU_NAMES STREQUAL "")
    string(REPLACE "|" ";" gpu_list "${UI_INTEGRATED_GPU_NAMES}")
    set(at 0)
    foreach(name IN LISTS gpu_list)
      pxk_ui_json_string("${name}" value)
      string(JSON names SET "${names}" ${at} "${value}")
      math(EXPR at "${at} + 1")
    endforeach()
  endif()
  string(JSON json SET "${json}" integrated_gpus "${names}")
  set(${out} "// Settings of the build (cmake/build_settings.cmake), written when the page is joined.
const BUILD = ${json};
" PARENT_SCOPE)
endfunction()

# Puts `text` in place of the marker line `<!-- pxk:NAME -->`, which must stand exactly once.
function(pxk_ui_fill page_var marker text)
  set(page "${${page_var}}")
  string(FIND "${page}" "${marker}" first)
  string(FIND "${page}" "${marker}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "page.html must hold the marker ${marker} exactly once")
  endif()
  string(REPLACE "${marker}" "${text}" page "${page}")
  set(${page_var} "${page}" PARENT_SCOPE)
endfunction()

pxk_ui_read_parts(${UI_SOURCE_DIR} kinds files)
list(LENGTH files count)
math(EXPR last "${count} - 1")
set(skeleton "")
set(head "")
set(styles "")
set(scripts "")
foreach(i RANGE ${last})
  list(GET kinds ${i} kind)
  list(GET files ${i} name)
  file(READ ${UI_SOURCE_DIR}/${name} text)
  if(kind STREQUAL "boot")
    pxk_ui_build_settings(build_settings)
    pxk_ui_refuse("${build_settings}" "</script" "a setting of the build")
    pxk_ui_refuse("${build_settings}" "<!--" "a setting of the build")
    string(APPEND scripts "${build_settings}")
    file(WRITE ${UI_BINARY_DIR}/build_settings.js "${build_settings}")
  endif()
  if(kind STREQUAL "skeleton")
    set(skeleton "${text}")
  elseif(kind STREQUAL "head")
    string(APPEND head "${text}")
  elseif(kind STREQUAL "style")
    pxk_ui_refuse("${text}" "</style" ${name})
    string(APPEND styles "${text}")
  else()
    string(APPEND scripts "${text}")
  endif()
  if(kind MATCHES "head|script|boot")
    pxk_ui_refuse("${text}" "</script" ${name})
    pxk_ui_refuse("${text}" "<!--" ${name})
  endif()
endforeach()
if(skeleton STREQUAL "" OR head STREQUAL "" OR scripts STREQUAL "")
  message(FATAL_ERROR "parts.txt must name the skeleton, a head script and the body script")
endif()

set(page "${skeleton}")
pxk_ui_fill(page "<!-- pxk:head-script -->" "<script>${head}</script>")
pxk_ui_fill(page "<!-- pxk:styles -->" "<style>${styles}</style>")
pxk_ui_fill(page "<!-- pxk:body-script -->" "<script>${scripts}</script>")

pxk_ui_script_hash("${head}" head_hash)
pxk_ui_script_hash("${scripts}" body_hash)
set(policy "default-src 'self'; script-src ${head_hash} ${body_hash}; style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'")

file(WRITE ${UI_BINARY_DIR}/page.html "${page}")
file(WRITE ${UI_BINARY_DIR}/csp.txt "${policy}\n")
file(WRITE ${UI_BINARY_DIR}/ui_page_policy.cpp
"// Made by cmake/ui_page.cmake from src/server/ui when the page is joined.
#include \"server/ui/page.hpp\"

extern const std::string_view pxk_embedded_ui_page;

namespace pxk::server::ui {

std::string_view page_document() { return pxk_embedded_ui_page; }

std::string_view content_security_policy() {
  return \"${policy}\";
}

}  // namespace pxk::server::ui
")
