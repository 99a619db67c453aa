# Shared compile settings and the two functions every area uses.

# Debug information and __FILE__ name sources relative to the checkout, so that
# the same source compiled in two checkouts is the same compilation (ccache, with
# CCACHE_BASEDIR at the checkout, then hits across clones and worktrees).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

# Line tables only: enough for a debugger's backtrace and the sanitizers'
# reports, and a third cheaper to compile than full debug information, which
# the binding code (declarations walked by templates) gains nothing from.
set(VOSTREL_DEBUG_INFO -g1 CACHE STRING "Debug information level of the configurations that carry any")
add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:${VOSTREL_DEBUG_INFO}>)

# GCC collects its own garbage once its heap reaches 128 MB and again at every
# doubling, marking everything it holds each time, a precompiled header's
# declarations included. The units here peak under 1 GB with or without the
# collections, which took a tenth of their compile time: the compiler
# collects only past the size given (in MB; 0 keeps GCC's own threshold).
set(VOSTREL_COMPILER_HEAP_MB 1024 CACHE STRING "Heap size (MB) before GCC first collects its garbage (0: GCC's default)")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND VOSTREL_COMPILER_HEAP_MB GREATER 0)
  math(EXPR vostrel_heap_kb "${VOSTREL_COMPILER_HEAP_MB} * 1024")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-heapsize=${vostrel_heap_kb}>)
endif()

# Compile jobs bounded by memory: the units that bind many described types
# peak near 1 GB in either configuration, so one job per core could exhaust
# memory on a machine with many cores and little memory. Ninja runs the units
# of a target in vostrel_heavy_compile at most this many at a time, each given
# room for itself and for the lighter jobs running beside it.
cmake_host_system_information(RESULT vostrel_available_mb QUERY AVAILABLE_PHYSICAL_MEMORY)
set(VOSTREL_HEAVY_UNIT_MB 2000 CACHE STRING "Memory (MB) set aside for one heavy compile job")
set(VOSTREL_HEAVY_JOBS "" CACHE STRING "Heavy compile jobs at a time (empty: from the memory available)")
if(VOSTREL_HEAVY_JOBS)
  set(vostrel_heavy_jobs ${VOSTREL_HEAVY_JOBS})
else()
  math(EXPR vostrel_heavy_jobs "${vostrel_available_mb} / ${VOSTREL_HEAVY_UNIT_MB}")
endif()
if(vostrel_heavy_jobs LESS 1)
  set(vostrel_heavy_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS vostrel_heavy_compile=${vostrel_heavy_jobs})
message(STATUS "vostrel: at most ${vostrel_heavy_jobs} heavy compile jobs (${vostrel_available_mb} MB available)")

