# Writes the package's machine-readable copyright file: the project's own paragraph, then one
# for every npm package the web page bundles (the packages web/package-lock.json pins that are
# not for development), with the version and licence the lock file and the installed package
# agree on and the copyright lines of the package's own licence file.
#
#   cmake -DTEMPLATE=copyright.in -DLICENSE=LICENSE -DLOCK=web/package-lock.json
#         -DMODULES=web/node_modules -DMAINTAINER=... -DOUTPUT=copyright -P copyright.cmake
#
# Without a lock file or installed modules (no web page is built then) only the project's own
# paragraphs are written. A bundled package that is missing, differs from the lock file or has
# no copyright line to quote stops the build.
cmake_minimum_required(VERSION 3.25)

# A licence text as the copyright format wants it: each line indented by one space, an empty
# line as " .".
function(as_paragraph_body text out)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(body "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" body "${body}")
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# The MIT text is the project's LICENSE below its copyright line.
file(READ "${LICENSE}" license)
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" mit "${license}")
as_paragraph_body("${mit}" TALVIK_MIT_TEXT)

set(TALVIK_BUNDLED_PARAGRAPHS "")
set(other_licences "")
if(EXISTS "${LOCK}" AND EXISTS "${MODULES}")
  file(READ "${LOCK}" lock)
  string(JSON count LENGTH "${lock}" packages)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${lock}" packages ${i})
    if(NOT key MATCHES "^node_modules/(.+)$")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    string(JSON dev ERROR_VARIABLE no_dev GET "${lock}" packages "${key}" dev)
    if(dev STREQUAL "ON" OR dev STREQUAL "true")
      continue()
    endif()
    string(JSON version GET "${lock}" packages "${key}" version)
    string(JSON licence GET "${lock}" packages "${key}" license)

    set(dir "${MODULES}/${name}")
    if(NOT EXISTS "${dir}/package.json")
      message(FATAL_ERROR "${name} is bundled but not installed in ${MODULES}: run npm ci in web/")
    endif()
    file(READ "${dir}/package.json" manifest)
    string(JSON installed_version GET "${manifest}" version)
    string(JSON installed_licence GET "${manifest}" license)
    if(NOT installed_version STREQUAL version OR NOT installed_licence STREQUAL licence)
      message(FATAL_ERROR "${dir} is ${installed_version} (${installed_licence}), the lock file "
                          "pins ${version} (${licence}): run npm ci in web/")
    endif()

    file(GLOB licence_files "${dir}/LICENSE*" "${dir}/LICENCE*" "${dir}/license*")
    list(GET licence_files 0 licence_file)
    if(NOT licence_file)
      message(FATAL_ERROR "${name} has no licence file to take its copyright from")
    endif()
    file(STRINGS "${licence_file}" holders REGEX "^[ \t]*Copyright")
    if(NOT holders)
      message(FATAL_ERROR "${licence_file} names no copyright holder")
    endif()
    set(copyright "")
    foreach(holder IN LISTS holders)
      string(REGEX REPLACE "^[ \t]*Copyright[ \t]*(\\([cC]\\)|©)?[ \t]*" "" holder "${holder}")
      if(copyright STREQUAL "")
        set(copyright "${holder}")
      else()
        string(APPEND copyright "\n ${holder}")
      endif()
    endforeach()

    string(APPEND TALVIK_BUNDLED_PARAGRAPHS
           "\nFiles: web/node_modules/${name}/*\n"
           "Copyright: ${copyright}\n"
           "License: ${licence}\n"
           "Comment: ${name} ${version} from the npm registry, pinned by web/package-lock.json.\n")
    if(NOT licence STREQUAL "MIT" AND NOT licence IN_LIST other_licences)
      list(APPEND other_licences "${licence}")
      file(READ "${licence_file}" text)
      as_paragraph_body("${text}" body)
      set(other_${licence} "${body}")
    endif()
  endforeach()
endif()
foreach(licence IN LISTS other_licences)
  string(APPEND TALVIK_BUNDLED_PARAGRAPHS "\nLicense: ${licence}\n${other_${licence}}\n")
endforeach()

set(TALVIK_PACKAGE_MAINTAINER "${MAINTAINER}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
