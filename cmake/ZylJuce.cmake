# The JUCE modules, compiled once into one static library that the plug-in, its
# tests and the tools share. Every JUCE module target is an interface library
# whose sources are compiled into whatever links it, so only this library links
# them; everything else takes its include paths and definitions from here.

find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE builds FLAC and Ogg Vorbis against the system libraries instead
# of its bundled copies, so those must be linked explicitly.
pkg_check_modules(ZYL_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)

add_library(zyl_juce STATIC)

target_link_libraries(zyl_juce
  PRIVATE
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_core
    juce::juce_data_structures
    juce::juce_dsp
    juce::juce_events
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::ZYL_CODECS
    # Instrumented with the rest under ThreadSanitizer, which must see the
    # framework's own synchronisation.
    zyl_sanitizers)

target_compile_definitions(zyl_juce
  PUBLIC
    # Hosting and the plug-in wrapper must agree: with hosting on, the wrapper
    # takes the VST3 SDK's definitions from the hosting code instead of its own.
    JUCE_PLUGINHOST_VST3=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
  PRIVATE
    # The accessibility layer names an untitled top-level window after this.
    JucePlugin_Name="ZYL Player")

# Consumers compile against the same module headers with the same settings
# (JUCE_MODULE_AVAILABLE_*, JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED and the ones
# above), but not the plug-in-only name.
target_compile_definitions(zyl_juce INTERFACE
  $<FILTER:$<TARGET_PROPERTY:zyl_juce,COMPILE_DEFINITIONS>,EXCLUDE,^JucePlugin_>)
target_include_directories(zyl_juce INTERFACE
  $<TARGET_PROPERTY:zyl_juce,INCLUDE_DIRECTORIES>)

# The module code is JUCE's own; our warning flags are not applied to it.
set_target_properties(zyl_juce PROPERTIES
  POSITION_INDEPENDENT_CODE TRUE
  VISIBILITY_INLINES_HIDDEN TRUE
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)

# X11, freetype and friends that the graphics and GUI modules call into.
find_package(Threads REQUIRED)
target_link_libraries(zyl_juce PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
