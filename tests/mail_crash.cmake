# The real program killed in the middle of a mail check, after a power loss,
# and ended by the desktop, against a real Dovecot. The program runs as a
# process of its own (check_driver); stop_at stops it at a chosen file
# operation so that the test can kill it there.
add_executable(check_driver crash/check_driver.cpp)
target_link_libraries(check_driver PRIVATE norvik_app norvik_warnings)
target_include_directories(check_driver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_library(stop_at MODULE crash/stop_at.cpp)
target_link_libraries(stop_at PRIVATE ${CMAKE_DL_LIBS})
norvik_test(crash_tests
  SOURCES crash/test_crash.cpp crash/driver.h support/dovecot.h support/serverprocess.h
  LABELS mail TIMEOUT 600)
add_dependencies(crash_tests check_driver stop_at)
target_compile_definitions(crash_tests PRIVATE
  NORVIK_CHECK_DRIVER="$<TARGET_FILE:check_driver>"
  NORVIK_STOP_AT_LIBRARY="$<TARGET_FILE:stop_at>")

# The real program killed in the middle of a deletion (received mail, held
# mail, address book) and started again.
norvik_test(delete_crash_tests
  SOURCES crash/test_delete_crash.cpp crash/driver.h
  TIMEOUT 600)
add_dependencies(delete_crash_tests check_driver stop_at)
target_compile_definitions(delete_crash_tests PRIVATE
  NORVIK_CHECK_DRIVER="$<TARGET_FILE:check_driver>"
  NORVIK_STOP_AT_LIBRARY="$<TARGET_FILE:stop_at>")
