#!/usr/bin/python3
"""The sample mailbox of the demo (scripts/demo.py): a dozen Japanese mails
as a newcomer's inbox might hold them, in the shapes Japanese mailers send.

    demo_mail.py OUTDIR      writes 01.eml ... 12.eml (and nothing else)

As a module: messages(now) gives the mails, oldest first, each with the
subject and sender a reader should show and the files it carries.

What they cover:
  - body text in ISO-2022-JP (7bit, with the NEC rows ① ㈱ and half-width
    kana), Shift_JIS (8bit), UTF-8 (base64 and quoted-printable);
  - subjects and sender names as RFC 2047 words (B and Q, ISO-2022-JP,
    Shift_JIS, UTF-8, a subject folded over two words);
  - an HTML-only mail, a multipart/alternative one, a mailing-list mail with
    its footer part, a reply that quotes;
  - attachments with Japanese names: a PDF (RFC 2231), a PNG picture
    (an RFC 2047 word inside the quotes), a cp932 text file (RFC 2231 in
    Shift_JIS).

Everything is built here from Python's own codecs; the dates are spread
over the ten days before `now`.
"""

import base64
import datetime
import email.utils
import os
import quopri
import struct
import sys
import zlib

JST = datetime.timezone(datetime.timedelta(hours=9))

# The demo account: what the POP3 server knows and the program is set up with.
USER = "demo"
PASSWORD = "demo-pass"
ADDRESS = "demo@example.jp"
OWNER = "田中 一郎"


# ---- Encodings ----

def jis(text):
    """ISO-2022-JP as Japanese mailers write it: JIS X 0208 after ESC $ B
    (the NEC rows ① ㈱ included, as cp932 has them), half-width kana after
    ESC ( I, ASCII after ESC ( B."""
    out = bytearray()
    mode = None

    def enter(wanted, escape):
        nonlocal mode
        if mode != wanted:
            out.extend(escape)
            mode = wanted

    for ch in text:
        code = ord(ch)
        if code < 0x80:
            if mode is not None:
                enter("ascii", b"\x1b(B")
            out.append(code)
        elif 0xFF61 <= code <= 0xFF9F:
            enter("kana", b"\x1b(I")
            out.append(code - 0xFF61 + 0x21)
        else:
            lead, trail = ch.encode("cp932")
            row = (lead - (0x81 if lead <= 0x9F else 0xC1)) * 2 + 0x21
            cell = trail - 0x40 - (1 if trail >= 0x80 else 0)
            if cell >= 94:
                row += 1
                cell -= 94
            enter("kanji", b"\x1b$B")
            out.extend((row, cell + 0x21))
    if mode not in (None, "ascii"):
        out.extend(b"\x1b(B")
    return bytes(out)


def encode(text, charset):
    if charset == "ISO-2022-JP":
        return jis(text)
    return text.encode({"Shift_JIS": "cp932", "UTF-8": "utf-8"}[charset])


def word(text, charset="ISO-2022-JP", method="B"):
    """One RFC 2047 encoded word."""
    data = encode(text, charset)
    if method == "B":
        payload = base64.b64encode(data)
    else:
        payload = b"".join(bytes([b]) if (0x21 <= b < 0x7F and b not in b"=?_") else
                           (b"_" if b == 0x20 else b"=%02X" % b) for b in data)
    return b"=?" + charset.encode() + b"?" + method.encode() + b"?" + payload + b"?="


def words(text, charset="ISO-2022-JP", method="B", chunk=12):
    """A header text as encoded words of at most `chunk` characters each,
    folded onto continuation lines (each word decodes on its own)."""
    pieces = [text[i:i + chunk] for i in range(0, len(text), chunk)]
    return b"\r\n ".join(word(p, charset, method) for p in pieces)


def mailbox(name, address, charset="ISO-2022-JP", method="B"):
    if not name:
        return address.encode()
    if all(ord(c) < 0x80 for c in name):
        return b'"' + name.encode() + b'" <' + address.encode() + b">"
    encoded = word(name, charset, method)
    assert len(encoded) <= 75, name  # one encoded word, as RFC 2047 allows it
    return encoded + b" <" + address.encode() + b">"


