# The common part of the toolchain files beside it. Debian's cross compilers
# look in the multiarch folders of their target (/usr/include/TRIPLET,
# /usr/lib/TRIPLET) on their own, so there is no sysroot: the target's
# libraries are Debian's packages of that architecture, installed beside the
# machine's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${IOT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${IOT_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${IOT_CROSS_TRIPLET})
# g++ for ARM notes every function whose argument passing changed in GCC 7.1;
# everything here is built by one compiler, so the notes say nothing.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Libraries, headers and CMake packages of the target only; programs (the
# tools of the build) of the machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE IOT_BUILD_MULTIARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(IOT_BUILD_MULTIARCH)
  set(CMAKE_IGNORE_PATH /usr/lib/${IOT_BUILD_MULTIARCH} /lib/${IOT_BUILD_MULTIARCH})
endif()
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${IOT_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# Test programs run under Debian's qemu-user: ctest and test discovery run
# them through it. The target's dynamic loader and libraries are where the
# multiarch packages put them, so qemu needs no library path.
find_program(IOT_CROSS_EMULATOR ${IOT_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${IOT_CROSS_EMULATOR})
