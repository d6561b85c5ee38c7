# The include rule of the rooms, checked over the sources:
#   cmake -DSOURCE_DIR=<tree> -DROOM_TABLE=<build>/rooms.txt
#         [-DENVIRONMENT_READERS=<file>,<file>] [-DSIGNAL_SETTERS=<file>,<file>]
#         [-DTIDY_CONFIG=<file>]
#         -P cmake/CheckRooms.cmake
# (make lint runs it, and so does the Rooms test of make check.)
# The room table (written by tackon_write_room_table) has one room a line,
# "dir: below below ...", bottom first. A room's files may include the
# room's own headers and those of the rooms below it (its DEPENDS and
# theirs), nothing else of the tree; the rooms' include graph has no cycle;
# only the files named in ENVIRONMENT_READERS read the process
# environment; only those in SIGNAL_SETTERS set a signal's action (signal,
# sigaction); and clang-tidy's header filter (HeaderFilterRegex in
# TIDY_CONFIG, by default the tree's .clang-tidy) takes in every header of
# every room, so that a room added to the table is linted whole from the
# start. Every breach is listed, then the check fails.
cmake_minimum_required(VERSION 3.20)

foreach(required SOURCE_DIR ROOM_TABLE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "CheckRooms: -D${required}=... is missing")
  endif()
endforeach()
# The program reads its environment in two places: the machine's
# configuration reader (TACKON_*), and the DOS environment service that
# answers the program's own questions (SYSTEM).
if(NOT DEFINED ENVIRONMENT_READERS)
  set(ENVIRONMENT_READERS "platform/machine_config.cpp,platform/dos/dos_env.cpp")
endif()
string(REPLACE "," ";" environment_readers "${ENVIRONMENT_READERS}")
# A signal's action is a setting of the whole process: the exit chain sets
# them all from its table, and the host display keeps the terminal's job
# control.
if(NOT DEFINED SIGNAL_SETTERS)
  set(SIGNAL_SETTERS "platform/dos/exit_chain.cpp,platform/host/host_display.cpp")
endif()
string(REPLACE "," ";" signal_setters "${SIGNAL_SETTERS}")
if(NOT DEFINED TIDY_CONFIG)
  set(TIDY_CONFIG "${SOURCE_DIR}/.clang-tidy")
endif()

file(STRINGS "${ROOM_TABLE}" table)
set(rooms)
foreach(line ${table})
  if(NOT line MATCHES "^([^:]+):(.*)$")
    message(FATAL_ERROR "CheckRooms: ${ROOM_TABLE}: not a room line: ${line}")
  endif()
  set(room "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" below)
  separate_arguments(below UNIX_COMMAND "${below}")
  string(MAKE_C_IDENTIFIER "${room}" id)
  # What a room may include: itself and, through what it depends on, every
  # room below. Rooms come bottom first, so those below are complete.
  set(allowed_${id} "${room}")
  foreach(dep ${below})
    string(MAKE_C_IDENTIFIER "${dep}" dep_id)
    if(NOT DEFINED allowed_${dep_id})
      message(FATAL_ERROR "CheckRooms: room ${room} depends on ${dep}, which is not a room listed before it")
    endif()
    list(APPEND allowed_${id} ${allowed_${dep_id}})
  endforeach()
  list(REMOVE_DUPLICATES allowed_${id})
  list(APPEND rooms "${room}")
endforeach()

set(breaches)
set(file_count 0)

# clang-tidy matches the filter against the header's path as the compiler
# found it: the tree's own directory, then the room's. A configuration that
# cannot be read, or has no filter, is a breach too: lint would then skip
# headers without a word.
set(header_filter)
if(NOT EXISTS "${TIDY_CONFIG}" OR IS_DIRECTORY "${TIDY_CONFIG}")
  list(APPEND breaches "${TIDY_CONFIG}: no clang-tidy configuration to check the header filter of")
