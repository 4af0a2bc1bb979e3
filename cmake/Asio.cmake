# Standalone Asio (header-only, Debian's libasio-dev): the event loop, timers
# and coroutines.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio_headers INTERFACE)
target_include_directories(asio_headers SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio picks aligned_alloc or operator new for its handler memory from a macro
# the C++ library sets only once one of its headers is included, so a file
# that includes Asio first would free with operator delete what another file
# allocated with aligned_alloc. One fixed choice for every file.
target_compile_definitions(asio_headers INTERFACE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Asio 1.22 looks for clang's coroutines in <experimental/coroutine>, which
  # libstdc++ does not have; clang 14 with C++20 has the standard ones.
  target_compile_definitions(asio_headers INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
