# Install rules and packages: a .deb of the Linux program with its bridge gds32.dll, and a .zip
# of each Windows program. Included after every target is defined, so that it can name them.
#
# Linux layout under the prefix: the programs and the bridge share the private folder
# lib/ibapitest (the program finds gds32.dll beside itself); bin/ibapitest is a start-up
# command that prepares the user's first start and then runs lib/ibapitest/ibapitest;
# bin/ibapicheck is a link to it. Everything else goes under share/.
# Everything is in the install component "ibapitest", the one that the packages hold.

set(IBAPITEST_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_build_dir ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_build_dir})
# AppStream wants a reverse-DNS name; the project has no domain of its own, so the name is
# under the reserved top-level domain "invalid" until it has one.
set(IBAPITEST_APPSTREAM_ID invalid.ibapitest.ibapitest)

# The release date of this version: the date of its heading "## [x.y.z] - YYYY-MM-DD" in
# CHANGELOG.md. A version without an entry there stops the configuration.
string(REPLACE "." "\\." version_pattern ${PROJECT_VERSION})
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release_heading
     REGEX "^## \\[${version_pattern}\\] - [0-9]+-[0-9]+-[0-9]+$")
if(NOT release_heading MATCHES "([0-9]+-[0-9]+-[0-9]+)$")
  message(FATAL_ERROR "CHANGELOG.md has no heading \"## [${PROJECT_VERSION}] - <date>\" "
                      "for the version in project()")
endif()
set(IBAPITEST_RELEASE_DATE ${CMAKE_MATCH_1})

set(component COMPONENT ibapitest)
# No address of the project's is known yet; this one is under the reserved domain "invalid".
set(CPACK_PACKAGE_CONTACT "ibapitest developers <ibapitest@ibapitest.invalid>")

if(WIN32)
  # The programs and a README.txt on the client library, side by side; no gds32.dll.
  foreach(program ibapitest ibapicheck)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION . ${component})
    endif()
  endforeach()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(IBAPITEST_WINDOWS_BITS 64-bit)
    set(windows_suffix win64)
  else()
    set(IBAPITEST_WINDOWS_BITS 32-bit)
    set(windows_suffix win32)
  endif()
  configure_file(${IBAPITEST_PACKAGING_DIR}/README.txt ${packaging_build_dir}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${packaging_build_dir}/README.txt DESTINATION . ${component})
