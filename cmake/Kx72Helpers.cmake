# Adds every direct sub-folder of the current source folder that has a CMakeLists.txt.
# Lets each area own its folder without editing a shared list.
function(kx72_add_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# kx72_use_private_lock_folder(TARGET): the program keeps its lock files (and those of the
# processes it starts) in a private folder (tests/common/private_lock_folder.cpp), compiled once.
function(kx72_use_private_lock_folder target)
  if(NOT TARGET kx72_private_lock_folder)
    add_library(kx72_private_lock_folder OBJECT ${PROJECT_SOURCE_DIR}/tests/common/private_lock_folder.cpp)
  endif()
  target_link_libraries(${target} PRIVATE kx72_private_lock_folder)
endfunction()

# kx72_builtin_device_beside(TARGET): the device seam looks for the builtin device module in
# the folder kx72/ beside the library or program that holds it; in the build tree a link
# there points at the module (virtual_device/builtin), built first.
# Several programs share a folder and link in parallel, so each makes its own link under a
# name of its own and renames it into place: a rename replaces the link in one step, where
# two create_symlink calls race (one removes, the other finds the name taken).
function(kx72_builtin_device_beside target)
  if(NOT KX72_BUILTIN_VIRTUAL_DEVICE)
    return()
  endif()
  add_dependencies(${target} kx72-builtin-device)
  set(folder $<TARGET_FILE_DIR:${target}>/${KX72_BUILTIN_DEVICE_FOLDER})
  set(own_link ${folder}/.${target}.link)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:kx72-builtin-device> ${own_link}
    COMMAND ${CMAKE_COMMAND} -E rename ${own_link} ${folder}/${KX72_BUILTIN_DEVICE_FILE}
    VERBATIM)
endfunction()

# kx72_add_gtest(NAME src... LIBS lib...): one GoogleTest executable registered with ctest.
# Each keeps its lock files in a private folder and finds the builtin device module.
function(kx72_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  kx72_use_private_lock_folder(${name})
  kx72_builtin_device_beside(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE KX72_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             KX72_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels)
  if(T_LABELS)
    set(labels LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${labels})
endfunction()
