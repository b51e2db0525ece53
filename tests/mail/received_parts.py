#!/usr/bin/python3
"""Reads a received message with Python's own email package and prints the
content of each of its parts, as the tests compare it with the files the
mail check extracted. One JSON list (ASCII only), in the order of
Message.walk(): for each part its content type and its content as hex, the
transfer encoding undone; an enclosed message (message/rfc822) gives the
message it holds; a multipart gives null.

    received_parts.py MESSAGE.eml
"""

import email
import email.policy
import json
import sys

CRLF = email.policy.compat32.clone(linesep="\r\n")


def content(part):
    if part.get_content_type() == "message/rfc822":
        return part.get_payload(0).as_bytes(policy=CRLF)
    if part.is_multipart():
        return None
    return part.get_payload(decode=True)


def main():
    raw = open(sys.argv[1], "rb").read()
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    parts = []
    for part in msg.walk():
        data = content(part)
        parts.append({"type": part.get_content_type(), "hex": None if data is None else data.hex()})
    json.dump(parts, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main()
