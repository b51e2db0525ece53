# The encryption rules (no downgrade, password in clear only with consent,
# trusted certificates) for POP3 and SMTP, against Dovecot, the SMTP sink and
# the scripted POP3 server.
norvik_test(mail_trust_tests
  SOURCES mail/test_trust.cpp support/dovecot.h support/smtpsink.h support/serverprocess.h
  LABELS mail
  TIMEOUT 300)
