# One static library per package: every .cpp of the package's folder (not of
# its sub-folders, which are packages of their own).
function(adapter_package target)
  cmake_parse_arguments(PKG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${PKG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${PKG_DEPS})
  use_common_pch(${target})
endfunction()

# One test binary per tested package: every .cpp of the folder (tests and
# their fixtures). OWN_NETWORK runs each of its tests in a network namespace
# of its own (tests on fixed ports).
function(adapter_tests target)
  cmake_parse_arguments(T "OWN_NETWORK" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  use_test_pch(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${T_DEPS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_OWN_NETWORK)
    # gtest_discover_tests runs the program, and each test, through this
    # (and, in a cross build, through the emulator inside the namespace).
    set(runner ${PROJECT_SOURCE_DIR}/tests/support/own_network.sh)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      list(APPEND runner ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${runner}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
endfunction()

# A path that runs the program of `target` when a test starts it as a child
# process: the program itself, or in a cross build a script that runs it
# through the emulator (no kernel here runs the target's programs by itself).
function(runnable_path target out)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.run)
    file(GENERATE OUTPUT ${script}
         CONTENT "#!/bin/sh\nexec ${CMAKE_CROSSCOMPILING_EMULATOR} \"$<TARGET_FILE:${target}>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${out} ${script} PARENT_SCOPE)
  else()
    set(${out} $<TARGET_FILE:${target}> PARENT_SCOPE)
  endif()
endfunction()