def base64_lines(data):
    text = base64.b64encode(data)
    return b"\r\n".join(text[i:i + 76] for i in range(0, len(text), 76))


def quoted_printable(data):
    return quopri.encodestring(data).replace(b"\r\n", b"\n").replace(b"\n", b"\r\n").rstrip(b"\r\n")


def crlf(text):
    """A body text with CR LF line ends."""
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def rfc2231(name, charset="UTF-8"):
    data = name.encode("cp932" if charset == "Shift_JIS" else "utf-8")
    return charset.encode() + b"''" + b"".join(
        bytes([b]) if (chr(b).isalnum() and b < 0x80) or b in b"-." else b"%%%02X" % b for b in data)


# ---- Attachments ----

def png_picture(width=160, height=120):
    """A real PNG picture: pink flowers on a tree against the sky."""
    blossoms = [(38, 40, 17), (72, 30, 14), (104, 46, 19), (132, 28, 12), (58, 70, 15), (118, 78, 16)]
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            r, g, b = 150 + y // 3, 200 + y // 4, 255  # sky, lighter below
            if y > 96:
                r, g, b = 120 - (y - 96), 170 - (y - 96), 90  # grass
            if 76 <= x <= 82 and y > 50:
                r, g, b = 110, 70, 40  # the trunk
            for cx, cy, radius in blossoms:
                d2 = (x - cx) ** 2 + (y - cy) ** 2
                if d2 <= radius * radius:
                    shade = d2 * 60 // (radius * radius)
                    r, g, b = 255, 183 + shade // 2, 197 + shade // 3
                    if d2 <= 9:
                        r, g, b = 230, 90, 130  # the flower's heart
            rows.extend((min(r, 255), min(g, 255), min(b, 255)))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def pdf_document(lines):
    """A real one-page PDF: a title in Helvetica Bold, then lines of ASCII
    text in Courier (so that columns line up)."""
    text = ["BT", "/F1 20 Tf", "72 760 Td", "(%s) Tj" % lines[0], "/F2 11 Tf", "0 -36 Td"]
    for line in lines[1:]:
        text += ["(%s) Tj" % line.replace("(", "\\(").replace(")", "\\)"), "0 -18 Td"]
    text.append("ET")
    stream = "\n".join(text).encode("ascii")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        b"/Resources << /Font << /F1 4 0 R /F2 6 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


ESTIMATE_PDF = pdf_document([
    "ESTIMATE  No. Q-0412",
    "Sato Shoji Co., Ltd.  Sales Department",
    "To: Tanaka Ichiro",
    "",
    "1. Office chairs (model OC-220)      x 12    JPY 178,800",
    "2. Meeting table (W1800)             x  2    JPY  96,000",
    "3. Delivery and assembly                     JPY  15,000",
    "",
    "Subtotal                                     JPY 289,800",
    "Consumption tax (10%)                        JPY  28,980",
    "Total                                        JPY 318,780",
    "",
    "Valid for 30 days from the date of issue.",
])

def minutes_text(day):
    return crlf("""\
%s月定例会 議事録

日時：%s１４：００～１５：３０
場所：本社３階 第２会議室
出席：山田、鈴木、田中、高橋（敬称略）

① 新製品の販売状況
　　㈱佐藤商事向けの出荷が前月比１２０％。在庫は十分。
② 展示会の準備
　　ブースの図面を来週までに確定する（担当：田中）。
③ その他
　　次回は%s１４：００から。

以上
""" % (wide(day.month), day_text(day), day_text(day + datetime.timedelta(days=28))))


# ---- The mails ----

class Mail:
    def __init__(self, subject, sender, sender_name, raw, files=(), summary=""):
        self.subject = subject          # as a reader shows it
        self.sender = sender            # the address
        self.sender_name = sender_name  # the decoded display name
        self.raw = raw                  # the message as the server keeps it (CR LF)
        self.files = list(files)        # (name, bytes) of its attachments
        self.summary = summary          # what it shows off


def message_id(number, date):
    stamp = email.utils.parsedate_to_datetime(date).strftime("%Y%m%d%H%M%S")
    return b"<%s.%d@demo.example.jp>" % (stamp.encode(), number)


