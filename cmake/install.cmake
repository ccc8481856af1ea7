# `cmake --install` (make install): the two programs, the engine's library
# with the libraries it links, its interface header dbase/d4.h, and a CMake
# package so that another project finds the engine with find_package(zemta)
# and links zemta::dbase.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The engine's library and every library of ours it links, found by walking
# its link interface, so that a new part of the engine goes along unnamed.
function(zemta_link_closure target out)
  set(seen ${${out}})
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  endif()
  foreach(link IN LISTS links)
    if(TARGET ${link} AND NOT link IN_LIST seen)
      get_target_property(imported ${link} IMPORTED)
      if(NOT imported)
        list(APPEND seen ${link})
        zemta_link_closure(${link} seen)
      endif()
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

set(ZEMTA_ENGINE_TARGETS dbase)
zemta_link_closure(dbase ZEMTA_ENGINE_TARGETS)
list(REMOVE_ITEM ZEMTA_ENGINE_TARGETS zemta_options)

# In the build tree the engine's headers are found at the source root; an
# installed tree holds dbase/d4.h under include/.
set_property(TARGET ${ZEMTA_ENGINE_TARGETS} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
             "$<BUILD_INTERFACE:${ZEMTA_ROOT}>" "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")

install(TARGETS zemta zdbf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The user guide goes beside the programs, where zemta's usage text points.
install(FILES ${ZEMTA_ROOT}/ZEMTA.DOC DESTINATION ${CMAKE_INSTALL_BINDIR})
# zemta_options goes along only because the static libraries name it among
# what they were built with; it gives a consumer nothing.
install(TARGETS ${ZEMTA_ENGINE_TARGETS} zemta_options EXPORT zemtaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${ZEMTA_ROOT}/dbase/d4.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dbase)

set(ZEMTA_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zemta)
install(EXPORT zemtaTargets NAMESPACE zemta:: DESTINATION ${ZEMTA_PACKAGE_DIR})
configure_package_config_file(${ZEMTA_ROOT}/cmake/zemtaConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/zemtaConfig.cmake
                              INSTALL_DESTINATION ${ZEMTA_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zemtaConfigVersion.cmake
                                 VERSION 1.0 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zemtaConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zemtaConfigVersion.cmake
        DESTINATION ${ZEMTA_PACKAGE_DIR})
