# The POP3 client, against a private Dovecot and a scripted fault server.
norvik_test(mail_pop3_tests
  SOURCES mail/test_pop3client.cpp support/dovecot.h support/serverprocess.h
  LABELS mail
  TIMEOUT 120)
