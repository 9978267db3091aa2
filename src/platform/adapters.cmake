# The adapter subfolders each platform compiles (see sonavel_adapters). A subsystem's `x11/`,
# `wayland/`, `tk/` or `macos/` folder is read only when its platform is the one chosen. The
# portable library adapters (websocket, curl, plist) serve every platform.
if(SONAVEL_PLATFORM STREQUAL "linux")
  set(SONAVEL_ADAPTERS websocket curl plist portaudio wayland x11 tk cairo secret_service atspi xdg
    sdbus)
elseif(SONAVEL_PLATFORM STREQUAL "macos")
  set(SONAVEL_ADAPTERS websocket curl plist portaudio macos tk cairo)
else()
  message(FATAL_ERROR "SONAVEL_PLATFORM must be linux or macos")
endif()
