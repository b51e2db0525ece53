# The demo (./scripts/run.sh --demo, scripts/demo.py) from start to end under
# a private X server, run as an ordinary user ("nobody" when the suite runs
# as root) in a session with a bus and a keyring of its own: the bus kept,
# the password only through --password-fd (never in the keyring, on disk,
# on the command line or in the environment), the sample mail fetched with
# a click on 受信 and checked, a reply sent to the sink, the program closed;
# then a run with --keep and no bus ended by SIGTERM. No process of the demo
# may remain afterwards. Needs the test packages (Xvfb, openbox, xdotool,
# wmctrl, dbus, gnome-keyring, libsecret-tools).
add_test(NAME demo.end_to_end
  COMMAND ${NORVIK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/demo/test_demo.py
          --program $<TARGET_FILE:norvik> --demo ${PROJECT_SOURCE_DIR}/scripts/demo.py)
set_tests_properties(demo.end_to_end PROPERTIES LABELS demo TIMEOUT 120)
