# The include check itself, on small trees written here: it passes a tree
# that keeps the rule and fails, naming the breach, on one that includes
# upward, on rooms that include each other, on an include from outside the
# rooms, on a read of the environment outside its places, on a signal's
# action set outside its places, and on a lint header filter that leaves a
# room out.
#   cmake -DCHECKER=cmake/CheckRooms.cmake -DWORK=<scratch dir> -P <this file>
cmake_minimum_required(VERSION 3.20)

set(failures)

# Writes a tree: rooms is a list of "dir:below ..." lines, the files that
# follow are each "path=text" (text with | for line ends, and no semicolon: it would split
# the list). Its clang-tidy configuration's header filter names every room,
# as the tree's own does; write_filter replaces it.
function(write_tree name rooms)
  set(root "${WORK}/${name}")
  file(REMOVE_RECURSE "${root}")
  string(REPLACE ";" "\n" table "${rooms}")
  file(WRITE "${root}/rooms.txt" "${table}\n")
  set(dirs)
  foreach(line ${rooms})
    string(REGEX REPLACE ":.*$" "" dir "${line}")
    list(APPEND dirs "${dir}")
  endforeach()
  string(REPLACE ";" "|" dirs "${dirs}")
  write_filter(${name} ".*/(${dirs})/[^/]*\\.h$")
  foreach(entry ${ARGN})
    string(FIND "${entry}" "=" at)
    string(SUBSTRING "${entry}" 0 ${at} path)
    math(EXPR after "${at} + 1")
    string(SUBSTRING "${entry}" ${after} -1 text)
    string(REPLACE "|" "\n" text "${text}")
    file(WRITE "${root}/src/${path}" "${text}\n")
  endforeach()
endfunction()

function(write_filter name filter)
  file(WRITE "${WORK}/${name}/clang-tidy" "Checks: '-*,bugprone-*'\nHeaderFilterRegex: '${filter}'\n")
endfunction()

# Runs the checker on a tree; expected is "" for a pass, else a text the
# failure must name.
function(expect name expected)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${WORK}/${name}/src" "-DROOM_TABLE=${WORK}/${name}/rooms.txt"
            "-DENVIRONMENT_READERS=low/config.cpp"
            "-DSIGNAL_SETTERS=low/signals.cpp" "-DTIDY_CONFIG=${WORK}/${name}/clang-tidy" -P "${CHECKER}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      set(failures "${failures}\n${name}: a tree that keeps the rule failed:\n${said}" PARENT_SCOPE)
    endif()
  elseif(result EQUAL 0)
    set(failures "${failures}\n${name}: passed, but should have failed naming: ${expected}" PARENT_SCOPE)
  else()
    string(FIND "${said}" "${expected}" found)
    if(found EQUAL -1)
      set(failures "${failures}\n${name}: failed without naming \"${expected}\":\n${said}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

set(two_rooms "low:" "high:low")

write_tree(clean "${two_rooms}"
  "low/a.h=#pragma once|#include <cstdint>|// the environment and its settings are read elsewhere"
  "low/config.cpp=#include \"low/a.h\"|const char* v = std::getenv(\"X\")"
  "high/b.cpp=#include \"high/b.h\"|#include \"low/a.h\""
  "high/b.h=#pragma once|// an ending signal (SIGTERM) goes through sigaction() in low/signals.cpp"
  "high/c.cpp=#include <csignal>|struct sigaction kept {}|sigset_t held"
  "low/signals.cpp=#include <csignal>|int set = sigaction(SIGINT, &a, nullptr) + (std::signal (SIGPIPE, SIG_IGN) == SIG_ERR)")
expect(clean "")

write_tree(upward "${two_rooms}"
  "low/a.h=#pragma once"
  "low/a.cpp=#include \"low/a.h\"|  #  include \"high/b.h\""
  "high/b.h=#pragma once|#include \"low/a.h\"")
expect(upward "low/a.cpp: includes high/b.h, but low may not include high")

write_tree(sideways "low:;left:low;right:low"
  "low/a.h=#pragma once"
  "left/l.h=#pragma once|#include \"right/r.h\""
  "right/r.h=#pragma once|#include \"left/l.h\"")
expect(sideways "left/l.h: includes right/r.h, but left may not include right")
expect(sideways "the includes of these rooms form a cycle: left, right")

write_tree(outside "${two_rooms}"
  "low/a.h=#pragma once"
  "high/b.cpp=#include \"tests/support/fake.h\"")
expect(outside "high/b.cpp: includes tests/support/fake.h, which is in no room of the program")

write_tree(environment "${two_rooms}"
  "low/a.h=#pragma once"
  "high/b.cpp=#include \"low/a.h\"|const char* home = secure_getenv (\"HOME\")")
expect(environment "high/b.cpp: reads the environment")

write_tree(signals "${two_rooms}"
  "low/a.h=#pragma once"
  "high/b.cpp=void Open() {|  (void)std::signal(SIGPIPE, SIG_IGN)|}"
  "high/c.cpp=int ok = sigaction(SIGXFSZ, &ignore, nullptr)")
expect(signals "high/b.cpp: sets a signal's action")
expect(signals "high/c.cpp: sets a signal's action")

write_tree(environ "${two_rooms}"
  "low/a.h=#pragma once"
  "high/b.cpp=extern char** environ")
expect(environ "high/b.cpp: reads the environment")

# The filter the tree once had: a room's files directly under its name, so
# that a room inside another (low/sub) was never linted.
write_tree(unlinted "low:;low/sub:low"
  "low/a.h=#pragma once"
  "low/sub/s.h=#pragma once|#include \"low/a.h\"")
write_filter(unlinted ".*/(low)/[^/]*\\.h$")
expect(unlinted "room low/sub: clang-tidy's header filter skips its headers (low/sub/s.h")
# One that names today's headers but not the room: the next header of the
# room would not be linted.
write_filter(unlinted ".*/(low/a|low/sub/s)\\.h$")
expect(unlinted "room low: clang-tidy's header filter skips its headers (low/a_new_header.h)")
# No configuration at all: lint would have no filter to keep.
write_tree(unconfigured "${two_rooms}" "low/a.h=#pragma once")
file(REMOVE "${WORK}/unconfigured/clang-tidy")
expect(unconfigured "no clang-tidy configuration to check the header filter of")

if(failures)
  message(FATAL_ERROR "The include check is wrong:${failures}")
endif()
message(STATUS "The include check passes a tree that keeps the rule and names every breach")
