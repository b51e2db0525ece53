# Decoding received mail: charsets, header values, bodies and attachments.
norvik_test(mail_mime_tests
  SOURCES mail/test_addressfield.cpp mail/test_charset.cpp mail/test_mimeparse.cpp
  LABELS mail
  TIMEOUT 120)
