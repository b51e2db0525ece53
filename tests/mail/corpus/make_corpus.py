#!/usr/bin/python3
"""Writes the received-mail test corpus (*.eml) and the original bytes of its
attachments (*.bin) next to this script. Everything is built from Python's
own codecs, independently of the code under test. Run it again after a change:
the output is deterministic."""

import base64
import os
import quopri

HERE = os.path.dirname(os.path.abspath(__file__))


def cp932(text):
    return text.encode('cp932')


def iso2022jp(text):
    """ISO-2022-JP the way Japanese mailers write it: JIS X 0208 rows after
    ESC $ B including the NEC rows (① ㈱), half-width kana after ESC ( I."""
    out = bytearray()
    mode = 'ascii'

    def switch(to):
        nonlocal mode
        if mode != to:
            out.extend({'ascii': b'\x1b(B', 'kanji': b'\x1b$B', 'kana': b'\x1b(I'}[to])
            mode = to

    for ch in text:
        if ord(ch) < 0x80:
            switch('ascii')
            out.append(ord(ch))
            continue
        if 0xFF61 <= ord(ch) <= 0xFF9F:
            switch('kana')
            out.append(ch.encode('cp932')[0] - 0x80)
            continue
        s1, s2 = ch.encode('cp932')
        a = s1 - (0x81 if s1 <= 0x9F else 0xC1)
        j1 = a * 2 + 0x21
        b = s2 - 0x40 - (1 if s2 >= 0x80 else 0)
        if b >= 94:
            j1 += 1
            b -= 94
        switch('kanji')
        out.extend((j1, b + 0x21))
    switch('ascii')
    return bytes(out)


def b_word(charset, data):
    return b'=?' + charset.encode() + b'?B?' + base64.b64encode(data) + b'?='


def q_word(charset, data):
    enc = bytearray()
    for byte in data:
        if byte == 0x20:
            enc.extend(b'_')
        elif 0x21 <= byte < 0x7F and byte not in b'=?_':
            enc.append(byte)
        else:
            enc.extend(b'=%02X' % byte)
    return b'=?' + charset.encode() + b'?Q?' + bytes(enc) + b'?='


def b64_lines(data):
    text = base64.b64encode(data)
    return b'\r\n'.join(text[i:i + 76] for i in range(0, len(text), 76))


def crlf(lines):
    return b''.join(line + b'\r\n' for line in lines)


def write(name, data):
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)


def headers(subject, extra=()):
    return [b'From: ' + b_word('ISO-2022-JP', iso2022jp('山田太郎')) + b' <taro@example.jp>',
            b'To: hanako@example.jp',
            b'Date: Tue, 2 Apr 2024 09:30:00 +0900',
            b'Subject: ' + subject,
            b'Message-ID: <corpus@example.jp>',
            b'MIME-Version: 1.0'] + list(extra)


# ISO-2022-JP with the NEC rows, the wave dash (2141) and half-width kana.
JIS_TEXT = '会議①の件、㈱山田商事様より～\r\nｱｲｳｴｵ ﾊﾝｶｸ\r\n'
write('iso2022jp.eml', crlf(headers(b_word('ISO-2022-JP', iso2022jp('会議①の件')), [
    b'Content-Type: text/plain; charset="ISO-2022-JP"',
    b'Content-Transfer-Encoding: 7bit', b''])) + iso2022jp(JIS_TEXT))

# Shift_JIS label, cp932 content (① ㈱ 髙, and 5C as a second byte in 表).
SJIS_TEXT = '①㈱髙橋さん、表示を確認～\r\n'
write('sjis.eml', crlf(headers(b_word('Shift_JIS', cp932('①番の表示')), [
    b'Content-Type: text/plain; charset=Shift_JIS',
    b'Content-Transfer-Encoding: 8bit', b''])) + cp932(SJIS_TEXT))

# EUC-JP (① is ADA1 in EUC-JP-MS, as in euc_jis_2004).
EUC_TEXT = '日本語のテキスト①\r\n'
write('eucjp.eml', crlf(headers(q_word('EUC-JP', '件名テスト'.encode('euc_jp')), [
    b'Content-Type: text/plain; charset=euc-jp',
    b'Content-Transfer-Encoding: 8bit', b''])) + EUC_TEXT.encode('euc_jis_2004'))

# UTF-8 with an emoji, base64 body, Q-encoded subject.
UTF8_TEXT = '絵文字😀を含む本文です。\r\nCafé ☕\r\n'
write('utf8_base64.eml', crlf(headers(q_word('UTF-8', 'お知らせ😀 café'.encode()), [
    b'Content-Type: text/plain; charset=utf-8',
    b'Content-Transfer-Encoding: base64', b'', b64_lines(UTF8_TEXT.encode())])))

