# The emulated USB bus of the end-to-end device tests (tests/usb_emulation): a umockdev
# test bed that the real libusb and usblp paths run against. The test programs run
# under umockdev-wrapper, which preloads umockdev's library. They are labelled
# "umockdev"; without the umockdev packages they are left out.
#
# The preload library replaces open, ioctl, read and write of the whole process and must
# come first in LD_PRELOAD. AddressSanitizer refuses to start then ("ASan runtime does
# not come first in initial library list"), and forcing it would put umockdev's
# wrappers in front of the sanitizers' own; so these tests belong to the release suite
# only, and are not built in a sanitizer build.
pkg_check_modules(KX72_UMOCKDEV IMPORTED_TARGET umockdev-1.0)
find_program(KX72_UMOCKDEV_WRAPPER umockdev-wrapper)
set(KX72_USB_EMULATION OFF)
if(KX72_UMOCKDEV_FOUND AND KX72_UMOCKDEV_WRAPPER AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(KX72_USB_EMULATION ON)
endif()

# kx72_add_emulated_usb_gtest(NAME SOURCES src... LIBS lib...): a GoogleTest program
# over the emulated bus, run as one ctest entry under umockdev-wrapper.
function(kx72_add_emulated_usb_gtest name)
  if(NOT KX72_USB_EMULATION)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kx72_use_private_lock_folder(${name})
  target_link_libraries(${name} PRIVATE kx72_usb_emulation ${T_LIBS} GTest::gtest
                        GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE KX72_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             KX72_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${KX72_UMOCKDEV_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS umockdev TIMEOUT 300)
endfunction()
