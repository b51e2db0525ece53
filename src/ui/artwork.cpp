/*
 * Draws every picture the program uses with QPainter at run time: the phone with its screen,
 * number keys and microphone, the picture keys, lamp balls and round button icons. Button icons
 * are drawn once into a cache kept for the program's life, keyed by glyph and colour, and become a
 * new pixmap on each call. The program icon reuses the green phone and paints six coloured blocks
 * where the picture keys go. It is then scaled to each requested height and centred on a
 * transparent square.
 */
#include "ui/artwork.h"

#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace norvik::ui {

namespace {

// A new pixmap's contents are undefined, so it is filled transparent before anything is drawn on
// it.
QPixmap transparentPixmap(int w, int h)
{
    QPixmap pixmap(w, h);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QImage drawButtonIcon(const QString &glyph, const QColor &colour)
{
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is returned.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The light centre at (8, 7) lies up and left of the middle and darkens towards the
        // 14-pixel radius, so the ball looks lit from the top left.
        QRadialGradient ball(QPointF(8, 7), 14);
        ball.setColorAt(0, colour.lighter(160));
        ball.setColorAt(1, colour.darker(130));
        p.setPen(QPen(colour.darker(180), 1));
        p.setBrush(ball);
        p.drawEllipse(QRectF(1.5, 1.5, 19, 19));
        QFont font(QStringLiteral("MS PGothic"));
        font.setPixelSize(12);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, 22, 22), Qt::AlignCenter, glyph);
    }
    return image;
}

} // namespace