# Quoted-printable with soft line breaks.
QP_TEXT = ('長い行' * 30 + '\r\n=等号とタブ\tです\r\n')
write('utf8_qp.eml', crlf(headers(b'plain ascii subject', [
    b'Content-Type: text/plain; charset=UTF-8',
    b'Content-Transfer-Encoding: quoted-printable', b''])) + quopri.encodestring(QP_TEXT.encode()).replace(b'\n', b'\r\n').replace(b'\r\r\n', b'\r\n'))

# multipart/alternative: HTML first, text/plain second; the subject is two
# UTF-8 words that split a character between them.
subject_bytes = 'あいう'.encode()
split_subject = b_word('UTF-8', subject_bytes[:4]) + b'\r\n ' + b_word('UTF-8', subject_bytes[4:])
write('alternative.eml', crlf(headers(split_subject, [
    b'Content-Type: multipart/alternative; boundary="ALT"', b'',
    b'--ALT',
    b'Content-Type: text/html; charset=ISO-2022-JP', b'',
    b'<p>' + iso2022jp('HTMLの本文') + b'</p>',
    b'--ALT',
    b'Content-Type: text/plain; charset=ISO-2022-JP', b'',
    iso2022jp('テキストの本文①'),
    b'--ALT--', b''])))

# HTML only, Shift_JIS.
HTML = ('<html><head><title>題</title><style>p{color:red}</style>'
        '<script>alert("x")</script></head><body><p>こんにちは&amp;さようなら</p>'
        '<div>二行目&lt;tag&gt;&#x1F600;&#9312;</div>line<br>break</body></html>')
write('html_only.eml', crlf(headers(b'html', [
    b'Content-Type: text/html; charset=Shift_JIS',
    b'Content-Transfer-Encoding: quoted-printable', b''])) + quopri.encodestring(cp932(HTML)) + b'\r\n')

# Attachments in every naming style.
binary = bytes(range(256)) * 8
write('attachments.1.bin', binary)
doc = '報告書の本文\r\n'.encode('utf-8')
write('attachments.2.bin', doc)
sjis_file = cp932('①表示のテスト\r\n')
write('attachments.3.bin', sjis_file)
png = b'\x89PNG\r\n\x1a\n' + bytes(range(64))
write('attachments.4.bin', png)
rfc2231_name = '会議資料_2024年度版.bin'.encode()
pct = ''.join('%%%02X' % b for b in rfc2231_name)
enclosed = crlf([b'From: a@example.jp', b'Subject: ' + b_word('ISO-2022-JP', iso2022jp('転送メール')),
                 b'Content-Type: text/plain; charset=ISO-2022-JP', b'', iso2022jp('転送された本文')])
write('attachments.eml', crlf(headers(b_word('ISO-2022-JP', iso2022jp('添付ファイルのテスト')), [
    b'Content-Type: multipart/mixed; boundary="MIX"', b'',
    b'This is a multi-part message in MIME format.',
    b'--MIX',
    b'Content-Type: text/plain; charset=ISO-2022-JP',
    b'Content-Transfer-Encoding: 7bit', b'',
    iso2022jp('本文です①'),
    b'--MIX',
    b'Content-Type: application/octet-stream',
    b'Content-Disposition: attachment;',
    b" filename*0*=UTF-8''" + pct[:39].encode() + b';',
    b' filename*1*=' + pct[39:].encode(),
    b'Content-Transfer-Encoding: base64', b'',
    b64_lines(binary),
    b'--MIX',
    b'Content-Type: text/plain; charset=UTF-8',
    b'Content-Disposition: attachment; filename="' + b_word('ISO-2022-JP', iso2022jp('報告書')) + b'.txt"',
    b'Content-Transfer-Encoding: quoted-printable', b'',
    quopri.encodestring(doc).replace(b'\n', b'\r\n').rstrip(b'\r\n'),
    b'--MIX',
    b'Content-Type: application/octet-stream; name="' + cp932('表示①.txt') + b'"',
    b'Content-Disposition: attachment; filename="' + cp932('表示①.txt') + b'"',
    b'Content-Transfer-Encoding: 8bit', b'',
    sjis_file.rstrip(b'\r\n'),
    b'--MIX',
    b'Content-Type: image/png; name="photo.png"',
    b'Content-Disposition: inline',
    b'Content-Transfer-Encoding: base64', b'',
    b64_lines(png),
    b'--MIX',
    b'Content-Type: message/rfc822', b'',
    enclosed,
    b'--MIX--', b''])))
