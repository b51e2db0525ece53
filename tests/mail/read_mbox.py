#!/usr/bin/python3
"""Reads an mbox file with Python's mailbox module and prints its messages as
one JSON list (ASCII only): for each message its "From " line, its bytes as
hex with the mboxrd quoting undone (one '>' less on each line that matches
/^>+From /), and its Subject, From and text as Python's email package decodes
them.

    read_mbox.py FILE.mbox
"""

import email.policy
import json
import mailbox
import re
import sys

QUOTED = re.compile(rb"^>(>*From )", re.MULTILINE)


def main():
    box = mailbox.mbox(sys.argv[1], create=False)
    out = []
    for key in box.keys():
        raw = QUOTED.sub(rb"\1", box.get_bytes(key))
        message = box.get_message(key)
        parsed = email.message_from_bytes(raw, policy=email.policy.default)
        body = parsed.get_body(preferencelist=("plain",))
        out.append({
            "fromLine": "From " + message.get_from(),
            "hex": raw.hex(),
            "subject": str(parsed["Subject"] or ""),
            "from": str(parsed["From"] or ""),
            "text": body.get_content() if body is not None else "",
            "defects": len(parsed.defects),
        })
    box.close()
    json.dump(out, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main()
