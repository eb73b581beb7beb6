# Install rules and the Debian package. Included from the top level after every program's folder.
#
#   cmake --install build --prefix X    the layout below under X
#   make package                        build/qmd416_<version>_amd64.deb through CPack (prefix /usr)
include(GNUInstallDirs)

set(QMD416_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qmd416)
set(QMD416_DATA_DIR ${CMAKE_INSTALL_DATADIR}/qmd416)

# The programs, each with a man page made from its own --help, so the two cannot drift apart. The
# TANGO device server joins this list when its target exists.
set(QMD416_PROGRAMS)
set(QMD416_PROGRAM_qmd416 "operator's program for the QMD416 X-ray detector array")
set(QMD416_PROGRAM_qmd416ctl "terminal client for the QMD416 X-ray detector array")
set(QMD416_PROGRAM_qmd416-sim "simulated QMD416 X-ray detector array on loopback")
set(QMD416_PROGRAM_qmd416-tango "TANGO device server for the QMD416 X-ray detector array")
foreach(program qmd416 qmd416ctl qmd416-sim qmd416-tango)
  if(TARGET ${program})
    list(APPEND QMD416_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${QMD416_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

find_program(QMD416_HELP2MAN help2man)
find_program(QMD416_GZIP gzip)
if(QMD416_HELP2MAN AND QMD416_GZIP)
  set(pages)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  # qmd416ctl's page also lists each command's options, from `qmd416ctl help COMMAND`.
  set(include_qmd416ctl ${CMAKE_BINARY_DIR}/man/qmd416ctl.h2m)
  add_custom_command(
    OUTPUT ${include_qmd416ctl}
    COMMAND ${CMAKE_SOURCE_DIR}/packaging/man/qmd416ctl-commands.sh $<TARGET_FILE:qmd416ctl> ${include_qmd416ctl}
    DEPENDS qmd416ctl ${CMAKE_SOURCE_DIR}/packaging/man/qmd416ctl-commands.sh
    VERBATIM)
  foreach(program ${QMD416_PROGRAMS})
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    set(include)
    if(DEFINED include_${program})
      set(include --include=${include_${program}})
    endif()
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${QMD416_HELP2MAN} --no-info --no-discard-stderr ${include}
              --version-string=${PROJECT_VERSION} --name=${QMD416_PROGRAM_${program}}
              --source=Halvex --manual=QMD416 --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${QMD416_GZIP} -9nf ${page}
      DEPENDS ${program} ${include_${program}}
      COMMENT "Man page of ${program} from its --help"
      VERBATIM)
    list(APPEND pages ${page}.gz)
  endforeach()
  add_custom_target(qmd416-man ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man or gzip missing (scripts/install-deps.sh installs them): no man pages")
endif()

install(FILES ${CMAKE_SOURCE_DIR}/config/QMD416.cfg DESTINATION ${QMD416_DATA_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/desktop/qmd416.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/src/App/resources/qmd416.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# udev reads lib/udev/rules.d under the prefix (/usr/lib/udev/rules.d for the package).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/udev/60-qmd416.rules DESTINATION lib/udev/rules.d)
install(FILES ${QMD416CTL_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Debian wants the licence as copyright and a compressed changelog in the package's doc folder.
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${QMD416_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${QMD416_DOC_DIR} RENAME copyright)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${QMD416_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qmd416)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Halvex)
set(CPACK_PACKAGE_CONTACT "Halvex QMD416 support <support@halvex.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "controller for the QMD416 X-ray detector array")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary is the description's first line; this is the text under it.
set(CPACK_PACKAGE_DESCRIPTION "qmd416 finds the QMD416 on RS232, USB or Ethernet, shows its status once a
second, sends configuration files and writes status reports. qmd416ctl does
the same from a terminal, for scripts; qmd416-sim simulates the instrument
on loopback for trying both without hardware. qmd416-tango is a TANGO device
server with one device per instrument.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
