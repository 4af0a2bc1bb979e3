# Cross build for 32-bit ARM (Debian armhf: ARMv7, hard float) with Debian's
# cross compiler and the armhf libraries installed through multiarch
# (scripts/bootstrap-cross.sh).
set(IOT_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(IOT_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
