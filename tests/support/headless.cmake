# The command prefix of a test that opens windows: a virtual screen (xvfb-run)
# and a session bus of its own (dbus-run-session, from dbus-daemon), so GTK,
# WebKit and dconf find what a desktop session gives them.
#
#   corvanite_headless(VAR SCREEN [XVFB-RUN-ARGS...])
#
# sets VAR to the prefix, e.g. for SCREEN "1600x1000x24"; empty without xvfb-run.
function(corvanite_headless var screen)
  find_program(XVFB_RUN xvfb-run)
  find_program(DBUS_RUN_SESSION dbus-run-session)
  set(prefix "")
  if(XVFB_RUN)
    set(prefix ${XVFB_RUN} -a ${ARGN} -s "-screen 0 ${screen}")
    if(DBUS_RUN_SESSION)
      list(APPEND prefix ${DBUS_RUN_SESSION} --)
    endif()
  endif()
  set(${var} "${prefix}" PARENT_SCOPE)
endfunction()
