# The JUCE modules the window needs, compiled once into their own static library.
set(JUCE_MODULES_DIR /usr/share/juce/modules CACHE PATH "Folder of the JUCE modules")
set(juce_module_names juce_core juce_events juce_data_structures juce_graphics juce_gui_basics)

find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
endif()

set(juce_sources "")
foreach(module IN LISTS juce_module_names)
  list(APPEND juce_sources ${JUCE_MODULES_DIR}/${module}/${module}.cpp)
endforeach()

add_library(juce_modules STATIC ${juce_sources})
target_include_directories(juce_modules SYSTEM PUBLIC ${JUCE_MODULES_DIR})
target_compile_definitions(juce_modules PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  $<IF:$<CONFIG:Debug>,DEBUG=1,NDEBUG=1>)
foreach(module IN LISTS juce_module_names)
  target_compile_definitions(juce_modules PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_compile_options(juce_modules PRIVATE -w)
target_link_libraries(juce_modules PUBLIC PNG::PNG JPEG::JPEG ZLIB::ZLIB Threads::Threads)
if(WIN32)
  # The framework's argc/argv entry on every system, so the program has one main().
  target_compile_definitions(juce_modules PUBLIC _CONSOLE)
  # The JPEG reader meets jpeglib's `boolean` only after windows.h has declared it.
  set_source_files_properties(${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp PROPERTIES
    COMPILE_OPTIONS "-include;${CMAKE_CURRENT_LIST_DIR}/juce_graphics_windows_prelude.h")
  target_link_libraries(juce_modules PUBLIC version wininet ws2_32 winmm ole32 oleaut32 imm32
    comdlg32 shlwapi rpcrt4 uuid shell32 gdi32 user32 kernel32 dxgi d2d1 dwrite d3d11 advapi32
    comctl32 uxtheme dwmapi windowscodecs crypt32 setupapi usp10)
else()
  target_link_libraries(juce_modules PUBLIC PkgConfig::FREETYPE PkgConfig::FONTCONFIG
    ${CMAKE_DL_LIBS} rt)
endif()
