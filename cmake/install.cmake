# Installation and the two Debian packages: "station" (the terminal, the
# shipping, the diagnostics and the stand-ins) and "management" (import,
# reports, administration, the schema).

set(TQ_DATADIR ${CMAKE_INSTALL_DATADIR}/tq)
set(TQ_DEBIAN_DIR ${CMAKE_SOURCE_DIR}/packaging/debian)
find_program(TQ_GZIP gzip REQUIRED)

# Builds OUTPUT (FILE.gz) from SOURCE as Debian wants installed manual pages
# and changelogs: -9, and -n keeps the name and time out of the header so
# that every build gives the same bytes.
function(tq_gzip source output)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  get_filename_component(name ${output} NAME)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${TQ_GZIP} -9nf ${plain}
    DEPENDS ${source} VERBATIM)
  add_custom_target(gzip_${name} ALL DEPENDS ${output})
endfunction()

function(tq_install_programs component)
  # Every program has its manual page.
  foreach(prog ${ARGN})
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    tq_gzip(${CMAKE_SOURCE_DIR}/docs/man/${prog}.1 ${CMAKE_BINARY_DIR}/man/${prog}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${prog}.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
endfunction()

function(tq_install_data component destination)
  foreach(file ${ARGN})
    install(FILES ${CMAKE_SOURCE_DIR}/${file} DESTINATION ${destination} COMPONENT ${component})
  endforeach()
endfunction()

tq_install_programs(station tqrunner_tui tqwl2dir tqlive tqstest analis_check tms_check tqrunner_sim tqslave_sim)
tq_install_programs(management tqwl2db tqraport tqmanager tqwykres tqweb)

tq_install_data(station ${TQ_DATADIR}
  terminal/tqrtui_inter.txt
  live/tqlive.ini)
install(PROGRAMS shipping/hooks/pre-trans.sh shipping/hooks/post-trans.sh
        DESTINATION ${TQ_DATADIR} COMPONENT station)
tq_install_data(station lib/systemd/system
  shipping/systemd/tqwl2dir.service
  shipping/systemd/tqwl2dir.timer
  live/systemd/tqlive.service)
# The package's conffile. Only the package installs it: an installation into
# a prefix never writes to /etc.
install(FILES shipping/systemd/tqwl2dir.default RENAME tqwl2dir
        DESTINATION /etc/default COMPONENT station EXCLUDE_FROM_ALL)
tq_install_data(management ${TQ_DATADIR}
  report/tqraport.ini
  import/tqwl2db.ini
  web/tqweb.ini
  platform/tqmanage/schema.sql)
tq_install_data(management lib/systemd/system
  web/systemd/tqweb.service)
# It holds a password: root alone may read it (docs/configuration.md).
install(FILES platform/tqmanage/tqdb.ini.example DESTINATION ${TQ_DATADIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ COMPONENT management)

# The packages' version is the newest entry of their changelog.
file(STRINGS ${TQ_DEBIAN_DIR}/changelog tq_changelog_top LIMIT_COUNT 1)
string(REGEX MATCH "^tq \\(([^)]*)\\)" tq_changelog_top "${tq_changelog_top}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog has no entry for ${PROJECT_VERSION} on top")
endif()
tq_gzip(${TQ_DEBIAN_DIR}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)

file(GLOB tq_docs ${CMAKE_SOURCE_DIR}/docs/*.md)
foreach(component station management)
  install(FILES ${tq_docs} ${CMAKE_SOURCE_DIR}/README.md ${TQ_DEBIAN_DIR}/copyright
                ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tq-${component} COMPONENT ${component})
endforeach()
install(FILES ${TQ_DEBIAN_DIR}/management/lintian-overrides RENAME tq-management
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT management)

set(CPACK_PACKAGE_NAME tq)
set(CPACK_PACKAGE_VENDOR "TQ")
set(CPACK_PACKAGE_CONTACT "TQ maintainers <maintainers@tq-monitoring.org>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL station management)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Runtime dependencies are read off the programs by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE tq)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The first line is the synopsis; every line stays within 80 columns.
set(CPACK_DEBIAN_STATION_PACKAGE_NAME tq-station)
set(CPACK_DEBIAN_STATION_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_STATION_PACKAGE_CONTROL_EXTRA
  ${TQ_DEBIAN_DIR}/station/postinst ${TQ_DEBIAN_DIR}/station/prerm
  ${TQ_DEBIAN_DIR}/station/postrm ${TQ_DEBIAN_DIR}/station/conffiles)
set(CPACK_DEBIAN_STATION_DESCRIPTION [[
TQ station side: live terminal, worklog shipping, diagnostics
Counts each workstation's classified samples live, on the terminal and
over MQTT, and ships the station's worklogs with MD5 digests through a
transfer directory. The shipping and the MQTT publisher run as the tq
system user in sandboxed systemd services.]])
set(CPACK_DEBIAN_MANAGEMENT_PACKAGE_NAME tq-management)
set(CPACK_DEBIAN_MANAGEMENT_PACKAGE_SUGGESTS "mariadb-server | default-mysql-server, nginx")
# tqwykres and tqweb draw in DejaVu Sans; dpkg-shlibdeps adds only the
# libraries; adduser makes tqweb's account.
set(CPACK_DEBIAN_MANAGEMENT_PACKAGE_DEPENDS "adduser, fonts-dejavu-core")
set(CPACK_DEBIAN_MANAGEMENT_PACKAGE_CONTROL_EXTRA
  ${TQ_DEBIAN_DIR}/management/postinst ${TQ_DEBIAN_DIR}/management/prerm
  ${TQ_DEBIAN_DIR}/management/postrm)
set(CPACK_DEBIAN_MANAGEMENT_DESCRIPTION [[
TQ management side: worklog import, reports, charts, administration
Imports shipped worklogs into a MariaDB/MySQL database and prints day,
month and short reports per worker and category of work, as text, HTML or
a bar chart. The web service tqweb shows the reports, shift plans and
workers to signed-in accounts, as the tqweb system user in a sandboxed
systemd service.]])
include(CPack)