# The files above that end with a line break: the break before the boundary
# belongs to the boundary.
write('attachments.2.bin', doc.rstrip(b'\r\n'))
write('attachments.3.bin', sjis_file.rstrip(b'\r\n'))

# Hostile names.
hostile = [
    b'"../../etc/passwd"',
    b'"/abs/path"',
    b'"a\\\\..\\\\b"',
    b'"CON"',
    b'"nul.txt"',
    b'"ctl\x01\x7fname.txt"',
    b'"' + b'x' * 300 + b'.txt"',
    b'"' + cp932('長' * 300) + b'.pdf"',
    b'".."',
    b"*=UTF-8''%2E%2E%2F%2E%2E%2Fescape%00.txt",
    b'"=?UTF-8?B?' + base64.b64encode('../..\\evil\u202egpj.exe'.encode()) + b'?="',
]
parts = []
for i, name in enumerate(hostile):
    parts += [b'--H', b'Content-Type: application/octet-stream',
              b'Content-Disposition: attachment; filename' + (name if name.startswith(b'*') else b'=' + name),
              b'Content-Transfer-Encoding: base64', b'', base64.b64encode(b'payload %d' % i)]
write('hostile.eml', crlf(headers(b'hostile names', [
    b'Content-Type: multipart/mixed; boundary="H"', b'',
    b'--H', b'Content-Type: text/plain', b'', b'body'] + parts + [b'--H--', b''])))

# Over 32000 bytes: a long Shift_JIS body, then an attachment.
long_text = ''.join('%05d行目：長い本文のテスト①\r\n' % i for i in range(1500))
write('large.bin', cp932(long_text))
write('large.eml', crlf(headers(b'large', [
    b'Content-Type: multipart/mixed; boundary="L"', b'',
    b'--L', b'Content-Type: text/plain; charset=Shift_JIS', b'Content-Transfer-Encoding: 8bit', b'',
    cp932(long_text).rstrip(b'\r\n'),
    b'--L', b'Content-Type: application/octet-stream; name=large.bin',
    b'Content-Transfer-Encoding: base64', b'', b64_lines(cp932(long_text)),
    b'--L--', b''])))

# One part of a split message.
write('partial.eml', crlf(headers(b'split 1/2', [
    b'Content-Type: message/partial; id="abc@example.jp"; number=1; total=2', b'',
    b'From: a@example.jp', b'Subject: inner', b'', b'first half'])))

# Raw 8-bit Shift_JIS in the headers.
write('raw_sjis_header.eml', crlf([
    b'From: ' + cp932('佐藤①') + b' <sato@example.jp>',
    b'Subject: ' + cp932('生の①シフトJIS件名'),
    b'Date: Wed, 3 Apr 2024 10:00:00 +0900 (JST)',
    b'', cp932('本文①')]))

# Messages whose whole body is one part that is not text: what scanners, fax
# gateways and phone mailers send. Binary content with CR, LF and NUL in it,
# so that any line-end or string handling shows.
PDF = b'%PDF-1.4\r\n' + bytes(range(256)) + b'\n%%EOF\n'
JPEG = b'\xff\xd8\xff\xe0\x00\x10JFIF\x00' + bytes(range(255, -1, -1)) + b'\xff\xd9'
PNG = b'\x89PNG\r\n\x1a\n' + bytes(range(0, 256, 3))

write('single_pdf.eml', crlf(headers(b'scan', [
    b'Content-Type: application/pdf; name="scan.pdf"',
    b'Content-Disposition: attachment; filename="scan.pdf"',
    b'Content-Transfer-Encoding: base64', b'', b64_lines(PDF)])))

# The same without Content-Disposition, its name (a date in it) as an
# encoded word inside the quotes, as Japanese mailers write it.
write('single_pdf_slash.eml', crlf(headers(b_word('ISO-2022-JP', iso2022jp('請求書')), [
    b'Content-Type: application/pdf; name="' + b_word('ISO-2022-JP', iso2022jp('請求書 11/30.pdf')) + b'"',
    b'Content-Transfer-Encoding: base64', b'', b64_lines(PDF)])))

write('single_jpeg_inline.eml', crlf(headers(b'photo', [
    b'Content-Type: image/jpeg; name="IMG_0001.JPG"',
    b'Content-Disposition: inline; filename="IMG_0001.JPG"',
    b'Content-Transfer-Encoding: base64', b'', b64_lines(JPEG)])))

# No name at all: the file is named after the type.
write('single_octet.eml', crlf(headers(b'no name', [
    b'Content-Type: application/octet-stream',
    b'Content-Transfer-Encoding: base64', b'', b64_lines(PDF)])))

