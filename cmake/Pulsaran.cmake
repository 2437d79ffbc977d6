# Shared build settings for the project's own targets.

# Warnings fail the build where they guard the code (the project's scripts and CI turn
# PULSARAN_WARNINGS_AS_ERRORS on); another compiler or optimisation level may warn where ours
# does not, and must not stop somebody else's build for it.
add_library(pulsaran_warnings INTERFACE)
target_compile_options(pulsaran_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wconversion -Wno-sign-conversion
  $<$<BOOL:${PULSARAN_WARNINGS_AS_ERRORS}>:-Werror>)
# Once it inlines at -O3, g++ 12 takes libstdc++'s own string concatenation ("a" + std::string(b))
# for overlapping copies (GCC bug 105329): a false alarm on every such line of a Release build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(pulsaran_warnings INTERFACE -Wno-restrict)
endif()

# Line tables are all a backtrace needs; full debug info of the Asio and Beast templates costs
# about a fifth of the build's time. (A Debug build keeps its full -g.)
add_library(pulsaran_debug_info INTERFACE)
target_compile_options(pulsaran_debug_info INTERFACE $<$<NOT:$<CONFIG:Debug>>:-g1>)

# The sanitizer builds trade the optimiser for build time: ASan at -O2 takes four times as long
# to compile as at -O0 on the coroutine-heavy files, and the tests run for seconds either way.
# TSan stays at -O1, its documented level.
add_library(pulsaran_sanitizer INTERFACE)
target_link_libraries(pulsaran_sanitizer INTERFACE pulsaran_debug_info)
if(PULSARAN_SANITIZER STREQUAL "asan")
  target_compile_options(pulsaran_sanitizer INTERFACE -O0
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(pulsaran_sanitizer INTERFACE -fsanitize=address,undefined)
elseif(PULSARAN_SANITIZER STREQUAL "tsan")
  target_compile_options(pulsaran_sanitizer INTERFACE -O1 -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(pulsaran_sanitizer INTERFACE -fsanitize=thread)
  # Asio orders handler hand-offs with standalone fences, which ThreadSanitizer cannot see; its
  # queues are mutex-protected anyway, so the fences go and TSan sees the real ordering. The one
  # fence left (in Asio's reference counts) only draws a compiler note, hence -Wno-tsan.
  target_compile_definitions(pulsaran_sanitizer INTERFACE BOOST_ASIO_DISABLE_FENCED_BLOCK)
elseif(PULSARAN_SANITIZER)
  message(FATAL_ERROR "PULSARAN_SANITIZER must be empty, asan or tsan")
endif()

# pulsaran_library(name SOURCES ... DEPS ...): a static library of our own code, include root src/.
function(pulsaran_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_DEPS} pulsaran_sanitizer PRIVATE pulsaran_warnings)
endfunction()

# pulsaran_test(name LABEL area SOURCES ... DEPS ...): a GoogleTest program registered with CTest.
function(pulsaran_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest_main GTest::gmock pulsaran_warnings pulsaran_sanitizer)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # tests_<label> builds every suite of one label (the sanitizer builds build only theirs).
  if(NOT TARGET tests_${T_LABEL})
    add_custom_target(tests_${T_LABEL})
  endif()
  add_dependencies(tests_${T_LABEL} ${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    EXTRA_ARGS --gtest_color=no)
endfunction()

# pulsaran_bench(name SOURCES ... DEPS ...): a Google Benchmark program.
function(pulsaran_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark pulsaran_warnings pulsaran_debug_info)
endfunction()
