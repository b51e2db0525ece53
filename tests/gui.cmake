# The windows: start-up and shutdown, the main window, automatic checking and
# the settings dialogs (offscreen), and a mail check from the receive key
# against a real Dovecot.
find_package(Qt6 REQUIRED COMPONENTS Test)
norvik_test(gui_tests
  SOURCES gui/main.cpp gui/fakes.h gui/test_autocheck.cpp gui/test_program.cpp gui/test_dialogs.cpp
          gui/test_checkmail.cpp gui/test_tyakuform.cpp support/dovecot.h
  LIBS norvik_app Qt6::Test
  LABELS gui TIMEOUT 300)
