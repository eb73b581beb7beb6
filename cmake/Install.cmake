# Install rules and the Debian packages. Included from the top level after every program's folder.
#
#   cmake --install build --prefix X    the layout below under X (every component)
#   make package                        build/packages/*.deb through CPack (prefix /usr), one per
#                                       component:
#
#   qmd416          desktop   the operator's program, its desktop entry, icon and AppStream data
#   qmd416-tools    tools     qmd416ctl and qmd416-sim (QtCore; qmd416ctl's metrics endpoint also
#                             QtNetwork), completion, capture inspector, the monitor's systemd unit
#   qmd416-tango    tango     the TANGO device server and its systemd unit
#   qmd416-common   common    what they share: example configuration, udev rule, capture MIME type
#   python3-qmd416  python    the Python module qmd416 (QtCore only), when it is built
#
# The desktop package carries no TANGO, the device server no Qt GUI: each gets only the
# dependencies of its own programs (shlibdeps) and qmd416-common.
include(GNUInstallDirs)

set(QMD416_DATA_DIR ${CMAKE_INSTALL_DATADIR}/qmd416)
# The package of each component; its documents go to doc/<package>.
set(QMD416_COMPONENTS desktop tools tango common)
set(QMD416_PACKAGE_desktop qmd416)
set(QMD416_PACKAGE_tools qmd416-tools)
set(QMD416_PACKAGE_tango qmd416-tango)
set(QMD416_PACKAGE_common qmd416-common)
# The Python module's install rules are in python/CMakeLists.txt (a sanitizer build has none).
if(TARGET qmd416_native)
  list(APPEND QMD416_COMPONENTS python)
  set(QMD416_PACKAGE_python python3-qmd416)
endif()
# The shell of the systemd units (lib/systemd/system under the prefix, /usr/lib/... for the package).
set(QMD416_UNIT_DIR lib/systemd/system)

# The programs, each with a man page made from its own --help and its include of the sections
# --help does not hold (packaging/man), so the two cannot drift apart.
set(QMD416_PROGRAMS)
set(QMD416_PROGRAM_qmd416 "operator's program for the QMD416 X-ray detector array")
set(QMD416_PROGRAM_qmd416ctl "terminal client for the QMD416 X-ray detector array")
set(QMD416_PROGRAM_qmd416-sim "simulated QMD416 X-ray detector array on loopback")
set(QMD416_PROGRAM_qmd416-tango "TANGO device server for the QMD416 X-ray detector array")
set(QMD416_COMPONENT_qmd416 desktop)
set(QMD416_COMPONENT_qmd416ctl tools)
set(QMD416_COMPONENT_qmd416-sim tools)
set(QMD416_COMPONENT_qmd416-tango tango)
foreach(program qmd416 qmd416ctl qmd416-sim qmd416-tango)
  if(TARGET ${program})
    list(APPEND QMD416_PROGRAMS ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${QMD416_COMPONENT_${program}})
  endif()
endforeach()

find_program(QMD416_HELP2MAN help2man)
find_program(QMD416_GZIP gzip)
if(QMD416_HELP2MAN AND QMD416_GZIP)
  set(pages)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  # qmd416ctl's COMMANDS section, from `qmd416ctl help COMMAND`.
  set(include_qmd416ctl ${CMAKE_BINARY_DIR}/man/qmd416ctl-commands.h2m)
  add_custom_command(
    OUTPUT ${include_qmd416ctl}
    COMMAND ${CMAKE_SOURCE_DIR}/packaging/man/qmd416ctl-commands.sh $<TARGET_FILE:qmd416ctl> ${include_qmd416ctl}
    DEPENDS qmd416ctl ${CMAKE_SOURCE_DIR}/packaging/man/qmd416ctl-commands.sh
    VERBATIM)
  foreach(program ${QMD416_PROGRAMS})
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_SOURCE_DIR}/packaging/man/man-page.sh ${QMD416_HELP2MAN} $<TARGET_FILE:${program}>
              ${QMD416_PROGRAM_${program}} ${PROJECT_VERSION} ${CMAKE_SOURCE_DIR} ${page} ${include_${program}}
      COMMAND ${QMD416_GZIP} -9nf ${page}
      DEPENDS ${program} ${include_${program}} ${CMAKE_SOURCE_DIR}/packaging/man/man-page.sh
              ${CMAKE_SOURCE_DIR}/packaging/man/${program}.h2m
      COMMENT "Man page of ${program} from its --help"
      VERBATIM)
    list(APPEND pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${QMD416_COMPONENT_${program}})
  endforeach()
  add_custom_target(qmd416-man ALL DEPENDS ${pages})
else()
  message(WARNING "help2man or gzip missing (scripts/install-deps.sh installs them): no man pages")
endif()

# desktop
install(FILES ${CMAKE_SOURCE_DIR}/packaging/desktop/qmd416.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${CMAKE_SOURCE_DIR}/src/App/resources/qmd416.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
configure_file(${CMAKE_SOURCE_DIR}/packaging/appstream/example.halvex.qmd416.metainfo.xml
               ${CMAKE_BINARY_DIR}/packaging/example.halvex.qmd416.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/example.halvex.qmd416.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)

# tools
install(FILES ${QMD416CTL_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/desktop/qmd416-capture.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tools)

# The systemd units, each in its program's package, with the example of its environment file
# (packaging/systemd/UNIT and NAME.env). A new service adds its pair here; package-service.sh
# verifies every unit the packages ship.
set(QMD416_UNITS "qmd416-tango@.service tango.env tango" "qmd416-monitor@.service monitor.env tools")
foreach(unit ${QMD416_UNITS})
  separate_arguments(unit)
  list(GET unit 0 file)
  list(GET unit 1 env)
  list(GET unit 2 component)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/${file} DESTINATION ${QMD416_UNIT_DIR} COMPONENT ${component})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/${env} DESTINATION ${QMD416_DATA_DIR} COMPONENT ${component})
