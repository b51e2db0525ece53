# The reply window (sent to an aiosmtpd sink and read back with Python's
# email package), the attachment list it shares with the compose window, and
# the address book (offscreen).
find_package(Qt6 REQUIRED COMPONENTS Test)
norvik_test(windows_tests
  SOURCES gui/main.cpp gui/fakes.h windows/test_attachmentlist.cpp windows/test_backform.cpp
          windows/test_friendform.cpp support/smtpsink.h support/serverprocess.h
  LIBS norvik_reply norvik_addressbook Qt6::Test
  LABELS gui TIMEOUT 120)
