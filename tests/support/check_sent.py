#!/usr/bin/python3
"""Reads a stored message with Python's own email package and prints what
it found as JSON (ASCII only), for the tests to compare with what was sent.

    check_sent.py MESSAGE.eml
"""

import email
import email.header
import email.policy
import email.utils
import json
import re
import sys

CODECS = {"iso-2022-jp": "iso2022_jp", "utf-8": "utf-8", "us-ascii": "ascii"}
WORD = re.compile(rb"=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=")


def decode_part(part):
    charset = (part.get_content_charset() or "us-ascii").lower()
    payload = part.get_payload(decode=True)
    try:
        return payload.decode(CODECS.get(charset, charset)), True
    except (UnicodeDecodeError, LookupError):
        return payload.decode(CODECS.get(charset, charset), errors="replace"), False


def main():
    raw = open(sys.argv[1], "rb").read()
    lines = raw.split(b"\r\n")
    head = raw.split(b"\r\n\r\n", 1)[0]
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    legacy = email.message_from_bytes(raw, policy=email.policy.compat32)

    words = WORD.findall(head)
    result = {
        "crlf_only": b"\n" not in raw.replace(b"\r\n", b"") and b"\r" not in raw.replace(b"\r\n", b""),
        "max_line": max(len(l) for l in lines),
        "max_header_line": max(len(l) for l in head.split(b"\r\n")),
        "max_word": max((len(w) for w in words), default=0),
        # Each encoded word decoded on its own (it must stand alone).
        "words_alone": [str(email.header.make_header(email.header.decode_header(w.decode()))) for w in words],
        "subject_raw": legacy["Subject"],
        "subject": str(msg["Subject"]),
        "from": [[a.display_name, a.addr_spec] for a in msg["From"].addresses],
        "to": [[a.display_name, a.addr_spec] for a in msg["To"].addresses],
        "date_ok": msg["Date"] is not None and msg["Date"].datetime is not None
                   and msg["Date"].datetime.utcoffset() is not None,
        "message_id": str(msg["Message-ID"]),
        "mime_version": str(msg["MIME-Version"]),
        "defects": [type(d).__name__ for part in msg.walk() for d in part.defects],
        "attachments": [],
    }

    body = msg.get_body(("plain",))
    text, strict = decode_part(body)
    result.update(body=text, body_strict=strict, body_charset=body.get_content_charset(),
                  body_cte=body["Content-Transfer-Encoding"] and str(body["Content-Transfer-Encoding"]))

    for part, old in zip(msg.walk(), legacy.walk()):
        if part.get_content_disposition() != "attachment":
            continue
        name = old.get_param("name")
        legacy_name = None
        if name is not None:
            name = email.utils.collapse_rfc2231_value(name)
            legacy_name = str(email.header.make_header(email.header.decode_header(name)))
        result["attachments"].append({
            "filename": part.get_filename(),
            "legacy_name": legacy_name,
            "content_type": part.get_content_type(),
            "data_hex": part.get_payload(decode=True).hex(),
        })
    json.dump(result, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main()
