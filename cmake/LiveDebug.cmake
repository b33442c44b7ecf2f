# The animation runtime's live-debug server: CORVANE_LIVE_DEBUG is ON (listen on loopback), OFF,
# or the IPv4 address to listen on. On by default in Debug and RelWithDebInfo (developer)
# builds, off in Release. Code sees CORVANE_LIVE_DEBUG_ADDRESS only when the server is on.
if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  set(corvane_live_debug_default ON)
else()
  set(corvane_live_debug_default OFF)
endif()
set(CORVANE_LIVE_DEBUG ${corvane_live_debug_default} CACHE STRING
  "Live-debug server of the animation runtime: ON (loopback), OFF or an IPv4 address")

set(CORVANE_LIVE_DEBUG_ADDRESS "")
if(CORVANE_LIVE_DEBUG MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  set(CORVANE_LIVE_DEBUG_ADDRESS ${CORVANE_LIVE_DEBUG})
elseif(CORVANE_LIVE_DEBUG MATCHES "^(ON|On|on|TRUE|True|true|YES|Yes|yes|1)$")
  set(CORVANE_LIVE_DEBUG_ADDRESS 127.0.0.1)
elseif(NOT CORVANE_LIVE_DEBUG MATCHES "^(OFF|Off|off|FALSE|False|false|NO|No|no|0|)$")
  message(FATAL_ERROR "CORVANE_LIVE_DEBUG must be ON, OFF or an IPv4 address, not '${CORVANE_LIVE_DEBUG}'")
endif()
if(CORVANE_LIVE_DEBUG_ADDRESS)
  message(STATUS "Live-debug server: on, ${CORVANE_LIVE_DEBUG_ADDRESS}")
else()
  message(STATUS "Live-debug server: off")
endif()

# Gives a target the build's choice as the definition CORVANE_LIVE_DEBUG_ADDRESS.
function(use_live_debug_setting target)
  if(CORVANE_LIVE_DEBUG_ADDRESS)
    target_compile_definitions(${target} PRIVATE CORVANE_LIVE_DEBUG_ADDRESS="${CORVANE_LIVE_DEBUG_ADDRESS}")
  endif()
endfunction()
