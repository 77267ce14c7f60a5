# The sample screens beside the program: the nine pictures are compiled by talvik-picture from
# their readable sources (a text layer and a colour layer each); the title art and the policy
# program are copied as they are. Everything lands in ${PROJECT_BINARY_DIR}/sample/, where the
# program finds them when started there.
if(NOT TARGET talvik-picture)
  message(WARNING "talvik-picture is not built: no sample screens")
  return()
endif()

set(sample_dir ${PROJECT_BINARY_DIR}/sample)
set(sample_files)
foreach(picture menu echo1 echo2 file end ques1 ques2 ques3 revise)
  set(source ${CMAKE_CURRENT_LIST_DIR}/${picture}.txt)
  set(output ${sample_dir}/${picture}.dat)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${sample_dir}
    COMMAND $<TARGET_FILE:talvik-picture> compile ${source} ${output}
    DEPENDS talvik-picture ${source}
    COMMENT "Compiling the picture ${picture}.dat"
    VERBATIM)
  list(APPEND sample_files ${output})
endforeach()

foreach(file talvik.ans tnet_pol.com)
  add_custom_command(
    OUTPUT ${sample_dir}/${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${sample_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/${file} ${sample_dir}/${file}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${file}
    COMMENT "Copying ${file} to the sample screens"
    VERBATIM)
  list(APPEND sample_files ${sample_dir}/${file})
endforeach()

add_custom_target(sample ALL DEPENDS ${sample_files})

# Installed: the built set in share/talvik/sample (what `talvik-picture samples` copies), and
# the readable sources in share/talvik/screens to make one's own from.
list(REMOVE_ITEM sample_files ${sample_dir}/tnet_pol.com)
install(FILES ${sample_files} DESTINATION ${TALVIK_INSTALL_DATADIR}/sample)
install(PROGRAMS ${sample_dir}/tnet_pol.com DESTINATION ${TALVIK_INSTALL_DATADIR}/sample)
set(screen_sources ${CMAKE_CURRENT_LIST_DIR}/README.md)
foreach(picture menu echo1 echo2 file end ques1 ques2 ques3 revise title)
  list(APPEND screen_sources ${CMAKE_CURRENT_LIST_DIR}/${picture}.txt)
endforeach()
install(FILES ${screen_sources} DESTINATION ${TALVIK_INSTALL_DATADIR}/screens)
