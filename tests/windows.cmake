# The attachment list shared by the windows that send mail (offscreen).
find_package(Qt6 REQUIRED COMPONENTS Test)
norvik_test(windows_tests
  SOURCES gui/main.cpp gui/fakes.h windows/test_attachmentlist.cpp
  LIBS norvik_ui Qt6::Test
  LABELS gui TIMEOUT 120)
