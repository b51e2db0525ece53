# Retrieval (the mail check) against a real Dovecot, through the mail layer.
norvik_test(mail_retrieval_tests
  SOURCES mail/test_retrieval.cpp mail/test_maillibrary.cpp mail/fakewindows.h support/dovecot.h support/smtpsink.h
  LABELS mail TIMEOUT 600)
