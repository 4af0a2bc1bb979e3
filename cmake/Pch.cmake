# Precompiled headers: the standalone Asio with its coroutines, fmt and the
# standard containers take most of the time of compiling a source file here,
# and most files include them (measured on the client's internal.cpp at -O1:
# 8.6 s of CPU without, 6.0 s with; a small driver file 3.5 s without, 1.0 s
# with). One header for the program's code, one with the test framework and
# the JSON reader added for the tests.
option(IOT_ADAPTER_PCH "Compile with precompiled headers" ON)

set(IOT_COMMON_HEADERS
  <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/basic_waitable_timer.hpp> <asio/co_spawn.hpp>
  <asio/io_context.hpp> <asio/post.hpp> <asio/posix/stream_descriptor.hpp> <asio/redirect_error.hpp>
  <asio/this_coro.hpp> <asio/use_awaitable.hpp>
  <fmt/format.h> <fmt/printf.h>
  <algorithm> <chrono> <functional> <map> <memory> <optional> <string> <string_view> <utility> <vector>)
# A header is used only with the definitions it was made with, so its users
# get the same ones.
set(IOT_COMMON_PCH_LIBS asio_headers fmt::fmt)
set(IOT_TEST_PCH_LIBS ${IOT_COMMON_PCH_LIBS} GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
# The tests' own files compile without optimisation where the build allows it
# (not under the sanitizers): how fast test code runs does not matter, how
# fast it compiles does.
set(IOT_TEST_OPTIMISATION "" CACHE STRING "Options for compiling the tests' own files (e.g. -O0)")

if(IOT_ADAPTER_PCH)
  add_library(iot_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  target_link_libraries(iot_pch PRIVATE ${IOT_COMMON_PCH_LIBS})
  target_precompile_headers(iot_pch PRIVATE ${IOT_COMMON_HEADERS})
endif()

# Made by tests/CMakeLists.txt, once the test framework has been found.
function(add_test_pch)
  if(IOT_ADAPTER_PCH)
    add_library(iot_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
    target_link_libraries(iot_test_pch PRIVATE ${IOT_TEST_PCH_LIBS})
    target_precompile_headers(iot_test_pch PRIVATE ${IOT_COMMON_HEADERS} <gmock/gmock.h> <gtest/gtest.h>
                                                   <nlohmann/json.hpp>)
    target_compile_options(iot_test_pch PRIVATE ${IOT_TEST_OPTIMISATION})
  endif()
endfunction()

# Gives `target` the program's precompiled header.
function(use_common_pch target)
  if(IOT_ADAPTER_PCH)
    target_precompile_headers(${target} REUSE_FROM iot_pch)
    target_link_libraries(${target} PRIVATE ${IOT_COMMON_PCH_LIBS})
  endif()
endfunction()

# Gives a test target the tests' precompiled header and optimisation.
function(use_test_pch target)
  target_compile_options(${target} PRIVATE ${IOT_TEST_OPTIMISATION})
  if(IOT_ADAPTER_PCH)
    target_precompile_headers(${target} REUSE_FROM iot_test_pch)
    target_link_libraries(${target} PRIVATE ${IOT_TEST_PCH_LIBS})
  endif()
endfunction()
