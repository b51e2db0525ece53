/*
 * Holds one fixed-length record as the raw bytes of its file, sized by a Layout and first filled
 * with spaces. The line end and live flag sit at the layout's offsets, and text fields are read
 * and written through cp932 at an offset and width the caller gives.
 */
#include "records.h"

#include "core/cp932.h"

namespace norvik::store {

Record::Record(const Layout &layout)
    : layout_(&layout)
    , bytes_(layout.length, ' ')
{
    setLineEnd();
    setLiveFlag(1);
}

qint16 Record::liveFlag() const noexcept
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes_.constData() + layout_->liveOffset);
    // The low byte comes first, so the bytes 01 00 read as 1 and 00 00 as 0.
    return qint16(quint16(p[0] | (p[1] << 8)));
}

void Record::setLiveFlag(qint16 flag) noexcept
{
    char *p = bytes_.data() + layout_->liveOffset;
    p[0] = char(quint16(flag) & 0xFF);
    p[1] = char(quint16(flag) >> 8);
}

void Record::setLineEnd() noexcept
{
    char *p = bytes_.data() + layout_->lineEndOffset;
    p[0] = '\r';
    p[1] = '\n';
}

QByteArrayView Record::fieldBytes(qsizetype offset, qsizetype width) const
{
    return QByteArrayView(bytes_).sliced(offset, width);
}

QString Record::field(qsizetype offset, qsizetype width) const
{
    return cp932::decode(fieldBytes(offset, width));
}

void Record::setField(qsizetype offset, qsizetype width, QStringView text)
{
    cp932::fitField(text, bytes_.data() + offset, width);
}

} // namespace norvik::store
