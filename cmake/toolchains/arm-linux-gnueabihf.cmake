# Cross-building for arm-linux-gnueabihf with Debian's cross compilers
# (g++-arm-linux-gnueabihf); what is built runs on this machine under
# qemu-user. It runs with the target's libraries that Debian installs for
# that architecture (libc6:ARCH, libstdc++6:ARCH, libvterm0:ARCH), loaded
# by their own dynamic loader: that loader with the cross compiler's C
# library beside a newer multiarch one crashes in every forked child.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The cross compiler's own tree, and the system's for the target's
# libraries that Debian installs by architecture (libvterm-dev:ARCH, which
# the suites use), found through their pkg-config files.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
