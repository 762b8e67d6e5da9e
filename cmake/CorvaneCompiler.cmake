# Compiler set-up shared by every target of the project.

# ccache through a launcher that sets what JUCE's sources need (see the script).
find_program(CORVANE_CCACHE ccache)
if(CORVANE_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/ccache-launcher.sh")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/ccache-launcher.sh")
endif()

if(CORVANE_SANITIZER)
    add_compile_options(-fsanitize=${CORVANE_SANITIZER} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${CORVANE_SANITIZER})
endif()

# Warning flags for the project's own code (never applied to JUCE's sources).
add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wunused -Wno-missing-field-initializers
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
