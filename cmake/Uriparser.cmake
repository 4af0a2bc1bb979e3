# uriparser (Debian's liburiparser-dev) as PkgConfig::URIPARSER.
pkg_check_modules(URIPARSER IMPORTED_TARGET liburiparser)
if(NOT URIPARSER_FOUND AND CMAKE_CROSSCOMPILING)
  # liburiparser-dev is not marked Multi-Arch, so it cannot be installed for
  # the target beside the machine's own. Its headers are the same for every
  # architecture: a cross build takes the machine's headers and links the
  # target's runtime library (liburiparser1:ARCH) by its file name.
  find_path(URIPARSER_INCLUDE_DIR uriparser/Uri.h REQUIRED)
  find_library(URIPARSER_RUNTIME NAMES liburiparser.so.1 REQUIRED)
  add_library(PkgConfig::URIPARSER INTERFACE IMPORTED)
  target_include_directories(PkgConfig::URIPARSER INTERFACE ${URIPARSER_INCLUDE_DIR})
  target_link_libraries(PkgConfig::URIPARSER INTERFACE ${URIPARSER_RUNTIME})
elseif(NOT URIPARSER_FOUND)
  message(FATAL_ERROR "liburiparser not found (Debian: liburiparser-dev; scripts/bootstrap.sh installs it)")
endif()