def header_block(subject_field, from_field, date, number, to=None, extra=()):
    lines = [
        b"Return-Path: <" + from_field.split(b"<")[-1].rstrip(b">") + b">",
        b"From: " + from_field,
        b"To: " + (to or mailbox(OWNER, ADDRESS)),
        b"Subject: " + subject_field,
        b"Date: " + date.encode(),
        b"Message-ID: " + message_id(number, date),
        b"MIME-Version: 1.0",
    ]
    return lines + list(extra)


def join(lines):
    return b"".join(line + b"\r\n" for line in lines)


WEEKDAYS = "月火水木金土日"


def wide(text):
    """ASCII digits as full-width digits, as Japanese mail writes them."""
    return str(text).translate(str.maketrans("0123456789", "０１２３４５６７８９"))


def day_text(day):
    """"４月１６日（水）"."""
    return "%s月%s日（%s）" % (wide(day.month), wide(day.day), WEEKDAYS[day.weekday()])


def moment(now, days_ago, hour, minute):
    """A moment `days_ago` days before `now` at the time given, never later
    than `now`."""
    at = (now - datetime.timedelta(days=days_ago)).replace(hour=hour, minute=minute, second=(hour * minute) % 60,
                                                           microsecond=0)
    return min(at, now.replace(microsecond=0) - datetime.timedelta(minutes=7))


def header_date(at):
    return at.strftime("%a, ") + str(at.day) + at.strftime(" %b %Y %H:%M:%S +0900")


def dated(now, days_ago, hour, minute):
    return header_date(moment(now, days_ago, hour, minute))


