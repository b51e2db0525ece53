# The reply window (sent to an aiosmtpd sink and read back with Python's
# email package) and the attachment list it shares with the compose window
# (offscreen).
find_package(Qt6 REQUIRED COMPONENTS Test)
norvik_test(windows_tests
  SOURCES gui/main.cpp gui/fakes.h windows/test_attachmentlist.cpp windows/test_backform.cpp
          support/smtpsink.h support/serverprocess.h
  LIBS norvik_reply Qt6::Test
  LABELS gui TIMEOUT 120)
