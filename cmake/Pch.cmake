# One precompiled header for every target of the build: the standalone Asio
# with its coroutines, fmt and the standard containers take most of the time
# of compiling a source file here, and most files include them (measured on
# the client's internal.cpp at -O1: 8.6 s of CPU without, 6.0 s with; a small
# driver file 3.5 s without, 1.0 s with).
option(IOT_ADAPTER_PCH "Compile with one precompiled header" ON)

if(IOT_ADAPTER_PCH)
  add_library(iot_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  target_link_libraries(iot_pch PRIVATE asio_headers fmt::fmt)
  target_precompile_headers(iot_pch PRIVATE
    <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/basic_waitable_timer.hpp> <asio/co_spawn.hpp>
    <asio/io_context.hpp> <asio/post.hpp> <asio/posix/stream_descriptor.hpp> <asio/redirect_error.hpp>
    <asio/this_coro.hpp> <asio/use_awaitable.hpp>
    <fmt/format.h> <fmt/printf.h>
    <algorithm> <chrono> <functional> <map> <memory> <optional> <string> <string_view> <utility> <vector>)
endif()

# Gives `target` the common precompiled header, with the definitions it was
# made with (a header made with other macros is not used).
function(use_common_pch target)
  if(IOT_ADAPTER_PCH)
    target_precompile_headers(${target} REUSE_FROM iot_pch)
    target_link_libraries(${target} PRIVATE asio_headers fmt::fmt)
  endif()
endfunction()
