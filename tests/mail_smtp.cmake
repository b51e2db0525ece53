# Outgoing mail: building MIME messages and sending them through SMTP, checked
# against an aiosmtpd sink and Python's email package; the outbox (group
# sending without a window).
norvik_test(mail_smtp_tests
  SOURCES mail/test_smtp.cpp mail/test_outbox.cpp support/sentmail.h support/smtpsink.h support/serverprocess.h
  LABELS mail
  TIMEOUT 120)
