# A room is a directory of the source tree built as one static library,
# tackon_<dir> with its slashes as underscores (platform/pc is
# tackon_platform_pc). Its sources are globbed, the directory alone (a
# sub-directory is a room of its own), so that adding a file to a room needs
# no edit here; files ending in _main.cpp are programs and stay out of the
# library. DEPENDS names the rooms below it that it may include, by
# directory; a room may depend only on rooms declared before it, so the
# libraries link without a cycle and need no repetition on the link line.
# Each room is recorded in the room table that the include check
# (cmake/CheckRooms.cmake) reads.
function(tackon_room_target dir out)
  string(REPLACE "/" "_" name "${dir}")
  set(${out} tackon_${name} PARENT_SCOPE)
endfunction()

function(tackon_room dir)
  cmake_parse_arguments(ROOM "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  tackon_room_target(${dir} target)
  set(depends)
  foreach(below ${ROOM_DEPENDS})
    tackon_room_target(${below} below_target)
    if(NOT TARGET ${below_target})
      message(FATAL_ERROR "room ${dir}: the room ${below} it depends on must be declared before it")
    endif()
    list(APPEND depends ${below_target})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${depends})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${depends})
  endif()
  string(REPLACE ";" " " below_list "${ROOM_DEPENDS}")
  set_property(GLOBAL APPEND_STRING PROPERTY TACKON_ROOM_TABLE "${dir}:${below_list}\n")
endfunction()

# Writes the room table, one room a line ("dir: below below ..."), for the
# include check.
function(tackon_write_room_table file)
  get_property(table GLOBAL PROPERTY TACKON_ROOM_TABLE)
  file(WRITE "${file}" "${table}")
endfunction()

# A test suite is a directory under tests/ whose *_test.cpp files make one
# GoogleTest binary.
function(tackon_test_suite dir)
  cmake_parse_arguments(SUITE "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  set(target tests_${dir})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${SUITE_LIBS} tackon_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # A run publishes its local console by default; the suites run programs side
  # by side on the same nodes, so only the tests of the console itself (which
  # name a directory of their own) publish one.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT TACKON_CONSOLE=off)
endfunction()