else()
  file(STRINGS "${TIDY_CONFIG}" filter_lines REGEX "^HeaderFilterRegex:")
  list(LENGTH filter_lines filter_line_count)
  if(NOT filter_line_count EQUAL 1)
    list(APPEND breaches "${TIDY_CONFIG}: needs exactly one HeaderFilterRegex line")
  else()
    string(REGEX REPLACE "^HeaderFilterRegex:[ \t]*'(.*)'[ \t]*$" "\\1" header_filter "${filter_lines}")
    if(header_filter STREQUAL filter_lines)
      list(APPEND breaches "${TIDY_CONFIG}: HeaderFilterRegex is not one single-quoted expression")
      set(header_filter)
    endif()
  endif()
endif()
foreach(room ${rooms})
  string(MAKE_C_IDENTIFIER "${room}" id)
  set(edges_${id})
  file(GLOB files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${room}/*.h" "${SOURCE_DIR}/${room}/*.cpp")
  list(SORT files)
  if(header_filter)
    # The room's headers, and one it does not have yet: the filter must
    # take in the room, not just the names it holds today.
    file(GLOB headers RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${room}/*.h")
    set(unlinted)
    foreach(header ${headers} "${room}/a_new_header.h")
      if(NOT "${SOURCE_DIR}/${header}" MATCHES "${header_filter}")
        list(APPEND unlinted "${header}")
      endif()
    endforeach()
    if(unlinted)
      string(REPLACE ";" ", " unlinted "${unlinted}")
      list(APPEND breaches "room ${room}: clang-tidy's header filter skips its headers (${unlinted})")
    endif()
  endif()
  foreach(file ${files})
    math(EXPR file_count "${file_count} + 1")
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(include ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${include}")
      get_filename_component(header_dir "${header}" DIRECTORY)
      if(NOT header_dir IN_LIST rooms)
        list(APPEND breaches "${file}: includes ${header}, which is in no room of the program")
      elseif(NOT header_dir IN_LIST allowed_${id})
        list(APPEND breaches "${file}: includes ${header}, but ${room} may not include ${header_dir}")
      endif()
      if(header_dir IN_LIST rooms AND NOT header_dir STREQUAL room)
        list(APPEND edges_${id} "${header_dir}")
      endif()
    endforeach()
    if(NOT file IN_LIST environment_readers)
      file(STRINGS "${SOURCE_DIR}/${file}" reads
           REGEX "(^|[^A-Za-z0-9_])((secure_)?getenv[ \t]*\\(|environ([^A-Za-z0-9_]|$))")
      if(reads)
        list(APPEND breaches "${file}: reads the environment, which only the machine's configuration reader and the DOS environment service do")
      endif()
    endif()
    if(NOT file IN_LIST signal_setters)
      # A call, not a mention: what follows // on the line does not count.
      set(call_regex "(^|[^A-Za-z0-9_])(signal|sigaction)[ \t]*\\(")
      file(STRINGS "${SOURCE_DIR}/${file}" candidates REGEX "${call_regex}")
      foreach(line IN LISTS candidates)
        string(REGEX REPLACE "//.*$" "" code "${line}")
        if(code MATCHES "${call_regex}")
          list(APPEND breaches "${file}: sets a signal's action, which only the exit chain's table and the host display do")
          break()
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES edges_${id})
endforeach()

# The folder-level include graph has no cycle: rooms that include no room
# still left are taken away until none is left; what cannot be taken away
# includes itself round a cycle.
set(left ${rooms})
set(progress TRUE)
while(left AND progress)
  set(progress FALSE)
  foreach(room ${left})
    string(MAKE_C_IDENTIFIER "${room}" id)
    set(blocked FALSE)
    foreach(target ${edges_${id}})
      if(target IN_LIST left)
        set(blocked TRUE)
      endif()
    endforeach()
    if(NOT blocked)
      list(REMOVE_ITEM left "${room}")
      set(progress TRUE)
    endif()
  endforeach()
endwhile()
if(left)
  string(REPLACE ";" ", " cycle "${left}")
  list(APPEND breaches "the includes of these rooms form a cycle: ${cycle}")
endif()

list(LENGTH rooms room_count)
if(breaches)
  string(REPLACE ";" "\n  " listed "${breaches}")
  message(FATAL_ERROR "Rooms: ${room_count} rooms, ${file_count} files:\n  ${listed}")
endif()
message(STATUS "Rooms: ${room_count} rooms, ${file_count} files: every include points down, no cycle, every header linted")
