# The command prefix of a test that opens windows: an X server of its own
# (headless-run.sh: Xvfb picks a free display, so such tests may run side by
# side) and a session bus of its own (dbus-run-session, from dbus-daemon), so
# GTK, WebKit and dconf find what a desktop session gives them.
#
#   corvanite_headless(VAR SCREEN)
#
# sets VAR to the prefix, e.g. for SCREEN "1600x1000x24"; empty without Xvfb.
function(corvanite_headless var screen)
  find_program(XVFB Xvfb)
  find_program(DBUS_RUN_SESSION dbus-run-session)
  set(prefix "")
  if(XVFB)
    set(prefix bash ${CMAKE_SOURCE_DIR}/tests/support/headless-run.sh ${screen})
    if(DBUS_RUN_SESSION)
      list(APPEND prefix ${DBUS_RUN_SESSION} --)
    endif()
  endif()
  set(${var} "${prefix}" PARENT_SCOPE)
endfunction()
