# Usage: cmake -DLOG=<file> -P RunLogged.cmake <program> [<argument>...]
# Runs the program with its standard output and error written to LOG alone, so that what a tool
# prints as it works (jlink's warnings of the classes its class-data archive leaves out) stays
# out of the build's output, where it would read as a failure. When the program fails, prints
# LOG with the status and fails as well. The arguments hold no ';', which CMake's lists split at.
if(NOT LOG)
    message(FATAL_ERROR "RunLogged.cmake: no LOG given")
endif()
set(command "")
set(afterScript OFF)
math(EXPR lastArgument "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${lastArgument})
    if(afterScript)
        list(APPEND command "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "-P")
        math(EXPR scriptAt "${i} + 1")
    elseif(DEFINED scriptAt AND i EQUAL scriptAt)
        set(afterScript ON)
    endif()
endforeach()
if(NOT command)
    message(FATAL_ERROR "RunLogged.cmake: no program given")
endif()
execute_process(COMMAND ${command} OUTPUT_FILE "${LOG}" ERROR_FILE "${LOG}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${LOG}")
    list(JOIN command " " shown)
    message(FATAL_ERROR "${shown}\nfailed (${status}); what it printed is above, and kept in "
                        "${LOG}")
endif()
