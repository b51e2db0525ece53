#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstring>

namespace norvik::store {

// Byte layout of one kind of fixed-length record.
struct Layout {
    qsizetype length;
    qsizetype lineEndOffset; // CR LF
    qsizetype liveOffset;    // signed 16-bit, little-endian: 1 live, 0 deleted
};

// One record held in memory: the exact bytes of the file, with typed access
// to its fields. Text fields are cp932, cut or filled up with spaces.
class Record {
public:
    explicit Record(const Layout &layout);

    const Layout &layout() const noexcept { return *layout_; }
    char *data() noexcept { return bytes_.data(); }
    const char *data() const noexcept { return bytes_.constData(); }
    const QByteArray &bytes() const noexcept { return bytes_; }

    qint16 liveFlag() const noexcept;
    void setLiveFlag(qint16 flag) noexcept;
    void setLineEnd() noexcept;

    // The field decoded from cp932, filling spaces included; readers trim it
    // or take TextBeforeNul of it as their use requires.
    QString field(qsizetype offset, qsizetype width) const;
    QByteArrayView fieldBytes(qsizetype offset, qsizetype width) const;
    void setField(qsizetype offset, qsizetype width, QStringView text);

private:
    const Layout *layout_;
    QByteArray bytes_;
};

// Mail record, 32284 bytes: received mail and held mail.
class MailRecord : public Record {
public:
    static constexpr Layout kLayout{32284, 32280, 32282};
    static constexpr qsizetype kSubjectOffset = 0, kSubjectWidth = 100;
    static constexpr qsizetype kDateOffset = 100, kDateWidth = 90;
    static constexpr qsizetype kFromOffset = 190, kFromWidth = 90;
    static constexpr qsizetype kBodyOffset = 280, kBodyWidth = 32000;
    // Subject, Date and From: what a list needs, the first 280 bytes.
    static constexpr qsizetype kHeaderBytes = 280;

    MailRecord()
        : Record(kLayout)
    {
    }

    QString subject() const { return field(kSubjectOffset, kSubjectWidth); }
    QString date() const { return field(kDateOffset, kDateWidth); }
    QString from() const { return field(kFromOffset, kFromWidth); }
    QString body() const { return field(kBodyOffset, kBodyWidth); }
    void setSubject(QStringView s) { setField(kSubjectOffset, kSubjectWidth, s); }
    void setDate(QStringView s) { setField(kDateOffset, kDateWidth, s); }
    void setFrom(QStringView s) { setField(kFromOffset, kFromWidth, s); }
    void setBody(QStringView s) { setField(kBodyOffset, kBodyWidth, s); }
};

// Address record, 184 bytes: the address book.
class AddressRecord : public Record {
public:
    static constexpr Layout kLayout{184, 90, 92};
    static constexpr qsizetype kNameOffset = 0, kNameWidth = 90;
    static constexpr qsizetype kAddressOffset = 94, kAddressWidth = 90;

    AddressRecord()
        : Record(kLayout)
    {
    }

    QString name() const { return field(kNameOffset, kNameWidth); }
    QString address() const { return field(kAddressOffset, kAddressWidth); }
    void setName(QStringView s) { setField(kNameOffset, kNameWidth, s); }
    void setAddress(QStringView s) { setField(kAddressOffset, kAddressWidth, s); }
};

} // namespace norvik::store
