# The compose window: sending to an aiosmtpd sink (read back with Python's
# email package), group sending, held mail, the address panel and the
# writing aids (offscreen).
find_package(Qt6 REQUIRED COMPONENTS Test)
norvik_test(compose_tests
  SOURCES gui/main.cpp compose/test_writeform.cpp support/smtpsink.h support/serverprocess.h support/scripted.h
  LIBS norvik_compose Qt6::Test
  LABELS gui TIMEOUT 180)
