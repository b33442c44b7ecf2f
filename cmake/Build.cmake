# Shared build rules: warnings, sanitizers, internal libraries, deliverables, tests, benchmarks.

add_compile_options(-Wall -Wextra)
if(SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(SANITIZE)
  message(FATAL_ERROR "SANITIZE must be '', 'address' or 'thread'")
endif()

# A static, position-independent library of one subsystem directory. Include paths are rooted
# at the repository, so code includes "core/log/log.h", "platform/os/thread.h" and so on.
function(add_internal_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# One Corvane subsystem directory: every .cpp below it forms the internal library `name`, which
# becomes part of the Corvane shared library. A directory without sources yet adds nothing.
function(add_corvane_directory name)
  cmake_parse_arguments(C "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_internal_library(${name} ${sources})
  target_link_libraries(${name} PUBLIC platform_os base Threads::Threads ${C_LIBS})
  corvane_part(${name})
endfunction()

# Registers an internal library as a part of the Corvane shared library.
function(corvane_part name)
  set_property(GLOBAL APPEND PROPERTY CORVANE_PARTS ${name})
endfunction()

# A deliverable shared library built from whole internal archives, so that exported
# functions living in static libraries are kept even when nothing inside references them.
# A version script hides every C++ symbol (template instances of the standard library would
# otherwise leak out); KEEP names mangled patterns that are part of the interface.
# Installed into the layout an engine project takes native plug-ins from: the library in
# <prefix>/Plugins/x86_64/, PUBLIC_HEADERS (what a game module includes) in <prefix>/include/.
function(add_deliverable name)
  cmake_parse_arguments(D "" "" "PARTS;LIBS;KEEP;PUBLIC_HEADERS" ${ARGN})
  add_library(${name} SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  set(script ${CMAKE_BINARY_DIR}/exports/${name}.map)
  if(D_KEEP)
    list(JOIN D_KEEP "; " keep)
    file(WRITE ${script} "{\n  global: ${keep};\n  local: _Z*;\n};\n")
  else()
    file(WRITE ${script} "{\n  local: _Z*;\n};\n")
  endif()
  target_link_options(${name} PRIVATE -Wl,--version-script=${script})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
  # One option list: CMake folds repeated identical options, so every archive must sit inside
  # a single --whole-archive ... --no-whole-archive pair.
  set(whole "LINKER:--whole-archive")
  foreach(part IN LISTS D_PARTS)
    list(APPEND whole "$<TARGET_FILE:${part}>")
    add_dependencies(${name} ${part})
  endforeach()
  list(APPEND whole "LINKER:--no-whole-archive")
  target_link_options(${name} PRIVATE ${whole})
  target_link_libraries(${name} PRIVATE ${D_PARTS})
  target_link_libraries(${name} PRIVATE ${D_LIBS} platform_os base Threads::Threads ${CMAKE_DL_LIBS})
  # clang leaves the sanitizer runtime to the executable, so shared libraries may not insist.
  if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND SANITIZE))
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  # Installed plug-ins find the libraries they link (game -> Tessaly) beside themselves.
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} LIBRARY DESTINATION Plugins/x86_64 RUNTIME DESTINATION Plugins/x86_64)
  if(D_PUBLIC_HEADERS)
    install(FILES ${D_PUBLIC_HEADERS} DESTINATION include)
  endif()
  set_property(GLOBAL APPEND PROPERTY DELIVERABLES ${name})
endfunction()

function(corvane_assemble)
  get_property(parts GLOBAL PROPERTY CORVANE_PARTS)
  if(parts)
    add_deliverable(Corvane PARTS ${parts})
  endif()
endfunction()

# A GoogleTest suite; every test runs in a process of its own (the libraries keep process-wide
# singletons). LABELS tsan marks a suite for the ThreadSanitizer build, which builds only those.
function(add_test_suite name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;DEFINITIONS" ${ARGN})
  if(SANITIZE STREQUAL "thread" AND NOT "tsan" IN_LIST T_LABELS)
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                        Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  set(labels ${T_LABELS})
  list(APPEND labels ${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()

# A Google Benchmark executable under bench/<library>/.
function(add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY ALL_BENCHMARKS ${name})
endfunction()

# Adds every subdirectory of `base` that has a CMakeLists.txt, except the names given after it.
function(add_present_subdirectories base)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${base} ${CMAKE_CURRENT_SOURCE_DIR}/${base}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(child IN_LIST ARGN)
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${base}/${child}/CMakeLists.txt)
      add_subdirectory(${base}/${child})
    endif()
  endforeach()
endfunction()
