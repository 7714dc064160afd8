# Installs the build into an empty PREFIX and compares the files there with the expected
# layout; then checks the kinds of the start-up files and validates the desktop entry and the
# AppStream metadata. Run with cmake -P; the definitions come from tests/install/CMakeLists.txt.

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                        --component ibapitest
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

if(WINDOWS)
  set(expected ibapitest.exe README.txt)
  if(HAS_IBAPICHECK)
    list(APPEND expected ibapicheck.exe)
  endif()
else()
  set(expected
      bin/ibapitest
      lib/ibapitest/gds32.dll
      lib/ibapitest/ibapitest
      lib/ibapitest/make-sample-database
      share/applications/ibapitest.desktop
      share/doc/ibapitest/CHANGELOG.md
      share/doc/ibapitest/README.md
      share/doc/ibapitest/changelog.gz
      share/icons/hicolor/scalable/apps/ibapitest.svg
      share/man/man1/ibapitest.1.gz
      share/metainfo/invalid.ibapitest.ibapitest.metainfo.xml)
  if(HAS_IBAPICHECK)
    list(APPEND expected bin/ibapicheck lib/ibapitest/ibapicheck lib/ibapitest/ibapicheck-exporter
         share/man/man1/ibapicheck.1.gz
         lib/systemd/system/ibapicheck-exporter.service
         lib/systemd/system/ibapicheck-exporter.socket
         share/doc/ibapitest/examples/ibapicheck-exporter.conf)
  endif()
  if(HAS_LOCK_FOLDER)
    list(APPEND expected lib/ibapitest/gds32-lock-folder)
  endif()
  if(HAS_SAMPLE_DATABASE)
    list(APPEND expected lib/ibapitest/gds32-sample-database)
  endif()
endif()

file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT expected)
list(SORT found)
set(missing ${expected})
list(REMOVE_ITEM missing ${found})
set(unexpected ${found})
list(REMOVE_ITEM unexpected ${expected})
if(missing OR unexpected)
  list(JOIN missing "\n  " missing)
  list(JOIN unexpected "\n  " unexpected)
  message(FATAL_ERROR "The install tree in ${PREFIX} differs from the expected layout.\n"
                      "Missing:\n  ${missing}\nNot expected:\n  ${unexpected}")
endif()
list(LENGTH expected count)
message(STATUS "The install tree holds exactly the ${count} expected files")
if(WINDOWS)
  return()
endif()

# The start-up command and the program are executable; bin/ibapicheck is a link to the former.
foreach(program bin/ibapitest lib/ibapitest/ibapitest)
  execute_process(COMMAND test -x ${PREFIX}/${program} RESULT_VARIABLE not_executable)
  if(not_executable)
    message(FATAL_ERROR "${program} is not executable")
  endif()
endforeach()
if(HAS_IBAPICHECK)
  file(READ_SYMLINK ${PREFIX}/bin/ibapicheck target)
  if(NOT target STREQUAL "ibapitest")
    message(FATAL_ERROR "bin/ibapicheck should be a link to ibapitest, not to \"${target}\"")
  endif()
endif()

# validate(<what> <command...>): the command must pass; its verdict goes into the log.
function(validate what)
  if(NOT ARGV1)
    message(FATAL_ERROR "No program to check the ${what} with: scripts/setup installs it")
  endif()
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The ${what} does not validate (${status}):\n${output}")
  endif()
  message(STATUS "The ${what} validates: ${output}")
endfunction()
validate("desktop entry" ${DESKTOP_FILE_VALIDATE}
         ${PREFIX}/share/applications/ibapitest.desktop)
validate("AppStream metadata" ${APPSTREAMCLI} validate --no-net
         ${PREFIX}/share/metainfo/invalid.ibapitest.ibapitest.metainfo.xml)
