# The windows: start-up and shutdown, the main window, automatic checking and
# the settings dialogs (offscreen), and a mail check from the receive key
# against a real Dovecot.
find_package(Qt6 REQUIRED COMPONENTS Test)
norvik_test(gui_tests
  SOURCES gui/main.cpp gui/fakes.h gui/test_autocheck.cpp gui/test_program.cpp gui/test_dialogs.cpp
          gui/test_checkmail.cpp gui/test_tyakuform.cpp gui/test_accessibility.cpp support/dovecot.h
  LIBS norvik_app Qt6::Test
  LABELS gui TIMEOUT 300)

# Every window on a high-density screen: 1280 × 1024 at 200 %, 1920 × 1080 at
# 150 % (an offscreen screen of that size, Qt's scale factor set).
foreach(fit "2;1280;1024" "1.5;1920;1080")
  list(GET fit 0 scale)
  list(GET fit 1 width)
  list(GET fit 2 height)
  set(screen_file "${CMAKE_CURRENT_BINARY_DIR}/screen-${width}x${height}.json")
  file(WRITE "${screen_file}" "{ \"screens\": [ { \"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": ${width}, \"height\": ${height}, \"logicalDpi\": 96, \"dpr\": 1 } ] }\n")
  add_test(NAME ScreenFit.At${width}x${height}Scale${scale}
           COMMAND gui_tests --gtest_filter=ScreenFitTest.*)
  set_tests_properties(ScreenFit.At${width}x${height}Scale${scale} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${screen_file};QT_SCALE_FACTOR=${scale}"
    LABELS gui TIMEOUT 120)
endforeach()
