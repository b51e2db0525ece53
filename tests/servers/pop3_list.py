#!/usr/bin/python3
"""Lists a POP3 mailbox with Python's poplib, an independent client:

    pop3_list.py PORT USER PASSWORD

prints one line per message: its size and its unique id (127.0.0.1, plain
POP3, USER/PASS; the session ends with QUIT but deletes nothing)."""

import poplib
import sys

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
pop = poplib.POP3("127.0.0.1", port, timeout=10)
pop.user(user)
pop.pass_(password)
sizes = [line.split() for line in pop.list()[1]]
uids = dict(line.split() for line in pop.uidl()[1])
for number, size in sizes:
    print(size.decode(), uids[number].decode())
pop.quit()
