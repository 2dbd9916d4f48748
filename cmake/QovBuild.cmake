# Shared build settings: ccache, version stamp, precompiled header, and the
# helpers each folder uses to declare its library or its tests.

find_program(QOV_CCACHE ccache)
if(QOV_CCACHE)
  set(_qov_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${QOV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_qov_launcher})
endif()

# Version stamp, taken once at configure time.
set(QOV_VERSION_STRING "${PROJECT_VERSION}" CACHE STRING "Version reported by qov and qov-server")
execute_process(COMMAND git rev-parse --short=12 HEAD
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE QOV_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE _qov_git_rc)
if(NOT _qov_git_rc EQUAL 0 OR QOV_COMMIT STREQUAL "")
  set(QOV_COMMIT "unknown")
endif()
string(TIMESTAMP QOV_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.cpp.in ${CMAKE_BINARY_DIR}/generated/version.cpp @ONLY)

# Unity builds: each library and test program compiles its sources in batches, one translation unit per batch, so
# the headers and template instantiations they share are compiled once per batch instead of once per file. The
# batch size weighs the CPU saved against the parallelism left (the slowest batch is the floor of a build) and the
# rebuild after one file changes (up to about 100 s for a core batch). Each batch instantiates and optimises the
# JSON and standard templates it uses once: going from 8 files to 16, 32 and 64 cut the core library's CPU by 16 %,
# then 13 %, then 11 %.
# Names at file scope (anonymous namespaces, statics) must therefore be unique within a library or test program;
# scripts/unity-names checks it (the test Build.FileScopeNamesAreUniquePerLibrary).
option(QOV_UNITY "Compile each target's sources in unity batches" ON)
set(QOV_UNITY_BATCH 64 CACHE STRING "Source files per unity batch")
set(CMAKE_UNITY_BUILD ${QOV_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QOV_UNITY_BATCH})

