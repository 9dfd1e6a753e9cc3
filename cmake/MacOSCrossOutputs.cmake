# What the macOS cross build adds to the launcher's link and outputs (see MacOSCross.cmake).
#
# The Cocoa framework: a Linux machine has no SDK, so the link takes a text stub of the
# framework's install name, the one load command that linking it leaves in the executable.
set(kelvorFrameworks "${CMAKE_CURRENT_BINARY_DIR}/frameworks")
file(WRITE "${kelvorFrameworks}/Cocoa.framework/Cocoa.tbd"
"--- !tapi-tbd
tbd-version: 4
targets: [ arm64-macos, x86_64-macos ]
install-name: '/System/Library/Frameworks/Cocoa.framework/Versions/A/Cocoa'
current-version: 23
...
")
target_link_options(applauncher PRIVATE "LINKER:-F,${kelvorFrameworks}")

# The other architectures, each a launcher-only build of its own in <arch>/, and the
# universal file of all of them in universal/applauncher.
include(ExternalProject)
set(kelvorSlices "$<TARGET_FILE:applauncher>")
foreach(arch IN LISTS KELVOR_CROSS_OTHER_ARCHITECTURES)
    set(archDir "${CMAKE_CURRENT_BINARY_DIR}/${arch}")
    ExternalProject_Add(applauncher-${arch}
        SOURCE_DIR "${PROJECT_SOURCE_DIR}"
        BINARY_DIR "${archDir}"
        CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
                   "-DCMAKE_OSX_ARCHITECTURES=${arch}"
                   "-DCMAKE_OSX_DEPLOYMENT_TARGET=${CMAKE_OSX_DEPLOYMENT_TARGET}"
                   "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
                   "-DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}"
                   "-DKELVOR_ZIG=${KELVOR_ZIG}"
                   "-DKELVOR_LLVM_VERSION=${KELVOR_LLVM_VERSION}"
                   -DKELVOR_BUILD_TESTS=OFF
        BUILD_COMMAND "${CMAKE_COMMAND}" --build "${archDir}" --target applauncher
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        BUILD_BYPRODUCTS "${archDir}/applauncher")
    list(APPEND kelvorSlices "${archDir}/applauncher")
    list(APPEND kelvorSliceTargets applauncher-${arch})
endforeach()
if(KELVOR_CROSS_OTHER_ARCHITECTURES)
    set(universal "${CMAKE_CURRENT_BINARY_DIR}/universal/applauncher")
    add_custom_command(OUTPUT "${universal}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/universal"
        COMMAND "${CMAKE_LIPO}" -create ${kelvorSlices} -output "${universal}"
        DEPENDS applauncher ${kelvorSliceTargets} ${kelvorSlices}
        VERBATIM)
    add_custom_target(applauncher-universal ALL DEPENDS "${universal}")
endif()
