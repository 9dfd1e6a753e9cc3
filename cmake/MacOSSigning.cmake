# How the macOS build signs the launcher: the codesign arguments for an identity and an
# entitlements file, and the rule that refuses, at configure time, to sign with a real identity
# and entitlements that let a debugger attach. Notarization refuses get-task-allow, and an app
# shipped with it lets any local process read its memory; catching it here costs a configure
# instead of an upload.
#
# Included by the build, which runs the rule in every configure (where codesign is missing too),
# and runnable on its own, which is how the tests run it:
#   cmake -DKELVOR_CODESIGN_IDENTITY=<identity> -DKELVOR_CODESIGN_ENTITLEMENTS=<file>
#         -P cmake/MacOSSigning.cmake
# prints the arguments it would sign with, one a line, or fails with the build's message.
set(KELVOR_DISTRIBUTION_ENTITLEMENTS
    "${CMAKE_CURRENT_LIST_DIR}/../macosx/native/entry/applauncher-distribution.entitlements")
cmake_path(NORMAL_PATH KELVOR_DISTRIBUTION_ENTITLEMENTS)

# Sets `out` to the codesign arguments that sign with `identity` and the entitlements file, with
# the hardened runtime. A real identity also asks for a secure timestamp, without which
# notarization refuses the file; an ad hoc signature ("-") has no certificate to timestamp.
# Fails the configure when a real identity comes with entitlements holding get-task-allow.
function(kelvor_codesign_arguments out identity entitlements)
    if(NOT EXISTS "${entitlements}")
        message(FATAL_ERROR "The entitlements file ${entitlements} does not exist")
    endif()
    set(arguments --force --sign "${identity}" --options runtime --entitlements "${entitlements}")
    if(NOT identity STREQUAL "-")
        file(READ "${entitlements}" text)
        if(text MATCHES "<key>com\\.apple\\.security\\.get-task-allow</key>[ \t\r\n]*<true/>")
            message(FATAL_ERROR
                "Signing as \"${identity}\" with ${entitlements}, which holds "
                "com.apple.security.get-task-allow: notarization refuses it. Sign what you ship "
                "with -DKELVOR_CODESIGN_ENTITLEMENTS=${KELVOR_DISTRIBUTION_ENTITLEMENTS}")
        endif()
        list(APPEND arguments --timestamp)
    endif()
    set(${out} "${arguments}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    kelvor_codesign_arguments(arguments "${KELVOR_CODESIGN_IDENTITY}"
                              "${KELVOR_CODESIGN_ENTITLEMENTS}")
    list(JOIN arguments "\n" text)
    message("${text}")
endif()