# A faster linker when one is installed (scripts/dev installs mold): links are a good share of a build with
# several test programs, and the default one is the slowest.
find_program(QOV_MOLD mold)
find_program(QOV_LLD ld.lld)
if(QOV_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(QOV_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# A program records only the shared libraries it calls into: each one listed is loaded and relocated at every start.
add_link_options(-Wl,--as-needed)

# Test programs' own code (and the test support library's fakes) is compiled for a quick build rather than for
# speed: it runs once per build, and most of its cost when optimised is optimising long test bodies and the
# templates they instantiate. The code under test keeps the libraries' flags.
set(QOV_TEST_OPTIMIZE "-O0" CACHE STRING "Optimisation flag of the test programs' own sources")

# qov_compile_alone(<target>) — sources that include Boost.Asio or Beast are the heaviest of the tree; they stay out
# of the unity batches, so each compiles in parallel with the batches instead of lengthening one of them.
function(qov_compile_alone target)
  get_target_property(_sources ${target} SOURCES)
  foreach(_src ${_sources})
    if(_src MATCHES "\\.cpp$" AND EXISTS ${_src})
      file(STRINGS ${_src} _heavy REGEX "#include <boost/(asio|beast)")
      if(_heavy)
        set_source_files_properties(${_src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# One precompiled header, built once by qov_base and reused by every target.
set(QOV_PCH ${CMAKE_SOURCE_DIR}/lib/pch.h)

function(qov_use_pch target)
  if(NOT target STREQUAL "qov_base")
    target_precompile_headers(${target} REUSE_FROM qov_base)
  endif()
endfunction()

# qov_test_code(<target>) — a test program or the test support library: compiled at QOV_TEST_OPTIMIZE, with the
# same precompiled header built at that level (GCC takes a precompiled header only where the optimisation level
# agrees on __OPTIMIZE__, so qov_base's cannot serve -O0 code).
function(qov_test_code target)
  if(NOT QOV_TEST_OPTIMIZE)
    qov_use_pch(${target})
    return()
  endif()
  if(NOT TARGET qov_test_pch)
    add_library(qov_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
    target_precompile_headers(qov_test_pch PRIVATE ${QOV_PCH})
    target_compile_options(qov_test_pch PRIVATE ${QOV_TEST_OPTIMIZE})
  endif()
  target_precompile_headers(${target} REUSE_FROM qov_test_pch)
  target_compile_options(${target} PRIVATE ${QOV_TEST_OPTIMIZE})
endfunction()

# qov_glob(<var> <dir> [RECURSE]) — the .cpp files of a folder, re-globbed when files come and go.
function(qov_glob var dir)
  if(ARGN STREQUAL "RECURSE")
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${dir}/*.cpp)
  else()
    file(GLOB _files CONFIGURE_DEPENDS ${dir}/*.cpp)
  endif()
  set(${var} ${_files} PARENT_SCOPE)
endfunction()

# qov_test(<name> SOURCES ... LIBS ... [LABELS ...]) — one GoogleTest program, its tests registered in CTest.
function(qov_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
      QOV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      QOV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  qov_test_code(${name})
  qov_compile_alone(${name})
  qov_unity_groups(${name})
  include(GoogleTest)
  # Tests whose suite or name begins with "Slow" (multi-second waits) also carry the label `slow`. Every test
  # (and every server it starts) sees a local model server address that refuses at once, never this machine's.
  set(_props ENVIRONMENT "OLLAMA_HOST=http://127.0.0.1:9")
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    list(APPEND _props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "-Slow*:*.Slow*"
      PROPERTIES ${_props}
      DISCOVERY_MODE PRE_TEST)
  gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "Slow*:*.Slow*"
      TEST_LIST ${name}_SLOW_TESTS
      PROPERTIES ENVIRONMENT "OLLAMA_HOST=http://127.0.0.1:9" LABELS "slow;${T_LABELS}"
      DISCOVERY_MODE PRE_TEST)
endfunction()

# The headers that include lib/json.h (the parse functions) or sdk/module.h (the module descriptors), directly or
# through other headers of the tree: QOV_UNITY_JSON_HEADERS and QOV_UNITY_MODULE_HEADERS, global properties found
# once per configure.
function(_qov_unity_header_sets)
  get_property(_done GLOBAL PROPERTY QOV_UNITY_HEADER_SETS_FOUND)
  if(_done)
    return()
  endif()
  file(GLOB_RECURSE _headers RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/lib/*.h ${CMAKE_SOURCE_DIR}/sdk/*.h ${CMAKE_SOURCE_DIR}/core/*.h
       ${CMAKE_SOURCE_DIR}/host/*.h ${CMAKE_SOURCE_DIR}/internal/*.h ${CMAKE_SOURCE_DIR}/cmd/*.h
       ${CMAKE_SOURCE_DIR}/tests/*.h)
  list(FILTER _headers EXCLUDE REGEX "^tests/fixtures/")
  foreach(_h ${_headers})
    _qov_local_includes(${CMAKE_SOURCE_DIR}/${_h} _inc_${_h})
  endforeach()
  foreach(_pair "JSON;lib/json.h" "MODULE;sdk/module.h")
    list(GET _pair 0 _name)
    list(GET _pair 1 _set)
    set(_grew TRUE)
    while(_grew)
      set(_grew FALSE)
      foreach(_h ${_headers})
        if(NOT _h IN_LIST _set)
          foreach(_i ${_inc_${_h}})
            if(_i IN_LIST _set)
              list(APPEND _set ${_h})
              set(_grew TRUE)
              break()
            endif()
          endforeach()
        endif()
      endforeach()
    endwhile()
    set_property(GLOBAL PROPERTY QOV_UNITY_${_name}_HEADERS ${_set})
  endforeach()
  set_property(GLOBAL PROPERTY QOV_UNITY_HEADER_SETS_FOUND TRUE)
endfunction()

# _qov_local_includes(<file> <var>) — the tree's headers a file includes ("..." includes, as written).
function(_qov_local_includes file var)
  file(STRINGS ${file} _lines REGEX "^#include \"")
  set(_out "")
  foreach(_line ${_lines})
    if(_line MATCHES "^#include \"([^\"]+)\"")
      list(APPEND _out ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${var} "${_out}" PARENT_SCOPE)
endfunction()

# qov_unity_groups(<target>) — puts a target's sources into its unity batches by kind: the files that include
# lib/json.h (the parse functions), the files that include sdk/module.h (the module descriptors, and the tests that
# register a module) and the files that include both, directly or through other headers, each fill batches of their
# own, apart from the rest, so that a change to one of those two headers recompiles the batches of the files that use
# it and no other. Call it once the target's sources are set; the files kept out of the batches
# (SKIP_UNITY_BUILD_INCLUSION) stay out.
function(qov_unity_groups target)
  if(NOT QOV_UNITY)
    return()
  endif()
  _qov_unity_header_sets()
  get_property(_json_headers GLOBAL PROPERTY QOV_UNITY_JSON_HEADERS)
  get_property(_module_headers GLOBAL PROPERTY QOV_UNITY_MODULE_HEADERS)
  get_target_property(_sources ${target} SOURCES)
  foreach(_kind plain json module both)
    set(_count_${_kind} 0)
  endforeach()
  foreach(_src ${_sources})
    if(NOT _src MATCHES "\\.(cpp|cxx|cc)$")
      continue()
    endif()
    get_source_file_property(_alone ${_src} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(_alone)
      continue()
    endif()
    set(_json FALSE)
    set(_module FALSE)
    if(EXISTS ${_src})
      _qov_local_includes(${_src} _incs)
      foreach(_i ${_incs})
        if(_i IN_LIST _json_headers)
          set(_json TRUE)
        endif()
        if(_i IN_LIST _module_headers)
          set(_module TRUE)
        endif()
      endforeach()
    endif()
    if(_json AND _module)
      set(_kind both)
    elseif(_module)
      set(_kind module)
    elseif(_json)
      set(_kind json)
    else()
      set(_kind plain)
    endif()
    math(EXPR _batch "${_count_${_kind}} / ${QOV_UNITY_BATCH}")
    math(EXPR _count_${_kind} "${_count_${_kind}} + 1")
    set_source_files_properties(${_src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${_kind}_${_batch}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# A folder whose library has no sources yet still yields a target to link.
function(qov_library name)
  cmake_parse_arguments(L "" "" "SOURCES" ${ARGN})
  if(NOT L_SOURCES)
    set(L_SOURCES ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  qov_use_pch(${name})
  qov_compile_alone(${name})
  qov_unity_groups(${name})
endfunction()

# qov_embed_data(<var> <file.json>...) — each JSON file of data/ becomes a generated C++ source defining
# `std::string_view qov::data::<stem>_json()` (the stem with characters other than letters, digits and "_" as "_");
# the sources are appended to <var>. The step reruns when the JSON file changes.
function(qov_embed_data var)
  set(_out ${${var}})
  foreach(_json ${ARGN})
    get_filename_component(_stem ${_json} NAME_WE)
    string(MAKE_C_IDENTIFIER "${_stem}_json" _symbol)
    set(_cpp ${CMAKE_BINARY_DIR}/generated/data/${_stem}.cpp)
    add_custom_command(
        OUTPUT ${_cpp}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${_json} -DOUTPUT=${_cpp} -DSYMBOL=${_symbol}
                -P ${CMAKE_SOURCE_DIR}/cmake/EmbedData.cmake
        DEPENDS ${_json} ${CMAKE_SOURCE_DIR}/cmake/EmbedData.cmake
        COMMENT "Embedding data/${_stem}.json"
        VERBATIM)
    list(APPEND _out ${_cpp})
  endforeach()
  set(${var} ${_out} PARENT_SCOPE)
endfunction()
