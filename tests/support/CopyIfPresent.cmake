# cmake -DSOURCE=<file> -DDESTINATION=<folder> -P CopyIfPresent.cmake
# Copies SOURCE into DESTINATION when it exists and is not already that file; otherwise does
# nothing (a suite that must find no library gets none).
get_filename_component(source_dir ${SOURCE} DIRECTORY)
if(EXISTS ${SOURCE} AND NOT source_dir STREQUAL DESTINATION)
  file(COPY ${SOURCE} DESTINATION ${DESTINATION})
endif()
