# The Debian package: `cmake --build build --target package` makes talvik_<version>_<arch>.deb
# from the install rules, with the run-time dependencies found by dpkg-shlibdeps.

set(TALVIK_PACKAGE_MAINTAINER "TalvikNet developers <developers@talviknet.example>"
    CACHE STRING "The Maintainer field of the Debian package")

# The copyright file and the changelog (the package is native: its version is the program's)
# belong in the package's documentation directory; the changelog compressed without a time
# stamp, so that the same sources make the same package. The copyright file is made from
# copyright.in and the lock file of the web page's npm packages (see copyright.cmake).
set(package_doc ${PROJECT_BINARY_DIR}/package-doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${package_doc}/changelog @ONLY)
add_custom_command(
  OUTPUT ${package_doc}/changelog.gz
  COMMAND gzip -9nkf ${package_doc}/changelog
  DEPENDS ${package_doc}/changelog
  VERBATIM)
set(web_dir ${PROJECT_SOURCE_DIR}/web)
set(copyright_inputs ${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_CURRENT_LIST_DIR}/copyright.cmake
    ${PROJECT_SOURCE_DIR}/LICENSE ${web_dir}/package-lock.json)
if(EXISTS ${web_dir}/node_modules/.package-lock.json)
  list(APPEND copyright_inputs ${web_dir}/node_modules/.package-lock.json)
endif()
add_custom_command(
  OUTPUT ${package_doc}/copyright
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/copyright.in
          -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DLOCK=${web_dir}/package-lock.json
          -DMODULES=${web_dir}/node_modules "-DMAINTAINER=${TALVIK_PACKAGE_MAINTAINER}"
          -DOUTPUT=${package_doc}/copyright -P ${CMAKE_CURRENT_LIST_DIR}/copyright.cmake
  DEPENDS ${copyright_inputs}
  COMMENT "Writing the package's copyright file"
  VERBATIM)
# The README as it reads on an installed system (see readme.awk).
add_custom_command(
  OUTPUT ${package_doc}/README.md
  COMMAND sh -c "awk -f \"$0\" \"$1\" > \"$2.new\" && mv \"$2.new\" \"$2\""
          ${CMAKE_CURRENT_LIST_DIR}/readme.awk ${PROJECT_SOURCE_DIR}/README.md ${package_doc}/README.md
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/readme.awk ${PROJECT_SOURCE_DIR}/README.md
  COMMENT "Writing the README the package installs"
  VERBATIM)
add_custom_target(package_doc ALL
  DEPENDS ${package_doc}/changelog.gz ${package_doc}/copyright ${package_doc}/README.md)
# The installed README names nothing that only the source tree has; the package check says
# the same, this says it in the test suite too.
if(BUILD_TESTING)
  add_test(NAME installed_readme
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/readme-leftovers.sh ${package_doc}/README.md)
endif()
install(FILES ${package_doc}/copyright ${package_doc}/changelog.gz ${package_doc}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The systemd units of the README's recipes, shipped disabled: nothing enables or starts them
# until the sysop does.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/talvik-telnet.socket
              ${CMAKE_CURRENT_LIST_DIR}/systemd/talvik-telnet@.service
              ${CMAKE_CURRENT_LIST_DIR}/systemd/talvik-web.service
        DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME talvik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TALVIK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "membership application for the TalvikNet BBS network")
# The long description; CPack puts the summary above it as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The program a bulletin-board operator runs to apply to join the TalvikNet
network: a title screen, a main menu to read the network's policy and view its
message and file areas, and an application of nineteen questions that is saved
as TALVIK.APP. Written for an 80x25 colour text screen, it runs on a POSIX
terminal and looks and behaves as it did there, cell for cell and key for key.
.
The package holds the program, its command interpreter, the picture tool
talvik-picture that makes, converts and checks the screens, a sample set of
screens to start from (talvik-picture samples ~/talvik), and talvik-app, the
coordinator's tool that reads, checks and lists the application files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TALVIK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The printer echo goes to lp when it is there; the web service runs websocketd behind nginx, the
# telnet trial socat.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-bsd | lpr, websocketd, nginx, socat")
# Every file in the package, and the package's own archive members, carry the changelog's date.
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake.in
               ${PROJECT_BINARY_DIR}/CPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackOptions.cmake)
include(CPack)
