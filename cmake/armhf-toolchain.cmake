# Cross build for the recorder (32-bit ARM, hard float) with Debian's
# arm-linux-gnueabihf toolchain. Libraries come from Debian's armhf multiarch
# packages (libssl-dev:armhf) and from the static archives that
# scripts/build-static-deps leaves in UPDATE_DEPS_PREFIX.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

if(NOT UPDATE_DEPS_PREFIX)
  if(DEFINED ENV{UPDATE_DEPS_PREFIX})
    set(UPDATE_DEPS_PREFIX "$ENV{UPDATE_DEPS_PREFIX}")
  else()
    # Where scripts/build-static-deps keeps its builds: $UPDATE_BUILD_CACHE
    # when set and not empty, as the script reads it.
    set(_update_build_cache "$ENV{UPDATE_BUILD_CACHE}")
    if(_update_build_cache STREQUAL "")
      set(_update_build_cache /var/cache/update-build)
    endif()
    set(UPDATE_DEPS_PREFIX "${_update_build_cache}/armhf-openssl")
  endif()
endif()
set(UPDATE_DEPS_PREFIX "${UPDATE_DEPS_PREFIX}" CACHE PATH "Static armhf libcurl and Mini-XML")
# try_compile projects see the toolchain file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UPDATE_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${UPDATE_DEPS_PREFIX}" /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The program links fully statically: OpenSSL's archives, not its .so.
set(OPENSSL_USE_STATIC_LIBS TRUE)

set(ENV{PKG_CONFIG_LIBDIR}
  "${UPDATE_DEPS_PREFIX}/lib/pkgconfig:/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
