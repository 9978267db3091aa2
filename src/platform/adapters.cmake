# Per platform: the adapter subfolders it compiles (see sonavel_adapters) and the files of
# src/platform/ that list them. A subsystem's `x11/`, `wayland/`, `tk/` or `macos/` folder is
# read only when its platform is the one chosen; the portable library adapters (websocket,
# curl, plist) serve every platform.
if(SONAVEL_PLATFORM STREQUAL "linux")
  set(SONAVEL_ADAPTERS websocket curl plist portaudio wayland x11 tk cairo secret_service atspi xdg
    sdbus)
  set(SONAVEL_PLATFORM_SOURCES linux.cpp wayland_system.cpp x11_system.cpp)
elseif(SONAVEL_PLATFORM STREQUAL "macos")
  set(SONAVEL_ADAPTERS websocket curl plist portaudio macos tk cairo)
  set(SONAVEL_PLATFORM_SOURCES macos.mm)
else()
  message(FATAL_ERROR "SONAVEL_PLATFORM must be linux or macos")
endif()
