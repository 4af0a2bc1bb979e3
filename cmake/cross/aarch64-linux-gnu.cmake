# Cross build for 64-bit ARM (Debian arm64) with Debian's cross compiler and
# the arm64 libraries installed through multiarch (scripts/bootstrap-cross.sh).
set(IOT_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(IOT_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
