# The account: ID in the account file, password in the system keyring.
norvik_test(account_tests SOURCES mail/test_account.cpp LABELS core)
# The same tests against a real Secret Service (gnome-keyring in a private
# D-Bus session that the wrapper starts and ends).
add_test(NAME account.keyring
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/support/with_keyring.sh $<TARGET_FILE:account_tests> --gtest_filter=*.Keyring*)
set_tests_properties(account.keyring PROPERTIES LABELS core TIMEOUT 120 ENVIRONMENT "NORVIK_KEYRING_TEST=1")
