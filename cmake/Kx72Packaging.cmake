# Debian packages of the kit (cpack -G DEB in the build folder), one per install
# component, split the Debian way:
#   kx72lib  -> libkx72lib1      runtime scanner library
#   kx72wrap -> libkx72wrap1     runtime printer wrapper
#   kx72checks -> libkx72checks1 runtime document checks (codeline fields, image checks)
#   dev      -> libkx72-dev      headers and their HTML reference, .so links, pkg-config,
#                                CMake package, example
#   tools    -> kx72-tools       kx72, kx72-virtual, man pages, completion, udev rule
#   panel    -> kx72panel        the operator application (when it is built)
#   roundel  -> libkx72roundel1  the Roundel button widget library (when Qt is there)
#   roundel_dev -> libkx72roundel-dev  its header, .so link, pkg-config, CMake package
#   designer -> kx72roundel-designer   its Qt Designer plugin
#   sane     -> libsane-kx72     the SANE backend (when sane_backend/ installs it)
#   python   -> python3-kx72     the Python package kx72 (architecture all)
#   service  -> kx72-service     the local web service, its user unit and API document
# Dependencies on other packages are computed from the binaries (dpkg-shlibdeps).
set(kx72_deb_contact "KX72 kit team <kx72-kit@example.org>")
set(kx72_deb_version "${PROJECT_VERSION}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kx72kit)
set(CPACK_PACKAGE_VENDOR "KX72 kit team")
set(CPACK_PACKAGE_VERSION ${kx72_deb_version})
set(CPACK_PACKAGE_CONTACT "${kx72_deb_contact}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${kx72_deb_contact}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library packages carry a shlibs file (and the ldconfig trigger) for their users.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Directories of the kit's own libraries, so that dpkg-shlibdeps resolves them inside the
# packages being made.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/scanner_lib ${PROJECT_BINARY_DIR}/printer_wrap
    ${PROJECT_BINARY_DIR}/document_checks ${PROJECT_BINARY_DIR}/button_control)

# component | package name | section | synopsis | description
set(kx72_deb_packages
  "kx72lib|libkx72lib1|libs|KX72 scanner library|The scanner library of the KX72 and KX72 Plus counter devices: finds the\nscanner, scans documents with their MICR codeline, and writes the images as\nBMP, TIFF, JPEG or PDF files. Also answers to the name libkx72libstd. Brings\nthe builtin virtual device (KX72_VIRTUAL_DEVICE=builtin), a module both kit\nlibraries load only when asked for it, for use without hardware."
  "kx72wrap|libkx72wrap1|libs|KX72 printer wrapper library|Raw access to the printer side of the KX72 and KX72 Plus devices (passbook\nprinter, magnetic stripe unit, cheque reader): lists the USB printers, opens\nconnections and moves bytes with time limits."
  "kx72checks|libkx72checks1|libs|KX72 document checks library|Judges whether a scanned cheque's images are usable while the customer is\nstill at the counter (size, skew, folded or torn corners, two documents stuck\ntogether, too dark or too light, blank, camera streaks, focus, compressed\nsize), and splits E13B and CMC7 codelines into their fields."
  "dev|libkx72-dev|libdevel|KX72 kit development files|Headers (kx72lib.h, kx72wrap.h, kx72checks.h) with their HTML reference,\ndevelopment links, pkg-config files (kx72lib, kx72wrap, kx72checks), the\nCMake package KX72 (find_package(KX72)) and an example host program.\nPlain C: no Qt needed."
  "tools|kx72-tools|utils|KX72 command line tools and virtual device|kx72 drives the scanner and printer of KX72 devices from the command line,\nand kx72-virtual plays a KX72 on a device folder for use without hardware.\nIncludes the udev rule that lets desktop users open the devices."
  "panel|kx72panel|utils|KX72 operator and test application|A window application to test the printer (passbooks, magnetic stripes,\ncheques, printing) and the scanner (settings, scans, image viewer, PDF\ndocuments) of KX72 devices."
  "roundel|libkx72roundel1|libs|KX72 Roundel elliptic button widget|A Qt 6 push button with an elliptic outline, pictures and colour schemes, as a\nwidget library (development files in libkx72roundel-dev)."
  "roundel_dev|libkx72roundel-dev|libdevel|KX72 Roundel elliptic button widget, development files|The header kx72/elliptic_button.h, the development link, the pkg-config file\nkx72roundel and the CMake package KX72Roundel (target KX72::kx72roundel)\nof the Roundel button widget for Qt 6."
  "designer|kx72roundel-designer|devel|KX72 Roundel elliptic button, Qt Designer plugin|Lists the Roundel elliptic button in the KX72 Controls group of Qt Designer, so\nthat forms can place it and set its properties."
  "sane|libsane-kx72|libs|SANE backend for KX72 scanners|Lets SANE front-ends (scanimage, simple-scan, xsane) scan with KX72 and KX72\nPlus devices."
  "service|kx72-service|utils|KX72 local scanning service for web pages|kx72-service lets web pages on the same workstation scan cheques and use the\nprinter of KX72 devices: an HTTP and WebSocket API on the loopback interface\nonly, with a bearer token, an allow-list of web origins and a teller page.\nShips a systemd user unit."
  "python|python3-kx72|python|KX72 kit for Python|import kx72: scanner sessions, scans that yield documents with their codeline,\nfields, pocket and images (numpy and Pillow without copies), the printer side\nand PDF documents, over the kit's C libraries.")

get_cmake_property(kx72_installed_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(entry IN LISTS kx72_deb_packages)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 component)
  list(GET fields 1 package)
  list(GET fields 2 section)
  list(GET fields 3 synopsis)
  list(GET fields 4 description)
  if(NOT component IN_LIST kx72_installed_components)
    continue()
  endif()
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${synopsis}\n${description}")
  # Every package carries its copyright and changelog files.
  configure_file(${KX72_PACKAGING_DIR}/debian/changelog.in ${KX72_GENERATED_DIR}/debian/changelog @ONLY)
  set(changelog ${KX72_GENERATED_DIR}/debian/changelog.gz)
  if(NOT EXISTS ${changelog} OR ${KX72_GENERATED_DIR}/debian/changelog IS_NEWER_THAN ${changelog})
    execute_process(COMMAND gzip -9n INPUT_FILE ${KX72_GENERATED_DIR}/debian/changelog
                    OUTPUT_FILE ${changelog})
  endif()
  install(FILES ${KX72_PACKAGING_DIR}/debian/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# A dpkg symbols file (DEBIAN/symbols) for the C library whose version script is `map`:
# its version node and every name it exports, each since `since`. scripts/package_check.sh
# compares it with what dpkg-gensymbols finds in the built library.
function(kx72_symbols_file map soname package since out)
  file(READ ${map} text)
  string(REGEX MATCH "^[ \t\n]*([A-Za-z0-9_.]+)[ \t\n]*{" _ "${text}")
  set(node ${CMAKE_MATCH_1})
  string(REGEX MATCH "global:([^:]*)local:" _ "${text}")
  string(REGEX REPLACE "[ \t\n]" "" names "${CMAKE_MATCH_1}")
  list(SORT names)
  set(lines "${soname} ${package} #MINVER#\n ${node}@${node} ${since}\n")
  foreach(name IN LISTS names)
    if(name)
      string(APPEND lines " ${name}@${node} ${since}\n")
    endif()
  endforeach()
  file(WRITE ${out} "${lines}")
endfunction()
# The release that first shipped the exports of the version nodes KX72LIB_1, KX72WRAP_1
# and KX72CHECKS_1.
set(kx72_symbols_since 1.38.0)

# The library packages register their libraries through the loader's trigger (the
# ldconfig calls CPack would add to their maintainer scripts are taken out again after
# the build: scripts/deb_drop_ldconfig.cmake), and carry symbols files.
set(kx72_debian_generated ${KX72_GENERATED_DIR}/debian)
kx72_symbols_file(${PROJECT_SOURCE_DIR}/scanner_lib/api/kx72lib.map libkx72lib.so.1 libkx72lib1
                  ${kx72_symbols_since} ${kx72_debian_generated}/kx72lib/symbols)
kx72_symbols_file(${PROJECT_SOURCE_DIR}/printer_wrap/kx72wrap.map libkx72wrap.so.1 libkx72wrap1
                  ${kx72_symbols_since} ${kx72_debian_generated}/kx72wrap/symbols)
kx72_symbols_file(${PROJECT_SOURCE_DIR}/document_checks/kx72checks.map libkx72checks.so.1
                  libkx72checks1 ${kx72_symbols_since}
                  ${kx72_debian_generated}/kx72checks/symbols)
# The library's settings file under /etc is the administrator's: a conffile.
file(WRITE ${kx72_debian_generated}/kx72lib/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/kx72/kx72lib.ini\n")
set(CPACK_DEBIAN_KX72LIB_PACKAGE_CONTROL_EXTRA ${KX72_PACKAGING_DIR}/debian/triggers
    ${kx72_debian_generated}/kx72lib/symbols ${kx72_debian_generated}/kx72lib/conffiles)
set(CPACK_DEBIAN_KX72WRAP_PACKAGE_CONTROL_EXTRA ${KX72_PACKAGING_DIR}/debian/triggers
    ${kx72_debian_generated}/kx72wrap/symbols)
set(CPACK_DEBIAN_KX72CHECKS_PACKAGE_CONTROL_EXTRA ${KX72_PACKAGING_DIR}/debian/triggers
    ${kx72_debian_generated}/kx72checks/symbols)
set(CPACK_DEBIAN_ROUNDEL_PACKAGE_CONTROL_EXTRA ${KX72_PACKAGING_DIR}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/scripts/deb_drop_ldconfig.cmake)
# Two of the library's error texts are misspelt on purpose: they are the device kit's own
# texts, which hosts compare word for word. lintian is told so.
install(FILES ${KX72_PACKAGING_DIR}/debian/lintian/libkx72lib1
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT kx72lib)
# The tools package makes the group of its udev rule and the lock folder at install.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${KX72_PACKAGING_DIR}/debian/tools/postinst)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Versioned dependencies between the kit's own packages (dpkg-shlibdeps finds the kit's
# libraries in the build tree but has no shlibs file for them there).
set(kx72_deb_library_depends "libkx72lib1 (= ${kx72_deb_version}), \
libkx72wrap1 (= ${kx72_deb_version}), libkx72checks1 (= ${kx72_deb_version})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${kx72_deb_library_depends}")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${kx72_deb_library_depends}")
# The widget's development files bring Qt's; its Designer plugin needs the widget.
set(CPACK_DEBIAN_ROUNDEL_DEV_PACKAGE_DEPENDS
    "libkx72roundel1 (= ${kx72_deb_version}), qt6-base-dev")
set(CPACK_DEBIAN_DESIGNER_PACKAGE_DEPENDS "libkx72roundel1 (= ${kx72_deb_version})")
# The SANE backend's settings under /etc are the administrator's: conffiles.
if("sane" IN_LIST CPACK_COMPONENTS_ALL AND KX72_SANE_CONFIG_DIR MATCHES "^/etc/")
  file(WRITE ${KX72_GENERATED_DIR}/debian/sane/conffiles
       "${KX72_SANE_CONFIG_DIR}/kx72.conf\n${KX72_SANE_CONFIG_DIR}/dll.d/kx72\n")
  set(CPACK_DEBIAN_SANE_PACKAGE_CONTROL_EXTRA ${KX72_GENERATED_DIR}/debian/sane/conffiles)
endif()
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "${kx72_deb_library_depends}")
# The SANE backend drives the scanner through the scanner library and judges each document
# with the checks library.
set(CPACK_DEBIAN_SANE_PACKAGE_DEPENDS
    "libkx72lib1 (= ${kx72_deb_version}), libkx72checks1 (= ${kx72_deb_version})")
# The panel loads both libraries with dlopen, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PANEL_PACKAGE_DEPENDS
    "libkx72lib1 (= ${kx72_deb_version}), libkx72wrap1 (= ${kx72_deb_version})")

# The Python package is plain Python: it reaches the libraries through ctypes.
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${kx72_deb_library_depends}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-numpy, python3-pil")

include(CPack)