# A forwarded message as the whole content.
write('single_rfc822.eml', crlf(headers(b'fwd', [
    b'Content-Type: message/rfc822', b'',
    b'From: a@example.jp',
    b'Subject: ' + b_word('ISO-2022-JP', iso2022jp('見積書の件')),
    b'Content-Type: text/plain; charset=ISO-2022-JP', b'',
    iso2022jp('見積書を送ります。')])))

# A text part marked as an attachment: both the text and the file, the file
# with the bytes as sent (ISO-2022-JP).
write('single_text_attachment.eml', crlf(headers(b'memo', [
    b'Content-Type: text/plain; charset=ISO-2022-JP',
    b'Content-Disposition: attachment; filename="memo.txt"',
    b'Content-Transfer-Encoding: 7bit', b'',
    iso2022jp('メモ①です。'), iso2022jp('二行目')])))

# Text that is neither plain nor HTML.
write('single_calendar.eml', crlf(headers(b'invitation', [
    b'Content-Type: text/calendar; method=REQUEST; charset=UTF-8',
    b'Content-Transfer-Encoding: 8bit', b'',
    b'BEGIN:VCALENDAR', b'METHOD:REQUEST', b'BEGIN:VEVENT',
    b'SUMMARY:' + '打ち合わせ'.encode(), b'END:VEVENT', b'END:VCALENDAR'])))

# A multipart around one picture without a name.
write('multipart_one_image.eml', crlf(headers(b'one image', [
    b'Content-Type: multipart/mixed; boundary="ONE"', b'',
    b'--ONE',
    b'Content-Type: image/png',
    b'Content-Transfer-Encoding: base64', b'', b64_lines(PNG),
    b'--ONE--', b''])))

# A second text part shown inline (what a mailing list adds).
write('mixed_footer.eml', crlf(headers(b'list', [
    b'Content-Type: multipart/mixed; boundary="FOOT"', b'',
    b'--FOOT',
    b'Content-Type: text/plain; charset=ISO-2022-JP', b'',
    iso2022jp('本文です。'),
    b'--FOOT',
    b'Content-Type: text/plain; charset=us-ascii',
    b'Content-Disposition: inline', b'',
    b'_______________________________________________',
    b'list mailing list',
    b'--FOOT--', b''])))

# Plain text and HTML with an embedded picture: the picture belongs to the
# HTML rendering only and is not a file of its own.
write('alternative_related.eml', crlf(headers(b'newsletter', [
    b'Content-Type: multipart/alternative; boundary="ALT2"', b'',
    b'--ALT2',
    b'Content-Type: text/plain; charset=ISO-2022-JP', b'',
    iso2022jp('お知らせの本文'),
    b'--ALT2',
    b'Content-Type: multipart/related; boundary="REL"', b'',
    b'--REL',
    b'Content-Type: text/html; charset=ISO-2022-JP', b'',
    b'<p>' + iso2022jp('お知らせの本文') + b'</p><img src="cid:logo@example.jp">',
    b'--REL',
    b'Content-Type: image/png',
    b'Content-ID: <logo@example.jp>',
    b'Content-Transfer-Encoding: base64', b'', b64_lines(PNG),
    b'--REL--',
    b'--ALT2--', b''])))

# format=flowed (RFC 3676) with delsp=yes, as Japanese mailers send it:
# soft breaks inside a sentence, a quoted flowed paragraph, a space-stuffed
# line and the signature separator.
write('flowed.eml', crlf(headers(b'flowed', [
    b'Content-Type: text/plain; charset=ISO-2022-JP; format=flowed; delsp=yes',
    b'Content-Transfer-Encoding: 7bit', b'',
    iso2022jp('山田様'), iso2022jp('お世話になっております。先日の '), iso2022jp('件ですが、来週伺います。'),
    b'',
    iso2022jp('> 見積書を今週中に '), iso2022jp('> お送りください。'),
    iso2022jp(' From 田中'),
    b'-- ', iso2022jp('佐藤')])))

# An attachment called "0.txt" (and one aimed at the program's hidden work
# folder): names a program could use for its own files.
ZERO_TXT = b'the file called 0.txt\r\n' + bytes(range(32)) + b'\r\n'
write('named_0_txt.eml', crlf(headers(b'zero', [
    b'Content-Type: multipart/mixed; boundary="ZERO"', b'',
    b'--ZERO',
    b'Content-Type: text/plain; charset=US-ASCII', b'', b'see the files',
    b'--ZERO',
    b'Content-Type: text/plain; name="0.txt"',
    b'Content-Disposition: attachment; filename="0.txt"',
    b'Content-Transfer-Encoding: base64', b'', b64_lines(ZERO_TXT),
    b'--ZERO',
    b'Content-Type: application/octet-stream',
    b'Content-Disposition: attachment; filename="../.incoming/0.txt"',
    b'Content-Transfer-Encoding: base64', b'', b64_lines(b'not the work file'),
    b'--ZERO--', b''])))


