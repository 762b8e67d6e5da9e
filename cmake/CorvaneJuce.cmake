# JUCE 8 from Debian 13's source package, patched by the project (see fetch-juce.sh and
# patches/juce), and the shared JUCE targets of the project.

set(CORVANE_JUCE_DIR "${CMAKE_BINARY_DIR}/juce" CACHE PATH "JUCE source tree, fetched and patched at configure time")

execute_process(
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/fetch-juce.sh" "${CORVANE_JUCE_DIR}" "${CMAKE_SOURCE_DIR}/patches/juce"
    RESULT_VARIABLE fetchResult)
if(NOT fetchResult EQUAL 0)
    message(FATAL_ERROR "JUCE could not be fetched (see above). The set-up script installs what the fetch needs.")
endif()

file(GLOB jucePatches CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/patches/juce/*.patch")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${jucePatches})

add_subdirectory("${CORVANE_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce-build" EXCLUDE_FROM_ALL)

# Settings every JUCE-based target of the project is compiled with.
add_library(corvane_juce_config INTERFACE)
target_compile_definitions(corvane_juce_config INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
target_link_libraries(corvane_juce_config INTERFACE juce::juce_recommended_config_flags)

# JUCE headers without JUCE's sources, for the DSP libraries: whoever links such a library
# (a plug-in module, or a program through corvane_juce_shared) brings the compiled modules.
add_library(corvane_juce_headers INTERFACE)
foreach(module juce_core juce_audio_basics)
    target_include_directories(corvane_juce_headers SYSTEM INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(corvane_juce_headers INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_link_libraries(corvane_juce_headers INTERFACE corvane_juce_config)

# The JUCE modules the plug-in is built on (the plug-in modules add the plug-in client).
set(CORVANE_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors)

# The same modules compiled once for every console program of the project (test runners, the
# render host, benchmarks), with VST3 hosting.
add_library(corvane_juce_shared STATIC)
target_link_libraries(corvane_juce_shared
    PRIVATE
        ${CORVANE_JUCE_MODULES}
    PUBLIC
        corvane_juce_config
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_compile_definitions(corvane_juce_shared PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STANDALONE_APPLICATION=1)
target_compile_definitions(corvane_juce_shared INTERFACE
    $<TARGET_PROPERTY:corvane_juce_shared,COMPILE_DEFINITIONS>)
target_include_directories(corvane_juce_shared SYSTEM INTERFACE
    $<TARGET_PROPERTY:corvane_juce_shared,INCLUDE_DIRECTORIES>)
