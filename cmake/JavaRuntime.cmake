# Finds a JDK (JAVA_HOME first, then javac on the PATH) and offers rules that make a small Java
# runtime with jlink and a JAR of a small Java application. KELVOR_JDK_FOUND tells whether one
# was found; without it the rules are not defined and their callers go without.
find_program(KELVOR_JAVAC javac HINTS "$ENV{JAVA_HOME}/bin" NO_DEFAULT_PATH)
if(NOT KELVOR_JAVAC)
    find_program(KELVOR_JAVAC javac)
endif()

set(KELVOR_JDK_FOUND OFF)
if(KELVOR_JAVAC)
    # /usr/bin/javac is a chain of links; the tools of the same JDK lie beside the real one.
    file(REAL_PATH "${KELVOR_JAVAC}" javacReal)
    get_filename_component(KELVOR_JDK_BIN "${javacReal}" DIRECTORY)
    find_program(KELVOR_JLINK jlink HINTS "${KELVOR_JDK_BIN}" NO_DEFAULT_PATH)
    find_program(KELVOR_JAR jar HINTS "${KELVOR_JDK_BIN}" NO_DEFAULT_PATH)
    if(KELVOR_JLINK AND KELVOR_JAR)
        set(KELVOR_JDK_FOUND ON)
    endif()
endif()
if(NOT KELVOR_JDK_FOUND)
    message(STATUS "No JDK found (set JAVA_HOME or put javac on the PATH): "
                   "no Java runtime for the demo and the real-runtime tests")
endif()

# The runner that keeps a tool's output in a log of the build, shown when the tool fails.
set(KELVOR_RUN_LOGGED "${CMAKE_CURRENT_LIST_DIR}/RunLogged.cmake")

# kelvor_add_jlink_runtime(<target> <output directory> [WITHOUT_BASE_ARCHIVE] [JLINK <jlink>]
#                          [MODULES <module>...]):
# a runtime of java.base alone or of the modules given, with its base class-data archive
# (lib/server/classes.jsa) unless WITHOUT_BASE_ARCHIVE says otherwise, made by the found JDK's
# jlink or the one given. Where the
# runtime names its launcher library libjli.so, a link named libjli.dylib lies beside it, the
# name the launcher looks for. What jlink prints goes to <target>-jlink.log in the current
# binary directory, and to the build's output only when jlink fails.
function(kelvor_add_jlink_runtime target outdir)
    cmake_parse_arguments(PARSE_ARGV 2 runtime "WITHOUT_BASE_ARCHIVE" "JLINK" "MODULES")
    set(jlink "${KELVOR_JLINK}")
    if(runtime_JLINK)
        set(jlink "${runtime_JLINK}")
    endif()
    set(modules java.base)
    if(runtime_MODULES)
        string(REPLACE ";" "," modules "${runtime_MODULES}")
    endif()
    set(baseArchive --generate-cds-archive)
    if(runtime_WITHOUT_BASE_ARCHIVE)
        set(baseArchive "")
    endif()
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
    set(log "${CMAKE_CURRENT_BINARY_DIR}/${target}-jlink.log")
    get_filename_component(parent "${outdir}" DIRECTORY)
    set(linkLibrary "")
    if(NOT APPLE)
        set(linkLibrary COMMAND ${CMAKE_COMMAND} -E create_symlink libjli.so
                                "${outdir}/lib/libjli.dylib")
    endif()
    add_custom_command(
        OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${outdir}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${parent}"
        COMMAND ${CMAKE_COMMAND} "-DLOG=${log}" -P "${KELVOR_RUN_LOGGED}" "${jlink}"
                --add-modules ${modules} --strip-debug --no-man-pages --no-header-files
                ${baseArchive} --output "${outdir}"
        ${linkLibrary}
        COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
        COMMENT "Making a Java runtime with jlink in ${outdir} (its output in ${log})"
        VERBATIM)
    add_custom_target(${target} DEPENDS "${stamp}")
endfunction()

# kelvor_add_java_jar(<target> <jar> <main class> <sources>...)
function(kelvor_add_java_jar target jar mainClass)
    set(classes "${CMAKE_CURRENT_BINARY_DIR}/${target}-classes")
    get_filename_component(jarDir "${jar}" DIRECTORY)
    add_custom_command(
        OUTPUT "${jar}"
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${classes}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${jarDir}"
        COMMAND "${KELVOR_JAVAC}" -d "${classes}" ${ARGN}
        COMMAND "${KELVOR_JAR}" --create --file "${jar}" --main-class ${mainClass} -C "${classes}" .
        DEPENDS ${ARGN}
        COMMENT "Building ${jar}"
        VERBATIM)
    add_custom_target(${target} DEPENDS "${jar}")
endfunction()

# A JDK of version 19 or later, whose runtimes create their class-data archives themselves:
# KELVOR_RECENT_JDK when set, else the first such JDK under /usr/lib/jvm. None is packaged for
# Debian 12, so most machines have none, and the tests of that branch say so.
set(KELVOR_RECENT_JDK "" CACHE PATH "A JDK of version 19 or later, for the class-data tests")
set(KELVOR_RECENT_JLINK "")
if(KELVOR_RECENT_JDK)
    set(recentCandidates "${KELVOR_RECENT_JDK}/release")
else()
    file(GLOB recentCandidates /usr/lib/jvm/*/release)
endif()
foreach(release IN LISTS recentCandidates)
    file(STRINGS "${release}" versionLine REGEX "^JAVA_VERSION=")
    string(REGEX MATCH "\"([0-9]+)" versionMatch "${versionLine}")
    get_filename_component(jdkHome "${release}" DIRECTORY)
    if(CMAKE_MATCH_1 GREATER_EQUAL 19 AND EXISTS "${jdkHome}/bin/jlink")
        set(KELVOR_RECENT_JLINK "${jdkHome}/bin/jlink")
        break()
    endif()
endforeach()