elseif(TARGET ibapitest)
  set(private_dir lib/ibapitest)
  foreach(program ibapitest ibapicheck ibapicheck-exporter gds32_lock_folder gds32_sample_database)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${private_dir} ${component})
    endif()
  endforeach()
  if(TARGET gds32_bridge)
    install(TARGETS gds32_bridge LIBRARY DESTINATION ${private_dir}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ ${component})
  endif()
  # The start-up command creates the user's sample database with the same script as the build.
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/make-sample-database DESTINATION ${private_dir}
          ${component})
  install(PROGRAMS ${IBAPITEST_PACKAGING_DIR}/start DESTINATION bin RENAME ibapitest ${component})

  # Manual pages, compressed as Debian keeps them (gzip -n: no name or time inside).
  set(manual_pages ${packaging_build_dir}/ibapitest.1.gz)
  configure_file(${IBAPITEST_PACKAGING_DIR}/ibapitest.1 ${packaging_build_dir}/ibapitest.1 @ONLY)
  add_custom_command(OUTPUT ${packaging_build_dir}/ibapitest.1.gz
    COMMAND gzip -9nkf ${packaging_build_dir}/ibapitest.1
    DEPENDS ${packaging_build_dir}/ibapitest.1
    COMMENT "Compressing the manual page ibapitest(1)" VERBATIM)

  if(TARGET ibapicheck)
    file(CREATE_LINK ibapitest ${packaging_build_dir}/ibapicheck SYMBOLIC)
    install(PROGRAMS ${packaging_build_dir}/ibapicheck DESTINATION bin ${component})
    # Its manual page is made from its own --help, so that the two cannot drift apart.
    find_program(IBAPITEST_HELP2MAN help2man REQUIRED)
    list(APPEND manual_pages ${packaging_build_dir}/ibapicheck.1.gz)
    add_custom_command(OUTPUT ${packaging_build_dir}/ibapicheck.1.gz
      COMMAND ${IBAPITEST_HELP2MAN} --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION}
              --name "check each step from the client library to the database"
              --output ${packaging_build_dir}/ibapicheck.1 $<TARGET_FILE:ibapicheck>
      COMMAND gzip -9nf ${packaging_build_dir}/ibapicheck.1
      DEPENDS ibapicheck
      COMMENT "Making the manual page ibapicheck(1) from ibapicheck --help" VERBATIM)
  endif()
  if(TARGET ibapicheck)
    # The exporter's service and its socket unit, disabled (nothing enables them), and an
    # example of the settings file it reads where the administrator writes one (the package
    # puts nothing in /etc).
    install(FILES ${IBAPITEST_PACKAGING_DIR}/ibapicheck-exporter.service
                  ${IBAPITEST_PACKAGING_DIR}/ibapicheck-exporter.socket
            DESTINATION lib/systemd/system ${component})
    install(FILES ${IBAPITEST_PACKAGING_DIR}/ibapicheck-exporter.conf
            DESTINATION share/doc/ibapitest/examples ${component})
  endif()
  add_custom_target(manual_pages ALL DEPENDS ${manual_pages})
  install(FILES ${manual_pages} DESTINATION share/man/man1 ${component})

  configure_file(${IBAPITEST_PACKAGING_DIR}/ibapitest.metainfo.xml.in
                 ${packaging_build_dir}/${IBAPITEST_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${packaging_build_dir}/${IBAPITEST_APPSTREAM_ID}.metainfo.xml
          DESTINATION share/metainfo ${component})
  install(FILES ${IBAPITEST_PACKAGING_DIR}/ibapitest.desktop DESTINATION share/applications
          ${component})
  install(FILES ${IBAPITEST_PACKAGING_DIR}/ibapitest.svg
          DESTINATION share/icons/hicolor/scalable/apps ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          DESTINATION share/doc/ibapitest ${component})

  # Debian's changelog.gz, in Debian's own form: one entry for each release of CHANGELOG.md,
  # which says what changed.
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release_headings
       REGEX "^## \\[[0-9.]+\\] - [0-9]+-[0-9]+-[0-9]+$")
  set(debian_changelog "")
  foreach(heading IN LISTS release_headings)
    string(REGEX MATCH "\\[([0-9.]+)\\] - ([0-9-]+)$" matched "${heading}")
    set(release ${CMAKE_MATCH_1})
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 12:00"
                    OUTPUT_VARIABLE release_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND debian_changelog
           "ibapitest (${release}) unstable; urgency=medium\n\n"
           "  * Release ${release}; CHANGELOG.md beside this file says what changed.\n\n"
           " -- ${CPACK_PACKAGE_CONTACT}  ${release_time}\n\n")
  endforeach()
  file(CONFIGURE OUTPUT ${packaging_build_dir}/changelog CONTENT "${debian_changelog}")
  add_custom_command(OUTPUT ${packaging_build_dir}/changelog.gz
    COMMAND gzip -9nkf ${packaging_build_dir}/changelog
    DEPENDS ${packaging_build_dir}/changelog
    COMMENT "Compressing Debian's changelog" VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${packaging_build_dir}/changelog.gz)
  install(FILES ${packaging_build_dir}/changelog.gz DESTINATION share/doc/ibapitest ${component})
endif()

# The packages hold the component "ibapitest" alone.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ibapitest;/")
set(CPACK_PACKAGE_NAME ibapitest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "test program for an InterBase-compatible client library's C interface")
set(CPACK_PACKAGE_DESCRIPTION
    "ibapitest is a small desktop program that tries the C interface (the isc_
calls) of an InterBase-compatible database client library. It loads the
client library gds32.dll at run time, resolves its 26 entry points, attaches
to one database as one user, starts transactions, shows the server's version
text and the database's site, and shows every failure in the library's own
words.
.
The package comes with a gds32.dll that passes every call on to Firebird's
client library and its embedded engine, so the program works at once against
an empty sample database in the user's own folder, with no server.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ibapitest-${PROJECT_VERSION}-${windows_suffix})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION database)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The bridge loads Firebird's client library when it is first called, so no linking records
  # it; the embedded engine opens the databases and isql-fb creates the sample database.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libfbclient2, firebird3.0-server-core, firebird3.0-utils")
endif()
include(CPack)
