# The package's one date: that of the newest changelog entry. The manual pages and the package's
# files carry it (SOURCE_DATE_EPOCH), so the same sources make the same package on any day.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog.in trailers REGEX "^ -- ")
list(GET trailers 0 trailer)
if(NOT trailer MATCHES "  ([A-Z][a-z][a-z], [0-9].*)$")
  message(FATAL_ERROR "packaging/changelog.in: no date in the line '${trailer}'")
endif()
set(TALVIK_PACKAGE_DATE "${CMAKE_MATCH_1}")
execute_process(COMMAND date -u -d "${TALVIK_PACKAGE_DATE}" +%s
                OUTPUT_VARIABLE TALVIK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT TALVIK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "packaging/changelog.in: '${TALVIK_PACKAGE_DATE}' is not a date")
endif()
