# The adapter subfolders each platform compiles (`ADAPTERS` of sonavel_library). A subsystem's
# `x11/`, `tk/` or `macos/` folder is built only when its platform is the one chosen.
if(SONAVEL_PLATFORM STREQUAL "linux_x11")
  set(SONAVEL_ADAPTERS portaudio websocket curl plist x11 tk cairo secret_service atspi xdg sdbus)
elseif(SONAVEL_PLATFORM STREQUAL "macos")
  set(SONAVEL_ADAPTERS portaudio websocket curl plist macos)
else()
  message(FATAL_ERROR "SONAVEL_PLATFORM must be linux_x11 or macos")
endif()