def messages(now=None):
    """The twelve mails, oldest first."""
    now = (now or datetime.datetime.now(JST)).astimezone(JST)
    mails = []
    dates = {}

    def add(subject, sender, sender_name, headers, body, files=(), summary=""):
        number = len(mails) + 1
        dates[number] = headers["date"]
        raw = join(header_block(headers["subject"], headers["from"], headers["date"], number,
                                headers.get("to"), headers.get("extra", ()))) + b"\r\n" + body
        if not raw.endswith(b"\r\n"):
            raw += b"\r\n"
        mails.append(Mail(subject, sender, sender_name, raw, files, summary))

    # 1. Welcome: ISO-2022-JP, 7bit, the usual shape of Japanese mail.
    subject = "ノルヴィクのデモへようこそ"
    body = crlf("""\
田中 一郎 様

ノルヴィクのデモへようこそ。
このメールボックスには、試しに読むためのメールが１２通入っています。

① 受信　… サーバーからメールを取り込みます（このメールもそうして届きました）。
② 見る　… 受け取ったメールの一覧です。行をクリックすると本文が出ます。
③ 返事を書く … 送信すると、デモ用の送信先（sent フォルダ）に届きます。
④ 添付ファイルは「添付フォルダ」に日本語の名前のまま保存されます。
⑤ 書く … 新規作成の画面です。「呼出」で保存メールも使えます。

ﾌﾟﾛｸﾞﾗﾑを閉じるとﾃﾞﾓは終わり、デモ用のフォルダは消えます
（--keep を付けて始めたときは残ります）。
どうぞ気軽に触ってみてください。

--
ノルヴィク デモ係
""")
    add(subject, "info@norvik.example.jp", "ノルヴィク デモ係",
        {"subject": word(subject), "from": mailbox("ノルヴィク デモ係", "info@norvik.example.jp"),
         "date": dated(now, 10, 9, 0),
         "extra": [b"Content-Type: text/plain; charset=ISO-2022-JP", b"Content-Transfer-Encoding: 7bit"]},
        jis(body), summary="ISO-2022-JP, 7bit; NEC rows and half-width kana")

    # 2. From the boss: ISO-2022-JP, a subject folded over two words.
    sent = moment(now, 9, 18, 42)
    meeting = sent.date() + datetime.timedelta(days=7 - sent.weekday() + 2)  # next week's Wednesday
    subject = "来週の打ち合わせについて（日程変更のお願い）"
    moved = "来週火曜日の打ち合わせですが、先方のご都合により\n%sの１５時～１６時に変更させてください。" % day_text(meeting)
    body = crlf("""\
田中さん

お疲れ様です。山田です。

%s

場所：本社３階 第２会議室
議題：
　① 新製品の価格案
　② 展示会の準備状況
　③ その他

資料は前日までに共有フォルダへ置いておきます。
よろしくお願いします。

山田 太郎
営業部 第一課
""" % moved)
    add(subject, "yamada@example.jp", "山田 太郎",
        {"subject": words(subject, chunk=11), "from": mailbox("山田 太郎", "yamada@example.jp"),
         "date": header_date(sent),
         "extra": [b"Content-Type: text/plain; charset=ISO-2022-JP", b"Content-Transfer-Encoding: 7bit"]},
        jis(body), summary="ISO-2022-JP; subject folded over two words")

    # 3. A web shop: Shift_JIS, 8bit, the name as a Shift_JIS word.
    ordered = moment(now, 8, 11, 5)
    subject = "【ご注文確認】ご注文ありがとうございます"
    body = crlf("""\
田中 一郎 様

このたびは「まるごと生活館」をご利用いただき、誠にありがとうございます。
以下の内容でご注文を承りました。

━━━━━━━━━━━━━━━━━━━━
ご注文番号：%s－００１７
━━━━━━━━━━━━━━━━━━━━
■ 電気ケトル（０．８Ｌ）ホワイト　　１点　　３，９８０円
■ 珪藻土バスマット　　　　　　　　　１点　　２，４８０円
　　　　　　　　　　　　　　　送料　　　　　　　　０円
　　　　　　　　　　　　　　　合計　　　　６，４６０円

ﾎﾟｲﾝﾄ ６４ 点を付与しました。
お届けは２～３日後の予定です。

㈱まるごと生活館　お客様センター
TEL 0120-000-000（平日１０時～１８時）
""" % wide(ordered.strftime("%Y%m%d")))
    add(subject, "order@marugoto.example.jp", "まるごと生活館",
        {"subject": word(subject, "Shift_JIS"), "from": mailbox("まるごと生活館", "order@marugoto.example.jp",
                                                                "Shift_JIS"),
         "date": header_date(ordered),
         "extra": [b"Content-Type: text/plain; charset=Shift_JIS", b"Content-Transfer-Encoding: 8bit"]},
        encode(body, "Shift_JIS"), summary="Shift_JIS, 8bit; a Shift_JIS subject and name")

    # 4. A friend: UTF-8, base64.
    subject = "週末の同窓会、どうする？"
    body = crlf("""\
一郎くん

久しぶり！花子です。
今週末、ゼミのみんなで集まろうって話になってるんだけど、来られそう？

土曜日の１８時に駅の東口で待ち合わせ。
お店は佐々木くんが予約してくれました（ひとり４，０００円くらい）。

人数を金曜日までに連絡したいので、
返事待ってまーす。

花子
""")
    add(subject, "hanako.suzuki@example.ne.jp", "鈴木 花子",
        {"subject": word(subject, "UTF-8"), "from": mailbox("鈴木 花子", "hanako.suzuki@example.ne.jp", "UTF-8"),
         "date": dated(now, 7, 21, 17),
         "extra": [b"Content-Type: text/plain; charset=UTF-8", b"Content-Transfer-Encoding: base64"]},
        base64_lines(body.encode()), summary="UTF-8, base64; UTF-8 words")

    # 5. The company's IT desk: UTF-8, quoted-printable, Q-encoded words.
    subject = "パスワード有効期限のお知らせ"
    body = crlf("""\
社員各位

情報システム部です。
社内システムのパスワードの有効期限が近づいています。

  有効期限：今月末まで
  変更方法：社内ポータル ＞ 設定 ＞ パスワード変更

新しいパスワードは、英大文字・英小文字・数字を含む１２文字以上にしてください。
なお、このメールに返信してパスワードを送ることは絶対にしないでください。

ご不明な点は内線 1234（ヘルプデスク）までお問い合わせください。

情報システム部 ヘルプデスク
""")
    add(subject, "helpdesk@example.jp", "情報システム部",
        {"subject": words(subject, "UTF-8", "Q", chunk=6), "from": mailbox("情報システム部", "helpdesk@example.jp", "UTF-8", "Q"),
         "date": dated(now, 6, 8, 30),
         "extra": [b"Content-Type: text/plain; charset=UTF-8", b"Content-Transfer-Encoding: quoted-printable"]},
        quoted_printable(body.encode()), summary="UTF-8, quoted-printable; Q words")

    # 6. An estimate with a PDF (the name in RFC 2231).
    subject = "お見積書送付の件"
    pdf_name = "御見積書_オフィス家具.pdf"
    body = crlf("""\
田中様

いつも大変お世話になっております。
佐藤商事の佐藤でございます。

先日ご相談いただきましたオフィス家具一式のお見積書を
ＰＤＦにてお送りいたします。ご査収のほどよろしくお願いいたします。

納期は、ご発注から約２週間を予定しております。
ご不明な点がございましたら、お気軽にお問い合わせください。

――――――――――――――――
㈱佐藤商事　営業部　佐藤 次郎
TEL 03-0000-1234
――――――――――――――――
""")
    add(subject, "sato@sato-shoji.example.jp", "佐藤商事 佐藤",
        {"subject": word(subject), "from": mailbox("佐藤商事 佐藤", "sato@sato-shoji.example.jp"),
         "date": dated(now, 5, 14, 12),
         "extra": [b'Content-Type: multipart/mixed; boundary="----=_Part_0412_estimate"']},
        join([b"This is a multi-part message in MIME format.", b"",
              b"------=_Part_0412_estimate",
              b"Content-Type: text/plain; charset=ISO-2022-JP", b"Content-Transfer-Encoding: 7bit", b"",
              jis(body).rstrip(b"\r\n"),
              b"------=_Part_0412_estimate",
              b"Content-Type: application/pdf",
              b"Content-Disposition: attachment;",
              b" filename*=" + rfc2231(pdf_name),
              b"Content-Transfer-Encoding: base64", b"",
              base64_lines(ESTIMATE_PDF),
              b"------=_Part_0412_estimate--"]),
        files=[(pdf_name, ESTIMATE_PDF)], summary="a PDF named in RFC 2231 (UTF-8)")

    # 7. A travel site's newsletter: HTML only.
    subject = "【旅ネット通信】温泉特集＆週末セール"
    html = """\
<html><head><meta charset="utf-8"><title>旅ネット通信</title>
<style>h1{color:#c0392b} td{padding:4px}</style></head>
<body>
<h1>週末の温泉特集</h1>
<p>田中 一郎 様、いつも旅ネットをご利用いただきありがとうございます。</p>
<p>週末にのんびりできる温泉宿を集めました。<b>週末限定</b>で最大２０％オフ！</p>
<table border="1">
<tr><th>宿</th><th>地域</th><th>お一人様</th></tr>
<tr><td>湯けむりの宿 さくら亭</td><td>箱根</td><td>12,800円～</td></tr>
<tr><td>渓谷の湯 みどり荘</td><td>鬼怒川</td><td>9,800円～</td></tr>
<tr><td>海と星の宿</td><td>熱海</td><td>15,400円～</td></tr>
</table>
<p>ご予約は <a href="https://tabinet.example.jp/spring">こちら</a> から &gt;&gt;</p>
<p style="font-size:small">配信停止をご希望の方は、マイページから設定を変更してください。<br>
旅ネット株式会社　https://tabinet.example.jp/</p>
</body></html>
"""
    add(subject, "news@tabinet.example.jp", "旅ネット",
        {"subject": words(subject, "UTF-8", chunk=10), "from": mailbox("旅ネット", "news@tabinet.example.jp", "UTF-8"),
         "date": dated(now, 5, 19, 0),
         "extra": [b"Content-Type: text/html; charset=UTF-8", b"Content-Transfer-Encoding: quoted-printable"]},
        quoted_printable(crlf(html).encode()), summary="HTML only (UTF-8, quoted-printable)")

    # 8. A seminar invitation: multipart/alternative, plain text and HTML.
    subject = "【ご案内】業務効率化セミナー（オンライン）"
    plain = crlf("""\
田中 一郎 様

平素より格別のご高配を賜り、厚く御礼申し上げます。
下記のとおり、オンラインセミナーを開催いたします。

　日時：来週木曜日　１５：００～１６：３０
　形式：オンライン（参加費無料）
　内容：メール整理術と添付ファイル管理のコツ

お申し込みは本メールへのご返信でも承ります。

株式会社ビジネスサポート　セミナー事務局
""")
    html = crlf("""\
<html><body>
<p>田中 一郎 様</p>
<p>平素より格別のご高配を賜り、厚く御礼申し上げます。<br>
下記のとおり、オンラインセミナーを開催いたします。</p>
<ul><li>日時：来週木曜日　１５：００～１６：３０</li>
<li>形式：オンライン（参加費無料）</li>
<li>内容：メール整理術と添付ファイル管理のコツ</li></ul>
<p>お申し込みは本メールへのご返信でも承ります。</p>
<p>株式会社ビジネスサポート　セミナー事務局</p>
</body></html>
""")
    add(subject, "seminar@bizsupport.example.jp", "ビジネスサポート事務局",
        {"subject": words(subject, chunk=11), "from": mailbox("ビジネスサポート事務局", "seminar@bizsupport.example.jp"),
         "date": dated(now, 4, 10, 20),
         "extra": [b'Content-Type: multipart/alternative; boundary="alt-8d3f"']},
        join([b"--alt-8d3f",
              b"Content-Type: text/plain; charset=ISO-2022-JP", b"Content-Transfer-Encoding: 7bit", b"",
              jis(plain).rstrip(b"\r\n"),
              b"--alt-8d3f",
              b"Content-Type: text/html; charset=ISO-2022-JP", b"Content-Transfer-Encoding: 7bit", b"",
              jis(html).rstrip(b"\r\n"),
              b"--alt-8d3f--"]), summary="multipart/alternative (text and HTML)")

    # 9. A mailing list: the list's tag in the subject, list headers and the
    # footer the list adds as a part of its own.
    subject = "[norvik-users:00042] 添付ファイルの保存先について"
    body = crlf("""\
高橋です。

受信したメールの添付ファイルは、プログラムのフォルダの中の
「添付フォルダ」に保存されるようです。
同じ名前のファイルが来たときは「名前 (2).pdf」のように
番号が付くので、上書きされる心配はありませんでした。

ご参考まで。
""")
    footer = crlf("""\
------------------------------------------------------------
norvik-users メーリングリスト
投稿先: norvik-users@lists.example.jp
退会:   norvik-users-leave@lists.example.jp
------------------------------------------------------------
""")
    add(subject, "takahashi@example.org", "高橋 誠",
        {"subject": b"[norvik-users:00042] " + word("添付ファイルの保存先について"),
         "from": mailbox("高橋 誠", "takahashi@example.org"),
         "to": b"norvik-users@lists.example.jp",
         "date": dated(now, 3, 22, 48),
         "extra": [b"Sender: norvik-users-bounces@lists.example.jp",
                   b"List-Id: <norvik-users.lists.example.jp>",
                   b"List-Post: <mailto:norvik-users@lists.example.jp>",
                   b"List-Unsubscribe: <mailto:norvik-users-leave@lists.example.jp>",
                   b"X-ML-Count: 42",
                   b"Precedence: list",
                   b'Content-Type: multipart/mixed; boundary="===============3141592653=="']},
        join([b"--===============3141592653==",
              b"Content-Type: text/plain; charset=ISO-2022-JP", b"Content-Transfer-Encoding: 7bit", b"",
              jis(body).rstrip(b"\r\n"),
              b"--===============3141592653==",
              b"Content-Type: text/plain; charset=ISO-2022-JP", b"Content-Transfer-Encoding: 7bit",
              b"Content-Disposition: inline", b"",
              jis(footer).rstrip(b"\r\n"),
              b"--===============3141592653==--"]), summary="a mailing list's mail with its footer part")

    # 10. Mother's photo: a PNG whose name is an RFC 2047 word in quotes.
    subject = "庭の花が咲きました"
    picture_name = "庭の花.png"
    picture = png_picture()
    body = crlf("""\
一郎へ

元気にしていますか。
庭の花がきれいに咲いたので、写真を送ります。
お父さんが朝から張り切って撮っていました。

次の連休には帰ってこられそうですか？
無理はしないでね。

母より
""")
    add(subject, "tanaka.yoshiko@example.ne.jp", "田中 良子",
        {"subject": word(subject, "UTF-8"), "from": mailbox("田中 良子", "tanaka.yoshiko@example.ne.jp", "UTF-8"),
         "date": dated(now, 2, 16, 3),
         "extra": [b'Content-Type: multipart/mixed; boundary="Apple-Mail-7C1E"']},
        join([b"--Apple-Mail-7C1E",
              b"Content-Type: text/plain; charset=UTF-8", b"Content-Transfer-Encoding: base64", b"",
              base64_lines(body.encode()),
              b"--Apple-Mail-7C1E",
              b'Content-Type: image/png; name="' + word(picture_name) + b'"',
              b'Content-Disposition: attachment; filename="' + word(picture_name) + b'"',
              b"Content-Transfer-Encoding: base64", b"",
              base64_lines(picture),
              b"--Apple-Mail-7C1E--"]),
        files=[(picture_name, picture)], summary="a PNG picture named with an RFC 2047 word")

    # 11. The minutes: a cp932 text file named in RFC 2231 (Shift_JIS).
    held = moment(now, 1, 17, 55)
    subject = "%s月定例会の議事録" % wide(held.month)
    minutes_name = "議事録（%s月定例会）.txt" % wide(held.month)
    meeting_day = held.date() - datetime.timedelta(days=(held.weekday() - 3) % 7)  # the last Thursday
    minutes = minutes_text(meeting_day).encode("cp932")
    body = crlf("""\
各位

お疲れ様です。鈴木です。
%sの定例会の議事録を添付します。
修正があれば、今週中にご連絡ください。

鈴木 一美
""" % day_text(meeting_day))
    add(subject, "kazumi.suzuki@example.jp", "鈴木 一美",
        {"subject": word(subject, "Shift_JIS"), "from": mailbox("鈴木 一美", "kazumi.suzuki@example.jp", "Shift_JIS"),
         "date": header_date(held),
         "extra": [b'Content-Type: multipart/mixed; boundary="minutes-0410"']},
        join([b"--minutes-0410",
              b"Content-Type: text/plain; charset=Shift_JIS", b"Content-Transfer-Encoding: 8bit", b"",
              encode(body, "Shift_JIS").rstrip(b"\r\n"),
              b"--minutes-0410",
              b"Content-Type: text/plain; charset=Shift_JIS",
              b"Content-Disposition: attachment; filename*=" + rfc2231(minutes_name, "Shift_JIS"),
              b"Content-Transfer-Encoding: base64", b"",
              base64_lines(minutes),
              b"--minutes-0410--"]),
        files=[(minutes_name, minutes)], summary="a cp932 text file named in RFC 2231 (Shift_JIS)")

    # 12. A reply that quotes the boss's mail.
    subject = "Re: 来週の打ち合わせについて（日程変更のお願い）"
    body = crlf("""\
田中さん

山田です。
水曜日で先方の了承が取れました。会議室も予約済みです。

%s

当日はＰＣを持参してください。
""" % "\n".join("> " + line for line in moved.split("\n")))
    add(subject, "yamada@example.jp", "山田 太郎",
        {"subject": b"Re: " + words("来週の打ち合わせについて（日程変更のお願い）", chunk=11),
         "from": mailbox("山田 太郎", "yamada@example.jp"),
         "date": dated(now, 0, 8, 15),
         "extra": [b"In-Reply-To: " + message_id(2, dates[2]),
                   b"Content-Type: text/plain; charset=ISO-2022-JP", b"Content-Transfer-Encoding: 7bit"]},
        jis(body), summary="a reply with quoted lines")

    return mails


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(sys.argv[1], exist_ok=True)
    for n, mail in enumerate(messages(), 1):
        with open(os.path.join(sys.argv[1], "%02d.eml" % n), "wb") as f:
            f.write(mail.raw)
    return 0


if __name__ == "__main__":
    sys.exit(main())