def b64_unpadded(data, width):
    """Base64 the way some gateways write it: lines of odd length with white
    space after them, the final "=" padding missing."""
    text = base64.b64encode(data).rstrip(b'=')
    return [text[i:i + width] + (b' ' if i % 2 else b'\t ') for i in range(0, len(text), width)]


# 1,000 bytes end in a group of two characters, the text in one of three.
UNPADDED_FILE = bytes((i * 37 + 11) % 256 for i in range(1000))
UNPADDED_TEXT = '本文です。\r\n-----BEGIN-----\r\nabc\r\n-----END'.encode()
assert len(UNPADDED_FILE) % 3 == 1 and len(UNPADDED_TEXT) % 3 == 2
write('base64_unpadded.eml', crlf(headers(b'unpadded', [
    b'Content-Type: multipart/mixed; boundary="PAD"', b'',
    b'--PAD',
    b'Content-Type: text/plain; charset=UTF-8',
    b'Content-Transfer-Encoding: base64', b''] + b64_unpadded(UNPADDED_TEXT, 57) + [
    b'--PAD',
    b'Content-Type: application/octet-stream; name="data.bin"',
    b'Content-Disposition: attachment; filename="data.bin"',
    b'Content-Transfer-Encoding: base64', b''] + b64_unpadded(UNPADDED_FILE, 61) + [
    b'--PAD--', b''])))

# Raw 8-bit EUC-JP in Subject and From, the body labelled EUC-JP.
write('raw_eucjp_header.eml', crlf([
    b'From: ' + '鈴木花子'.encode('euc_jp') + b' <hanako@example.jp>',
    b'Subject: ' + '会議のお知らせ（第２回）'.encode('euc_jp'),
    b'Date: Wed, 3 Apr 2024 10:00:00 +0900',
    b'MIME-Version: 1.0',
    b'Content-Type: text/plain; charset=EUC-JP',
    b'Content-Transfer-Encoding: 8bit',
    b'', 'ＥＵＣの本文です。'.encode('euc_jp')]))

# ISO-2022-JP-3: JIS X 0213 plane 1 (ESC $ ( O: 﨑, ①, 𠀋) and plane 2
# (ESC $ ( P: 𠂉) next to JIS X 0208 (ESC $ B).
JIS3_TEXT = '山﨑さんの①と𠂉と𠀋'
write('iso2022jp3.eml', crlf(headers(b_word('ISO-2022-JP-3', JIS3_TEXT.encode('iso2022_jp_3')), [
    b'Content-Type: text/plain; charset=ISO-2022-JP-3',
    b'Content-Transfer-Encoding: 7bit', b'',
    JIS3_TEXT.encode('iso2022_jp_3')])))

# Characters made of several code points: emoji sequences, and kanji with a
# variation selector that picks their exact glyph.
INVISIBLE_TEXT = ('家族\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 '
                  'いいね\U0001F44D\U0001F3FD 旗\U0001F1EF\U0001F1F5 キー1\uFE0F\u20E3 '
                  'ハート\u2764\uFE0F\r\n葛\U000E0100飾の辻\U000E0100さん\r\n')
write('grapheme_clusters.eml', crlf(headers(q_word('UTF-8', '絵文字\U0001F1EF\U0001F1F5と葛\U000E0100'.encode()), [
    b'Content-Type: text/plain; charset=UTF-8',
    b'Content-Transfer-Encoding: base64', b'', b64_lines(INVISIBLE_TEXT.encode())])))

# A delivery report (what a mail server sends back): the status part has no
# name.
DELIVERY_STATUS = (b'Reporting-MTA: dns; mx.example.jp\r\n\r\n'
                   b'Final-Recipient: rfc822; nobody@example.jp\r\nAction: failed\r\nStatus: 5.1.1\r\n')
write('delivery_status.eml', crlf(headers(b'Undelivered Mail', [
    b'Content-Type: multipart/report; report-type=delivery-status; boundary="DSN"', b'',
    b'--DSN',
    b'Content-Type: text/plain; charset=US-ASCII', b'', b'Your message could not be delivered.',
    b'--DSN',
    b'Content-Type: message/delivery-status', b'', DELIVERY_STATUS,
    b'--DSN--', b''])))
write('delivery_status.bin', DELIVERY_STATUS)
