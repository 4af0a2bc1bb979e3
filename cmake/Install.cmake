# Installing on a gateway host: the systemd unit and the example settings
# beside the binaries (which carry their own install rules), and a Debian
# package of it all (`cpack -G DEB` in the build folder).

set(IOT_ADAPTER_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The unit names the binary by its full path, which is known only when
# installing: `cmake --install` uses the configured prefix, the package /usr.
# The unit is written per prefix so that two installs never share the file.
# So is the defaults file it reads (the log level): /etc/default/iot-adapter
# for the package, PREFIX/etc/default/iot-adapter for another prefix.
install(CODE "
  set(IOT_ADAPTER_BINARY \"\${CMAKE_INSTALL_PREFIX}/bin/iot-adapter\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(defaults_dir /etc/default)
  else()
    set(defaults_dir \"\${CMAKE_INSTALL_PREFIX}/etc/default\")
  endif()
  set(IOT_ADAPTER_DEFAULTS \"\${defaults_dir}/iot-adapter\")
  string(MD5 prefix_key \"\${CMAKE_INSTALL_PREFIX}\")
  set(unit \"${PROJECT_BINARY_DIR}/packaging/\${prefix_key}/iot-adapter.service\")
  configure_file(\"${IOT_ADAPTER_PACKAGING_DIR}/iot-adapter.service.in\" \"\${unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${unit}\")
  file(INSTALL DESTINATION \"\${defaults_dir}\" TYPE FILE RENAME iot-adapter
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"${IOT_ADAPTER_PACKAGING_DIR}/iot-adapter.default\")
")

# Only the example is installed: the live settings hold secrets, so the
# package's postinst makes a root-only copy that upgrades never touch.
# The bridge of the building's broker to the platform's is an example too:
# an operator copies it into mosquitto's configuration and fills it in; so
# are the sample alert rules, for the site's Prometheus.
install(FILES ${IOT_ADAPTER_PACKAGING_DIR}/iot-adapter.env.example
              ${IOT_ADAPTER_PACKAGING_DIR}/mosquitto-bridge.conf.example
              ${IOT_ADAPTER_PACKAGING_DIR}/iot-adapter-alerts.yml
        DESTINATION share/iot-adapter
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME iot-adapter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(IOT_ADAPTER_PACKAGE_MAINTAINER "IoT adapter team <iot-adapter@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${IOT_ADAPTER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${IOT_ADAPTER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IoT adapter: field devices of other makers as platform devices")
# The summary above is the synopsis line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A service for a building gateway host. Through the local MQTT broker it
applies the gateways' sub-device lists, turns platform commands into device
frames (Modbus RTU, the curtain motor's own frames, DL/T 645), polls every
sub-device and reports its state and readings.
The package also holds iot-trace, a live decoded view of the gateways'
traffic for troubleshooting (in a terminal, or as a page of the building for
a browser, its files built in), and gateway-sim, a simulated field gateway
for trials.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(CMAKE_CROSSCOMPILING)
  # The target's architecture by Debian's name (arm64, armhf), for the
  # package and for dpkg-shlibdeps, which looks for the libraries the
  # binaries load in that architecture's multiarch folders.
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE IOT_ADAPTER_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT IOT_ADAPTER_DEB_ARCH)
    message(FATAL_ERROR "no Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE} (dpkg-dev installed?)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${IOT_ADAPTER_DEB_ARCH})
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack-cross.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(ENV{DEB_HOST_ARCH} ${IOT_ADAPTER_DEB_ARCH})\n")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)

# The broker usually runs on the same host, but may be another build.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS mosquitto)
# useradd/userdel for the service account.
set(IOT_ADAPTER_PACKAGE_BASE_DEPENDS "passwd")
find_program(IOT_ADAPTER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(IOT_ADAPTER_DPKG_SHLIBDEPS)
  # The libraries' packages and versions as the binaries really need them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${IOT_ADAPTER_PACKAGE_BASE_DEPENDS}")
else()
  # Without dpkg-dev: the runtime packages of the build's libraries on Debian 12.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "${IOT_ADAPTER_PACKAGE_BASE_DEPENDS}, libc6, libstdc++6, libgcc-s1, libmosquitto1, libfmt9, libssl3, liburiparser1")
endif()

# The defaults file is the administrator's once installed: an upgrade keeps
# a changed one (dpkg asks), a purge removes it.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/default/iot-adapter\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${IOT_ADAPTER_PACKAGING_DIR}/postinst
    ${IOT_ADAPTER_PACKAGING_DIR}/prerm
    ${IOT_ADAPTER_PACKAGING_DIR}/postrm
    ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
