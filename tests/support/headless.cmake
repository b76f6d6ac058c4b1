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

# A test that opens the real window, one at a time (lock "real-window"; beside
# each other they only shared the cores). The window runs make one chain, each
# after the one named in AFTER (empty for the first), so that CTest, which
# starts the deepest chains first, starts the first window run at once: as
# separate tests they were started only after every fixture chain, and the
# last window runs were the whole run's tail.
#
#   corvanite_window_run(NAME AFTER TIMEOUT [FIXTURES...])
function(corvanite_window_run name after timeout)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${timeout} RESOURCE_LOCK real-window COST 1000)
  if(after)
    set_tests_properties(${name} PROPERTIES DEPENDS ${after})
  endif()
  if(ARGN)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${ARGN}")
  endif()
endfunction()