add_library(vostrel_options INTERFACE)
target_include_directories(vostrel_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_compile_options(vostrel_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
option(VOSTREL_WERROR "Fail the build on any warning" OFF)
if(VOSTREL_WERROR)
  target_compile_options(vostrel_options INTERFACE -Werror)
endif()
if(VOSTREL_SANITIZE)
  # A target leaves checks out by listing them in its VOSTREL_SANITIZE_EXCEPT
  # property. The exception must follow the -fsanitize it narrows on the
  # command line (the last of them wins), and a target's own options come
  # before these, so it is added here, from the consuming target's property.
  #
  # A failed UndefinedBehaviorSanitizer check traps in place instead of calling
  # the runtime's reporter: each check is then a branch to one instruction, not
  # a call with a source-location record, which in the unoptimised record trees
  # was a quarter of their compile time. Every check stays; AddressSanitizer
  # reports the trap (handle_sigill=1 in the test commands) with a stack trace
  # whose top line is the check's.
  set(except $<TARGET_PROPERTY:VOSTREL_SANITIZE_EXCEPT>)
  target_compile_options(vostrel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined -fsanitize-undefined-trap-on-error
                         $<$<BOOL:${except}>:-fno-sanitize=$<JOIN:${except},$<COMMA>>>)
  target_link_options(vostrel_options INTERFACE -fsanitize=address,undefined)
endif()

# Units of several sources. Many sources are small files over the same heavy
# headers (GoogleTest, nanobind, the record descriptions): compiled one by one,
# each parses those headers again and emits its own copy of what they
# instantiate. A folder of such sources compiles a few at a time, each unit
# within the budget of 20 s and 2 GB. A folder whose sources cost most of that
# budget alone (the record trees of every release) compiles each on its own
# (SOURCE_UNITS, ALONE), as does a source that needs options of its own. The
# generated unit includes its sources by their path in the checkout, so the
# same sources make the same unit in every clone (and ccache hits across
# them). 1 compiles every source on its own.
set(VOSTREL_UNIT_SOURCES 4 CACHE STRING "Sources of one folder compiled together in one unit")

# vostrel_units(<out> <name> <sources>... [ALONE <folders>...])
#   Sets <out> to the units compiling <sources>: up to VOSTREL_UNIT_SOURCES
#   sources of one folder each (spread evenly over the folder's units), in the
#   order given, written under the current binary folder as
#   <name>_unit_<n>.cpp (rewritten only when their list changes). A folder's
#   sources share their headers and names (each binding folder brings its
#   format's namespace into scope), so no unit mixes folders.
#   The sources of the ALONE folders (relative to the current source folder)
#   stay units of their own: sources that cost most of a unit's budget alone.
macro(_vostrel_unit_flush)
  if(count GREATER 0)
    list(LENGTH units n)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${name}_unit_${n}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
    list(APPEND units ${unit})
    set(content "")
    set(count 0)
  endif()
endmacro()

function(vostrel_units out name)
  cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
  set(sources ${ARG_UNPARSED_ARGUMENTS})
  if(NOT VOSTREL_UNIT_SOURCES GREATER 1)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(alone "")
  foreach(folder IN LISTS ARG_ALONE)
    list(APPEND alone ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
  set(units "")
  set(content "")
  set(count 0)
  set(folders "")
  foreach(src IN LISTS sources)
    get_filename_component(dir ${src} DIRECTORY)
    list(APPEND folders ${dir})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    # The folder's sources in as few units as VOSTREL_UNIT_SOURCES allows,
    # spread evenly over them: six sources make two units of three.
    set(merged 0)
    foreach(src IN LISTS sources)
      get_filename_component(dir ${src} DIRECTORY)
      if(dir STREQUAL folder AND NOT folder IN_LIST alone)
        math(EXPR merged "${merged} + 1")
      endif()
    endforeach()
    set(per_unit ${VOSTREL_UNIT_SOURCES})
    if(merged GREATER 0)
      math(EXPR unit_count "(${merged} + ${VOSTREL_UNIT_SOURCES} - 1) / ${VOSTREL_UNIT_SOURCES}")
      math(EXPR per_unit "(${merged} + ${unit_count} - 1) / ${unit_count}")
    endif()
    foreach(src IN LISTS sources)
      get_filename_component(dir ${src} DIRECTORY)
      if(dir STREQUAL folder AND folder IN_LIST alone)
        list(APPEND units ${src})
      elseif(dir STREQUAL folder)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
        string(APPEND content "#include \"${rel}\"\n")
        math(EXPR count "${count} + 1")
        if(count EQUAL per_unit)
          _vostrel_unit_flush()
        endif()
      endif()
    endforeach()
    _vostrel_unit_flush()
  endforeach()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# Options of a target compiled in such units: a source included into a unit is
# a header to the compiler, which then warns of every class in an anonymous
# namespace that another class derives from or holds (test fixtures, binding
# helpers).
function(vostrel_unit_options target)
  if(VOSTREL_UNIT_SOURCES GREATER 1)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Units the build writes. A family's instances (a template of every layout of
# its table, the vectors its records hold, the container classes of a part of
# the Python package) cost a unit's budget of time and memory in slices, one
# unit each: such a unit holds nothing but the slice it instantiates or binds,
# so it is declared where its target is (the folder's CMakeLists.txt), not
# kept as a file among the sources a reader looks through. Each is written
# under the current binary folder as units/<name>.cpp (rewritten only when its
# text changes) and compiled into <target> with the target's own options and
# precompiled header.
#
# vostrel_unit(<target> <name> <code>)
#   A unit of <code>: its includes and the lines that instantiate or bind,
#   given as one (bracket) argument.
function(vostrel_unit target name code)
  file(RELATIVE_PATH declared ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/units/${name}.cpp)
  set(content "// Written by the build from its declaration in ${declared}: edit it there.\n${code}")
  # Written as given (no variable is substituted) and only when it changes, so
  # that a configuration does not rebuild the units it leaves alone.
  set(written "")
  if(EXISTS ${unit})
    file(READ ${unit} written)
  endif()
  if(NOT written STREQUAL content)
    file(WRITE ${unit} "${content}")
  endif()
  target_sources(${target} PRIVATE ${unit})
endfunction()

# vostrel_layout_units(<target> <name> INCLUDE <headers>... LAYOUTS <table> <count>
#                      INSTANCE <code> [UNITS_FROM <index>...])
#   The instances <code> of every layout I of the family table <table> (the
#   code names the layout's index as I), whose number of layouts the macro
#   <count> states in the folder's eras.hpp: the preprocessor cannot count a
#   table, and the instances check the count against it. UNITS_FROM names the
#   layout each unit after the first starts at: the family's split, kept here
#   beside the count it splits, so that a new layout at the table's end edits
#   the table and its count alone and joins the last unit. The units are
#   <name>.cpp, or <name>_<k>.cpp for k = 0, 1, ... where there are several.
function(vostrel_layout_units target name)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "INSTANCE" "INCLUDE;LAYOUTS;UNITS_FROM")
  list(GET ARG_LAYOUTS 0 table)
  list(GET ARG_LAYOUTS 1 count_macro)
  set(eras ${CMAKE_CURRENT_SOURCE_DIR}/eras.hpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${eras})
  file(STRINGS ${eras} defined REGEX "^#define ${count_macro} [0-9]+")
  if(NOT defined MATCHES "^#define ${count_macro} ([0-9]+)")
    message(FATAL_ERROR "${name}: ${eras} does not #define ${count_macro} as a number of layouts")
  endif()
  set(layouts ${CMAKE_MATCH_1})
  set(head "")
  foreach(header IN LISTS ARG_INCLUDE)
    string(APPEND head "#include \"${header}\"\n")
  endforeach()
  string(APPEND head "\n#define VOSTREL_LAYOUT_INSTANCE(I) ${ARG_INSTANCE}\n")
  set(starts 0 ${ARG_UNITS_FROM})
  list(LENGTH starts units)
  if(units EQUAL 1)
    vostrel_unit(${target} ${name} "${head}VOSTREL_FOR_EACH_LAYOUT(${table}, ${count_macro}, VOSTREL_LAYOUT_INSTANCE)\n")
    return()
  endif()
  math(EXPR last "${units} - 1")
  foreach(k RANGE ${last})
    list(GET starts ${k} first)
    if(k EQUAL last)
      set(end ${layouts})
    else()
      math(EXPR next "${k} + 1")
      list(GET starts ${next} end)
    endif()
    math(EXPR size "${end} - ${first}")
    if(size LESS 1)
      message(FATAL_ERROR "${name}: unit ${k} of UNITS_FROM ${ARG_UNITS_FROM} holds none of the ${layouts} layouts "
                          "${count_macro} states")
    endif()
    if(k EQUAL last)
      set(line "VOSTREL_LAST_LAYOUTS(${table}, ${count_macro}, ${first}, ${size}, VOSTREL_LAYOUT_INSTANCE)")
    else()
      set(line "VOSTREL_FOR_LAYOUTS_IN(${table}, ${first}, ${size}, VOSTREL_LAYOUT_INSTANCE)")
    endif()
    vostrel_unit(${target} ${name}_${k} "${head}${line}\n")
  endforeach()
endfunction()

# Precompiled headers. Most units of a target parse the same heavy headers
# (GoogleTest, nanobind and the binding generator, a format's record
# descriptions) before their own code: a target lists them once and parses
# them once, into a header each of its units loads instead. Headers are named
# from the include path (<formats/m2/root.hpp>), never by an absolute path, so
# the precompiled header is the same compilation in every clone; ccache keeps
# it (with the sloppiness its launcher sets, see the top CMakeLists.txt), and a
# fresh clone restores the same bytes and hits on every unit that loads it.
option(VOSTREL_PRECOMPILE_HEADERS "Parse the headers a target's units share once per target" ON)
function(vostrel_precompile_headers target)
  if(VOSTREL_PRECOMPILE_HEADERS AND ARGN)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# vostrel_add_library(<name> [SOURCE_UNITS] [OPTIMISED_IN_DEBUG] [DEPS <targets>...] [PRECOMPILE <headers>...])
#   A static library of every .cpp file in the calling folder and its
#   subfolders (excluding folders that hold a CMakeLists.txt of their own),
#   compiled in units of several sources (vostrel_units), or each source on
#   its own with SOURCE_UNITS: a library whose sources each instantiate every
#   layout's record trees, so that several in one unit would outgrow a unit's
#   budget of time and memory. PRECOMPILE names the headers its units share
#   (vostrel_precompile_headers).
#   OPTIMISED_IN_DEBUG compiles the library with -Og in Debug builds, the
#   sanitizer build among them: for the libraries whose readers the tests'
#   damage sweeps run over every prefix of a file and thousands of seeded
#   corruptions, where unoptimised code doubled those tests' run for about a
#   tenth more compile time. Every sanitizer check stays.
function(vostrel_add_library name)
  cmake_parse_arguments(ARG "SOURCE_UNITS;OPTIMISED_IN_DEBUG" "" "DEPS;PRECOMPILE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE nested LIST_DIRECTORIES false ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(n IN LISTS nested)
    get_filename_component(ndir ${n} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${ndir}/")
  endforeach()
  # An area of headers alone is an interface library.
  if(sources)
    if(NOT ARG_SOURCE_UNITS)
      vostrel_units(sources ${name} ${sources})
    endif()
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC vostrel_options ${ARG_DEPS})
    if(NOT ARG_SOURCE_UNITS)
      vostrel_unit_options(${name})
    endif()
    vostrel_precompile_headers(${name} ${ARG_PRECOMPILE})
    if(ARG_OPTIMISED_IN_DEBUG)
      target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-Og>)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE vostrel_options ${ARG_DEPS})
  endif()
endfunction()

# vostrel_add_test(<name> [SOURCE_UNITS] [SHARDS <n>] [DEPS <targets>...] [PRECOMPILE <headers>...])
#   A GoogleTest executable of every .cpp file in the calling folder, compiled
#   in units of several sources (vostrel_units), or each source on its own with
#   SOURCE_UNITS: tests whose sources instantiate the record trees of many
#   releases, so that several in one unit would outgrow a unit's budget.
#   The headers PRECOMPILE names are precompiled, with GoogleTest; so is
#   GoogleTest alone in a target of four units or more (in fewer, building the
#   precompiled header costs more than it saves).
#   SHARDS <n> runs the cases in n processes, each taking every n-th case
#   (GoogleTest's sharding), registered as <name>-1of<n> .. <name>-<n>of<n>:
#   for executables whose run alone would outlast the other tests together
#   on a machine of few cores.
#   COST <s> is about the seconds a run (or a shard) takes under the
#   sanitizers on two cores: CTest starts the costliest tests first, which in
#   a fresh clone, without the timings of an earlier run, it cannot know (the
#   longest, started last, kept one core busy alone at the end).
function(vostrel_add_test name)
  cmake_parse_arguments(ARG "SOURCE_UNITS" "SHARDS;COST" "DEPS;PRECOMPILE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_SOURCE_UNITS)
    set(units ${sources})
    add_executable(${name} ${units})
  else()
    vostrel_units(units ${name} ${sources})
    add_executable(${name} ${units})
    vostrel_unit_options(${name})
  endif()
  # The test code itself is compiled unoptimised in every configuration: it
  # calls the library as that configuration built it, and optimising the
  # tests' many instantiations would double their compile time for the few
  # seconds they run.
  target_compile_options(${name} PRIVATE -O0)
  # Under the sanitizers the test code goes without UndefinedBehaviorSanitizer's
  # checks of every pointer access and pointer step (alignment, null,
  # pointer-overflow) and without AddressSanitizer's redzones around its own
  # locals: together a third of its compile time. The library keeps every
  # check, and AddressSanitizer still watches each heap access of the tests,
  # where the bytes they read and the objects they hold live.
  set_target_properties(${name} PROPERTIES VOSTREL_SANITIZE_EXCEPT "alignment;null;pointer-overflow")
  if(VOSTREL_SANITIZE)
    target_compile_options(${name} PRIVATE --param=asan-stack=0)
  endif()
  target_link_libraries(${name} PRIVATE vostrel_options GTest::gtest GTest::gtest_main ${ARG_DEPS})
  list(LENGTH units unit_count)
  if(ARG_PRECOMPILE OR unit_count GREATER_EQUAL 4)
    vostrel_precompile_headers(${name} <gtest/gtest.h> ${ARG_PRECOMPILE})
  endif()
  # One test per executable, its cases run in one process: a process per case
  # starts the (instrumented) binary a thousand times, which doubled the run.
  # `--gtest_filter=...` on the executable picks cases.
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "VOSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(ARG_COST)
      set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
    endif()
    return()
  endif()
  foreach(shard RANGE 1 ${ARG_SHARDS})
    math(EXPR index "${shard} - 1")
    set(test ${name}-${shard}of${ARG_SHARDS})
    add_test(NAME ${test} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT
      "VOSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
    if(ARG_COST)
      set_tests_properties(${test} PROPERTIES COST ${ARG_COST})
    endif()
  endforeach()
endfunction()

# vostrel_tests: builds the test executables under tests/cpp (test_*), and
# nothing else, for builds that only run the C++ tests.
function(_vostrel_collect_executables out dir)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE" AND t MATCHES "^test_")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _vostrel_collect_executables(nested ${sub})
    list(APPEND found ${nested})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_vostrel_add_tests_target)
  if(NOT VOSTREL_TESTS)
    return()
  endif()
  set(executables "")
  file(GLOB test_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/tests/cpp/*)
  foreach(dir IN LISTS test_dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      _vostrel_collect_executables(found ${dir})
      list(APPEND executables ${found})
    endif()
  endforeach()
  add_custom_target(vostrel_tests)
  if(executables)
    add_dependencies(vostrel_tests ${executables})
  endif()
endfunction()
# Deferred to the end of the top folder, when every test folder has been added.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _vostrel_add_tests_target)

# vostrel_compile_probe(<name> SOURCE <file> EXPECT <regex> [DEPS <targets>...])
#   A rule the compiler enforces, proved by two CTest tests of one source:
#   <name>.control compiles it as it stands (it must compile), <name> compiles
#   it with VOSTREL_PROBE_OMIT=1, where the source leaves out what the rule
#   requires, and passes only when the compiler refuses it with a message
#   matching <regex> (the text of the static_assert or concept that catches
#   it, so that an unrelated error does not count). The source is only parsed
#   and instantiated (-fsyntax-only), with the include paths and definitions
#   of the project and of the targets DEPS names.
function(vostrel_compile_probe name)
  cmake_parse_arguments(ARG "" "SOURCE;EXPECT" "DEPS" ${ARGN})
  get_filename_component(source ${ARG_SOURCE} ABSOLUTE)
  # One argument of every include path and definition, expanded into many when
  # the test runs: an argument of its own for a target without definitions
  # would reach the compiler as an empty file name.
  set(usage "")
  foreach(dep IN LISTS ARG_DEPS ITEMS vostrel_options)
    string(APPEND usage "$<LIST:TRANSFORM,$<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>,PREPEND,-I>$<SEMICOLON>"
           "$<LIST:TRANSFORM,$<TARGET_PROPERTY:${dep},INTERFACE_COMPILE_DEFINITIONS>,PREPEND,-D>$<SEMICOLON>")
  endforeach()
  set(flags -std=c++23 -fsyntax-only "$<LIST:FILTER,${usage},INCLUDE,.>")
  add_test(NAME ${name}.control COMMAND ${CMAKE_CXX_COMPILER} ${flags} -DVOSTREL_PROBE_OMIT=0 ${source}
           COMMAND_EXPAND_LISTS)
  add_test(NAME ${name} COMMAND ${CMAKE_CXX_COMPILER} ${flags} -DVOSTREL_PROBE_OMIT=1 ${source} COMMAND_EXPAND_LISTS)
  set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${ARG_EXPECT}")
endfunction()

# vostrel_refuse_undefined_symbols(<module target>)
#   After the link, fails the build (and removes the module) when the module
#   leaves a symbol of vostrel, vostrel_py or tarsel undefined: a forgotten
#   explicit instance fails here rather than at the first import.
function(vostrel_refuse_undefined_symbols target)
  if(NOT CMAKE_NM)
    message(FATAL_ERROR "vostrel: no nm found; the modules' undefined symbols cannot be checked")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:${target}>
                             -P ${PROJECT_SOURCE_DIR}/cmake/check_undefined_symbols.cmake
                     VERBATIM)
endfunction()
