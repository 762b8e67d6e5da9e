# Compiler set-up shared by every target of the project.

# ccache: JUCE stamps __DATE__/__TIME__ into a few files, so time macros are made sloppy; the base
# folder is the source root (the build tree lives inside it) so that clones in other places hit
# the same cache entries.
find_program(CORVANE_CCACHE ccache)
if(CORVANE_CCACHE)
    set(launcher "${CMAKE_COMMAND}" -E env
        "CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime"
        "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
        "CCACHE_NOHASHDIR=1"
        "${CORVANE_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

if(CORVANE_SANITIZER)
    add_compile_options(-fsanitize=${CORVANE_SANITIZER} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${CORVANE_SANITIZER})
endif()

# Warning flags for the project's own code (never applied to JUCE's sources).
add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wunused -Wno-missing-field-initializers)