endforeach()

# common
install(FILES ${CMAKE_SOURCE_DIR}/config/QMD416.cfg DESTINATION ${QMD416_DATA_DIR} COMPONENT common)
# udev reads lib/udev/rules.d under the prefix (/usr/lib/udev/rules.d for the package).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/udev/60-qmd416.rules DESTINATION lib/udev/rules.d COMPONENT common)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/mime/qmd416.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        COMPONENT common)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qmd416-common
        COMPONENT common)
# The device server's page for control-system engineers; the class's doc_url names it.
install(FILES ${CMAKE_SOURCE_DIR}/tango/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qmd416-tango
        COMPONENT tango)

# Debian wants the licence as copyright and a compressed changelog in each package's doc folder
# (changelog.Debian.gz, as the version has a Debian revision).
foreach(component ${QMD416_COMPONENTS})
  set(QMD416_PACKAGE ${QMD416_PACKAGE_${component}})
  set(doc ${CMAKE_BINARY_DIR}/packaging/${QMD416_PACKAGE})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${doc}/changelog @ONLY)
  execute_process(COMMAND gzip -9n -c ${doc}/changelog OUTPUT_FILE ${doc}/changelog.gz)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QMD416_PACKAGE}
          RENAME copyright COMPONENT ${component})
  install(FILES ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QMD416_PACKAGE}
          RENAME changelog.Debian.gz COMPONENT ${component})
endforeach()

# `make package` builds only the programs it packs; installing must not build the test suite first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qmd416)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Halvex)
set(CPACK_PACKAGE_CONTACT "Halvex QMD416 support <support@halvex.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "controller for the QMD416 X-ray detector array")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QMD416_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)

# Revision 2 is the first of the split packages: revision 1 was one package qmd416 with every
# program, whose files the others take over on an upgrade.
set(CPACK_DEBIAN_PACKAGE_RELEASE 2)
set(QMD416_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(common_dependency "qmd416-common (= ${QMD416_DEB_VERSION})")
foreach(component ${QMD416_COMPONENTS})
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${QMD416_PACKAGE_${component}})
  set(CPACK_DEBIAN_${C}_FILE_NAME DEB-DEFAULT)
  if(NOT component STREQUAL common)
    set(CPACK_DEBIAN_${C}_PACKAGE_DEPENDS ${common_dependency})
  endif()
  # Revision 1 held no Python module: python3-qmd416 takes nothing over.
  if(NOT component STREQUAL desktop AND NOT component STREQUAL python)
    set(CPACK_DEBIAN_${C}_PACKAGE_BREAKS "qmd416 (<< ${QMD416_DEB_VERSION})")
    set(CPACK_DEBIAN_${C}_PACKAGE_REPLACES "qmd416 (<< ${QMD416_DEB_VERSION})")
  endif()
endforeach()
# A desktop usually wants the terminal client too; the simulator is how to try it without hardware.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "qmd416-tools (= ${QMD416_DEB_VERSION})")
set(CPACK_DEBIAN_TANGO_PACKAGE_SUGGESTS "qmd416-tools (= ${QMD416_DEB_VERSION})")
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)

# The native part is built for one Python 3 minor version (its file name says which).
if(TARGET qmd416_native)
  math(EXPR next_minor "${QMD416_PYTHON_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "${common_dependency}, python3 (>= ${QMD416_PYTHON_MAJOR}.${QMD416_PYTHON_MINOR}~), python3 (<< ${QMD416_PYTHON_MAJOR}.${next_minor})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "qmd416-tools (= ${QMD416_DEB_VERSION})")
endif()

# The description is the summary line, then the text under it.
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "operator's program for the QMD416 X-ray detector array
qmd416 finds the QMD416 on RS232, USB or Ethernet, shows its status once a
second, charts it over minutes to days, sends configuration files and writes
status reports.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "terminal client and simulator for the QMD416 X-ray detector array
qmd416ctl does what the operator's program does from a terminal and for
scripts: discovery, status once or watched (text, JSON, CSV, daily files),
reports, configuration, switches, capture decoding. qmd416-sim simulates the
instrument on loopback for trying both without hardware. Neither needs a
display.")
set(CPACK_COMPONENT_TANGO_DESCRIPTION "TANGO device server for the QMD416 X-ray detector array
qmd416-tango serves one TANGO device per instrument, reached over UDP, a
serial port or USB. A systemd unit template runs one server instance per
unit, qmd416-tango@INSTANCE.service.")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python 3 module for the QMD416 X-ray detector array
qmd416 reaches the array over UDP, a serial port or USB from Python: status
records with units and time stamps, watches on a fixed schedule,
configuration diff, send, read and backup, the switches, status reports,
discovery, and read()/describe() records in the shape bluesky uses. Each
instrument object has its own session on a thread of its own.")
set(CPACK_COMPONENT_COMMON_DESCRIPTION "shared files of the QMD416 X-ray detector array programs
The example configuration file, the udev rule that gives the console user
and the group plugdev the USB instrument, and the MIME type of packet
capture files.")
include(CPack)
