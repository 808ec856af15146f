# One library per source folder. Sources are the .cpp/.h files of that folder
# (not its subfolders: a subfolder is its own target, with its own
# CMakeLists.txt); a folder without sources yet is an interface target.
# flicklet_check_sources_owned() fails the configure on a source no target owns.
function(flicklet_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
  if(FLICKLET_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(flicklet_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set_property(GLOBAL APPEND PROPERTY FLICKLET_OWNED_SOURCES ${_sources})
  list(FILTER _sources INCLUDE REGEX "\\.cpp$")
  if(_sources)
    file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${name} STATIC ${_sources} ${_headers})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    flicklet_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()

# Marks sources a target outside flicklet_library builds (an executable) as owned.
function(flicklet_own_sources)
  foreach(_file IN LISTS ARGN)
    get_filename_component(_abs ${_file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY FLICKLET_OWNED_SOURCES ${_abs})
  endforeach()
endfunction()

# Every .cpp/.h under dir must belong to a flicklet_library folder, so a file
# put in a new subfolder is never silently left out of the build.
function(flicklet_check_sources_owned dir)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  get_property(_owned GLOBAL PROPERTY FLICKLET_OWNED_SOURCES)
  set(_orphans)
  foreach(_file IN LISTS _all)
    if(NOT _file IN_LIST _owned)
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_file})
      list(APPEND _orphans ${_rel})
    endif()
  endforeach()
  if(_orphans)
    list(JOIN _orphans "\n  " _text)
    message(FATAL_ERROR "Sources no target owns (give their folder a CMakeLists.txt "
      "calling flicklet_library and add it with add_subdirectory):\n  ${_text}")
  endif()
endfunction()

# One test executable per test folder; every TEST in it becomes a ctest case.
# GUI: the tests run inside a QApplication (the shared widget test main).
function(flicklet_test_area name)
  cmake_parse_arguments(ARG "GUI" "LABEL;LOCK" "DEPS;ENV" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE flicklet_testmain_gui)
  endif()
  target_link_libraries(${name} PRIVATE flicklet_testsupport ${ARG_DEPS})
  flicklet_warnings(${name})
  set(_labels ${name})
  if(ARG_LABEL)
    list(APPEND _labels ${ARG_LABEL})
  endif()
  set(_props LABELS "${_labels}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}" TIMEOUT 120)
  if(ARG_LOCK)
    # Tests that share one outside resource (a system user, a fixed port) run one at a time.
    list(APPEND _props RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${_props})
endfunction()
