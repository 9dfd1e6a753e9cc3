# Link rules of the macOS cross build (see MacOSCross.cmake): ld64.lld links directly, with
# Zig's C++ runtime archives and libSystem stub, and strips the debug map, whose entries would
# name the object files on the build machine.
set(kelvorLink "${KELVOR_LD64} -arch ${CMAKE_OSX_ARCHITECTURES} -platform_version macos"
    "${CMAKE_OSX_DEPLOYMENT_TARGET} ${CMAKE_OSX_DEPLOYMENT_TARGET} -S")
list(JOIN kelvorLink " " kelvorLink)
list(JOIN KELVOR_CROSS_RUNTIME_LIBRARIES " " kelvorRuntime)
set(kelvorRuntime "${kelvorRuntime} ${KELVOR_CROSS_LIBSYSTEM}")
foreach(lang C CXX)
    # LINKER: options reach ld64.lld as they are, with no compiler driver in between.
    set(CMAKE_${lang}_LINKER_WRAPPER_FLAG "")
    set(CMAKE_${lang}_LINKER_WRAPPER_FLAG_SEP)
    # Zig's driver takes no linker option in a compile-only run.
    set(CMAKE_${lang}_VERBOSE_FLAG "-v")
    set(CMAKE_${lang}_LINK_EXECUTABLE
        "${kelvorLink} <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${kelvorRuntime}")
    set(CMAKE_${lang}_CREATE_SHARED_LIBRARY
        "${kelvorLink} -dylib -install_name @rpath/<TARGET_SONAME> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${kelvorRuntime}")
endforeach()
