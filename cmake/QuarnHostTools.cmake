# Tools the build runs (the catalog builder). A cross-build cannot run its own programs, so it
# builds them a second time for the build machine, as a project of their own (cmake/hosttools).
#   QUARN_CATALOGBUILDER_COMMAND: the command line that runs the catalog builder
#   QUARN_CATALOGBUILDER_DEPENDS: what a command that runs it depends on
if(CMAKE_CROSSCOMPILING)
    include(ExternalProject)
    set(host_dir ${CMAKE_BINARY_DIR}/hosttools)
    set(host_args -DCMAKE_BUILD_TYPE=Release)
    if(CMAKE_CXX_COMPILER_LAUNCHER)
        list(APPEND host_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
    # Always built: its own build knows when its sources changed, which this one does not.
    ExternalProject_Add(quarn_host_tools
        SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/hosttools
        BINARY_DIR ${host_dir}
        CMAKE_ARGS ${host_args}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${host_dir}/catalogbuilder)
    set(QUARN_CATALOGBUILDER_COMMAND ${host_dir}/catalogbuilder)
    set(QUARN_CATALOGBUILDER_DEPENDS quarn_host_tools ${host_dir}/catalogbuilder)
else()
    set(QUARN_CATALOGBUILDER_COMMAND catalogbuilder)
    set(QUARN_CATALOGBUILDER_DEPENDS catalogbuilder)
endif()