QPixmap phonePicture(PhoneColour colour, const QColor &panel)
{
    const bool green = colour == PhoneColour::Green;
    const QColor light = green ? QColor(120, 210, 130) : QColor(255, 170, 215);
    const QColor dark = green ? QColor(30, 120, 60) : QColor(215, 80, 150);
    const QColor edge = green ? QColor(15, 80, 35) : QColor(150, 40, 100);

    QPixmap pixmap(159, 361);
    // The panel colour fills the corners outside the rounded body, so they blend into whatever
    // lies behind.
    pixmap.fill(panel);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    // The body.
    QLinearGradient body(0, 0, 159, 0);
    // The gradient is dark at both sides and lightest at 35% across, about x 56, which shades the
    // body like a rounded bar.
    body.setColorAt(0, dark);
    body.setColorAt(0.35, light);
    body.setColorAt(1, dark);
    p.setPen(QPen(edge, 2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(5, 2, 149, 356), 22, 22);

    // Earpiece.
    p.setPen(Qt::NoPen);
    p.setBrush(edge);
    p.drawRoundedRect(QRectF(62, 14, 36, 5), 2.5, 2.5);

    // Lamp hole.
    p.setBrush(QColor(40, 40, 40));
    // The hole reaches 2 pixels beyond the 16 × 16 lamp at (120, 8) on every side, leaving a dark
    // ring around the lamp.
    p.drawEllipse(QRectF(118, 6, 20, 20));

    // Screen bezel; the user picture lies in (24, 40, 104 × 82).
    p.setBrush(QColor(35, 35, 45));
    p.drawRoundedRect(QRectF(16, 30, 120, 100), 8, 8);
    p.setBrush(QColor(200, 215, 200));
    p.drawRect(QRectF(24, 40, 104, 82));

    // Key area behind the six picture keys.
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawRoundedRect(QRectF(8, 136, 143, 70), 10, 10);

    // Number keys.
    static const char *const labels[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    for (int i = 0; i < 12; ++i) {
        // Three columns 40 pixels apart start at x 22, and four rows 34 pixels apart start at y
        // 216. For i = 10 (the "0" key), i % 3 = 1 and i / 3 = 3 give (62, 318).
        const QRectF key(22 + (i % 3) * 40, 216 + (i / 3) * 34, 34, 24);
        QLinearGradient face(key.topLeft(), key.bottomLeft());
        face.setColorAt(0, QColor(250, 250, 250));
        face.setColorAt(1, QColor(200, 200, 210));
        p.setPen(QPen(edge, 1));
        p.setBrush(face);
        p.drawRoundedRect(key, 9, 9);
        p.setPen(QColor(60, 60, 60));
        p.drawText(key, Qt::AlignCenter, QLatin1String(labels[i]));
    }

    // Microphone.
    p.setPen(Qt::NoPen);
    p.setBrush(edge);
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QRectF(67 + i * 6, 350, 3, 3));
    return pixmap;
}

QPixmap keyPicture(const QString &word, const QColor &face)
{
    QPixmap pixmap = transparentPixmap(45, 30);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient fill(0, 0, 0, 30);
    fill.setColorAt(0, face.lighter(150));
    fill.setColorAt(0.5, face);
    fill.setColorAt(1, face.darker(130));
    p.setPen(QPen(face.darker(200), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, 44, 29), 8, 8);

    QFont font(QStringLiteral("MS PGothic"));
    // Words longer than two characters get the smaller 10-pixel size so that they fit the 45-pixel
    // key.
    font.setPixelSize(word.size() > 2 ? 10 : 13);
    font.setBold(true);
    p.setFont(font);
    // Pale text is drawn one pixel down and right first, then dark text over it, which gives an
    // embossed look.
    p.setPen(QColor(255, 255, 255, 160));
    p.drawText(QRectF(1, 1, 45, 30), Qt::AlignCenter, word);
    p.setPen(QColor(30, 30, 30));
    p.drawText(QRectF(0, 0, 45, 30), Qt::AlignCenter, word);
    return pixmap;
}

QPixmap lampPicture(const QColor &colour)
{
    QPixmap pixmap = transparentPixmap(16, 16);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient ball(QPointF(6, 5), 9);
    ball.setColorAt(0, colour.lighter(170));
    ball.setColorAt(1, colour.darker(140));
    p.setPen(Qt::NoPen);
    p.setBrush(ball);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    return pixmap;
}

QPixmap buttonIcon(const QString &glyph, const QColor &colour)
{
    // Drawn once per program: the windows show the same few icons each time
    // they open.
    static QHash<QString, QImage> drawn;
    // The ARGB hex name keeps apart colours that differ only in alpha.
    const QString key = glyph + colour.name(QColor::HexArgb);
    auto found = drawn.constFind(key);
    if (found == drawn.cend())
        found = drawn.insert(key, drawButtonIcon(glyph, colour));
    return QPixmap::fromImage(*found);
}

QImage phoneIconImage(int size)
{
    // The phone as the main window shows it, the picture keys as plain
    // coloured blocks (words would not be legible at icon sizes).
    QPixmap phone = phonePicture(PhoneColour::Green, Qt::transparent);
    {
        QPainter p(&phone);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        static const struct {
            int x, y;
            QRgb face;
        } keys[] = {{12, 140, qRgb(255, 160, 64)},  {56, 142, qRgb(90, 160, 255)}, {104, 140, qRgb(100, 210, 110)},
                    {12, 172, qRgb(190, 150, 255)}, {56, 172, qRgb(255, 220, 80)}, {104, 172, qRgb(255, 130, 170)}};
        for (const auto &k : keys) {
            p.setBrush(QColor(k.face));
            // Each block is 41 × 26, inset 2 pixels into a 45 × 30 key at (x, y).
            p.drawRoundedRect(QRectF(k.x + 2, k.y + 2, 41, 26), 8, 8);
        }
    }
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    // The phone is scaled to the full height, and its 159:361 shape makes the width about 0.44 of
    // it: 56 pixels for a size of 128.
    const QImage scaled = phone.toImage().scaledToHeight(size, Qt::SmoothTransformation);
    QPainter p(&icon);
    // This centres the phone across: for size 128, (128 − 56) / 2 = 36.
    p.drawImage((size - scaled.width()) / 2, 0, scaled);
    return icon;
}

QIcon programIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(phoneIconImage(size)));
    return icon;
}

} // namespace norvik::ui
