# Man pages, made at install time: kx72 and kx72-virtual from their own --help
# (scripts/make_manpage.sh) followed by a hand-written part (packaging/man/*.roff);
# kx72panel(1) and sane-kx72(5) are written by hand. Made at install time, not at build time, so that
# sanitizer builds never run the programs for it.
set(kx72_man_dir ${KX72_GENERATED_DIR}/man)
file(MAKE_DIRECTORY ${kx72_man_dir})

function(kx72_help_man_page target component)
  if(NOT TARGET ${target})
    return()
  endif()
  set(page ${kx72_man_dir}/${target}.1.gz)
  install(CODE "
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/make_manpage.sh
                            \"$<TARGET_FILE:${target}>\" ${target} ${PROJECT_VERSION}
                            ${KX72_PACKAGING_DIR}/man/${target}.roff ${page}
                            \"$<TARGET_FILE_DIR:kx72lib>/\" ${CMAKE_INSTALL_FULL_LIBDIR}/
                    RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR \"man page of ${target} not made\")
    endif()" COMPONENT ${component})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

kx72_help_man_page(kx72 tools)
kx72_help_man_page(kx72-virtual tools)

# A hand-written page `source` of section `section`, compressed, into `component`.
function(kx72_written_man_page source section component)
  get_filename_component(name ${source} NAME)
  set(page ${kx72_man_dir}/${name}.gz)
  install(CODE "
    execute_process(COMMAND gzip -9n INPUT_FILE ${source} OUTPUT_FILE ${page}
                    RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR \"man page ${name} not made\")
    endif()" COMPONENT ${component})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

if(TARGET kx72panel)
  kx72_written_man_page(${KX72_PACKAGING_DIR}/man/kx72panel.1 1 panel)
endif()
if(TARGET sane-kx72)
  kx72_written_man_page(${KX72_PACKAGING_DIR}/man/sane-kx72.5 5 sane)
endif()
if(TARGET kx72-service)
  kx72_written_man_page(${KX72_PACKAGING_DIR}/man/kx72-service.1 1 service)
endif()
