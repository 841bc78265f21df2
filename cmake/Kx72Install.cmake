# Install rules of the kit (included at the end of the top CMakeLists.txt, once every
# target exists). Install components, one Debian package each (cmake/Kx72Packaging.cmake):
#   kx72lib    libkx72lib.so.1 (and its second name libkx72libstd.so.1), its settings
#              file /etc/kx72/kx72lib.ini and the link to it beside the library
#   kx72wrap   libkx72wrap.so.1
#   kx72checks libkx72checks.so.1 (codeline fields and image checks)
#   dev        headers, .so links, pkg-config files, CMake package, examples
#   tools      kx72, kx72-virtual, man pages, documents, bash completion, udev rule
#   panel      kx72panel with its desktop entry and icon (when the panel is built)
# Areas with their own install rules (sane_backend/: component "sane") add to these.
include(CMakePackageConfigHelpers)

set(KX72_INCLUDE_SUBDIR kx72)
set(KX72_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/${KX72_INCLUDE_SUBDIR})
set(KX72_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KX72)
# The panel loads both libraries with dlopen by their development names; installed, it
# finds them in its own folder of links to the versioned files (see below).
set(KX72_INSTALL_PANEL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/kx72panel)
set(KX72_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(KX72_GENERATED_DIR ${PROJECT_BINARY_DIR}/packaging)

# Installed programs find the kit's libraries relative to themselves, wherever the tree
# was installed; the build tree keeps its own RUNPATH for uninstalled use.
file(RELATIVE_PATH kx72_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(KX72_PROGRAM_RUNPATH "$ORIGIN/${kx72_bin_to_lib}")

# --- libraries and their headers --------------------------------------------------------
foreach(lib kx72lib kx72wrap kx72checks)
  if(NOT TARGET ${lib})
    continue()
  endif()
  # Hosts include <kx72lib.h> (as the examples do) or <kx72/kx72lib.h>.
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${KX72_INSTALL_INCLUDEDIR}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${lib} EXPORT KX72Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${lib} NAMELINK_COMPONENT dev
          PUBLIC_HEADER DESTINATION ${KX72_INSTALL_INCLUDEDIR} COMPONENT dev)
endforeach()

# The builtin virtual device module, in the folder both libraries look in for it
# (common/device_seam/builtin_module.h): lib/<multiarch>/kx72/, a private folder of the
# scanner library's package.
if(TARGET kx72-builtin-device)
  install(TARGETS kx72-builtin-device
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${KX72_BUILTIN_DEVICE_FOLDER} COMPONENT kx72lib)
endif()

# libkx72libstd: the scanner library under the second name the panel binds (the same
# file, so one library state whichever name a process uses). The runtime package has
# the versioned link, the development package the unversioned one.
if(TARGET kx72lib)
  get_target_property(kx72lib_soversion kx72lib SOVERSION)
  set(kx72lib_soname libkx72lib.so.${kx72lib_soversion})
  set(kx72libstd_soname libkx72libstd.so.${kx72lib_soversion})
  file(MAKE_DIRECTORY ${KX72_GENERATED_DIR}/links ${KX72_GENERATED_DIR}/panel_links)
  file(CREATE_LINK ${kx72lib_soname} ${KX72_GENERATED_DIR}/links/${kx72libstd_soname} SYMBOLIC)
  file(CREATE_LINK ${kx72libstd_soname} ${KX72_GENERATED_DIR}/links/libkx72libstd.so SYMBOLIC)
  install(FILES ${KX72_GENERATED_DIR}/links/${kx72libstd_soname}
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kx72lib)
  install(FILES ${KX72_GENERATED_DIR}/links/libkx72libstd.so
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()

if(TARGET kx72lib OR TARGET kx72wrap)
  install(EXPORT KX72Targets NAMESPACE KX72:: DESTINATION ${KX72_INSTALL_CMAKEDIR}
          COMPONENT dev)
  configure_package_config_file(${KX72_PACKAGING_DIR}/cmake/KX72Config.cmake.in
                                ${KX72_GENERATED_DIR}/KX72Config.cmake
                                INSTALL_DESTINATION ${KX72_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${KX72_GENERATED_DIR}/KX72ConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${KX72_GENERATED_DIR}/KX72Config.cmake ${KX72_GENERATED_DIR}/KX72ConfigVersion.cmake
          DESTINATION ${KX72_INSTALL_CMAKEDIR} COMPONENT dev)

  # pkg-config files with the prefix's own paths: pkg-config prints them as they are and
  # leaves out -L for the system's library folder.
  foreach(lib kx72lib kx72wrap kx72checks)
    if(TARGET ${lib})
      configure_file(${KX72_PACKAGING_DIR}/pkgconfig/${lib}.pc.in ${KX72_GENERATED_DIR}/${lib}.pc @ONLY)
      install(FILES ${KX72_GENERATED_DIR}/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
              COMPONENT dev)
    endif()
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/examples/scan_info.c
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkx72-dev/examples COMPONENT dev)
endif()

# The settings file: the library reads the kx72lib.ini beside itself; installed, that is a
# link to the administrator's file under /etc (a conffile of the package).
if(TARGET kx72lib)
  set(KX72_SETTINGS_FILE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kx72/kx72lib.ini)
  install(FILES ${KX72_PACKAGING_DIR}/kx72lib.ini DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kx72
          COMPONENT kx72lib)
  file(CREATE_LINK ${KX72_SETTINGS_FILE} ${KX72_GENERATED_DIR}/links/kx72lib.ini SYMBOLIC)
  install(FILES ${KX72_GENERATED_DIR}/links/kx72lib.ini DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT kx72lib)
endif()

# --- programs ------------------------------------------------------------------------------
if(TARGET kx72)
  set_target_properties(kx72 PROPERTIES INSTALL_RPATH "${KX72_PROGRAM_RUNPATH}")
  install(TARGETS kx72 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES ${KX72_PACKAGING_DIR}/completion/kx72
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
endif()
if(TARGET kx72-virtual)
  install(TARGETS kx72-virtual RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # bash-completion loads a command's completion from the file of its name.
  install(FILES ${KX72_PACKAGING_DIR}/completion/kx72 RENAME kx72-virtual
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
endif()
if(TARGET kx72-service)
  set_target_properties(kx72-service PROPERTIES INSTALL_RPATH "${KX72_PROGRAM_RUNPATH}")
  install(TARGETS kx72-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
  install(FILES ${KX72_PACKAGING_DIR}/systemd/kx72-service.service
          DESTINATION lib/systemd/user COMPONENT service)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/service-api.yaml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kx72-service COMPONENT service)
endif()
# What the programs and man pages point at: the README, the feed format of the virtual
# device.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kx72-tools
        COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/virtual_device/README.md RENAME virtual-device.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kx72-tools COMPONENT tools)
# System integration: relative to the prefix, as the tools that read them expect under /usr.
install(FILES ${KX72_PACKAGING_DIR}/udev/70-kx72.rules DESTINATION lib/udev/rules.d COMPONENT tools)
install(FILES ${KX72_PACKAGING_DIR}/sysusers.d/kx72.conf DESTINATION lib/sysusers.d COMPONENT tools)
install(FILES ${KX72_PACKAGING_DIR}/tmpfiles.d/kx72.conf DESTINATION lib/tmpfiles.d COMPONENT tools)

if(TARGET kx72panel)
  # dlopen by the panel uses the panel's RUNPATH: its private folder of development-name
  # links first, then the kit's library folder.
  file(RELATIVE_PATH kx72_bin_to_panel_lib ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${KX72_INSTALL_PANEL_LIBDIR})
  set_target_properties(kx72panel PROPERTIES
    INSTALL_RPATH "$ORIGIN/${kx72_bin_to_panel_lib};${KX72_PROGRAM_RUNPATH}")
  install(TARGETS kx72panel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT panel)
  file(CREATE_LINK ../${kx72lib_soname} ${KX72_GENERATED_DIR}/panel_links/libkx72libstd.so SYMBOLIC)
  file(CREATE_LINK ../libkx72wrap.so.1 ${KX72_GENERATED_DIR}/panel_links/libkx72wrap.so SYMBOLIC)
  install(FILES ${KX72_GENERATED_DIR}/panel_links/libkx72libstd.so
                ${KX72_GENERATED_DIR}/panel_links/libkx72wrap.so
          DESTINATION ${KX72_INSTALL_PANEL_LIBDIR} COMPONENT panel)
  install(FILES ${KX72_PACKAGING_DIR}/kx72panel.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT panel)
  install(FILES ${KX72_PACKAGING_DIR}/icons/kx72panel.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT panel)
endif()

include(Kx72ManPages)
