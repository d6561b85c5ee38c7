# Cross-building for aarch64-linux-gnu with Debian's cross compilers
# (g++-aarch64-linux-gnu); what is built runs on this machine under
# qemu-user. It runs with the target's libraries that Debian installs for
# that architecture (libc6:ARCH, libstdc++6:ARCH, libvterm0:ARCH), loaded
# by their own dynamic loader: that loader with the cross compiler's C
# library beside a newer multiarch one crashes in every forked child.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The cross compiler's own tree, and the system's for the target's
# libraries that Debian installs by architecture (libvterm-dev:ARCH, which
# the suites use), found through their pkg-config files.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
