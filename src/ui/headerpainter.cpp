#include "ui/headerpainter.h"

#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionHeader>

namespace norvik::ui {

namespace {

// The edge colours of the desktop's three-dimensional look.
const QColor kHighlight(255, 255, 255);  // lit side of a raised edge
const QColor kDarkShadow(105, 105, 105); // shaded side of a raised edge
const QColor kShadow(160, 160, 160);     // a flat edge

// The style a painted header uses: the sections are ours, everything else
// (the area beyond the last section, sizes, drag indicators) is the look the
// header had, drawn by a style of the same kind.
class HeaderStyle : public QProxyStyle {
public:
    HeaderStyle(const QString &baseName, QStyle *previous)
        : QProxyStyle(baseName)
        , previous_(previous)
    {
    }

    // The header's own style before, null when it had none (it used the
    // application's).
    QStyle *previous() const { return previous_.data(); }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *header = qstyleoption_cast<const QStyleOptionHeader *>(option);
        if (element != CE_Header || !header) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        paintSection(*header, painter);
    }

private:
    static void paintSection(const QStyleOptionHeader &section, QPainter *painter)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        QRect r = section.rect;
        painter->fillRect(r, HeaderPainter::face());

        // A one-pixel edge inside the section less its last column.
        r.setRight(r.right() - 1);
        const bool pressed = section.state & State_Sunken;
        painter->setPen(pressed ? kShadow : kHighlight);
        painter->drawLine(r.topLeft(), r.topRight());
        painter->drawLine(r.topLeft(), r.bottomLeft());
        painter->setPen(pressed ? kShadow : kDarkShadow);
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());

        if (!section.text.isEmpty()) {
            r.setLeft(r.left() + 5);
            painter->setPen(HeaderPainter::caption());
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, section.text);
        }
        painter->restore();
    }

    QPointer<QStyle> previous_;
};

HeaderStyle *headerStyle(const QHeaderView *header)
{
    if (!header)
        return nullptr;
    for (QObject *child : header->children()) {
        if (auto *style = dynamic_cast<HeaderStyle *>(child))
            return style;
    }
    return nullptr;
}

} // namespace

void HeaderPainter::install(QHeaderView *header)
{
    if (!header || headerStyle(header))
        return;
    QStyle *own = header->testAttribute(Qt::WA_SetStyle) ? header->style() : nullptr;
    auto *style = new HeaderStyle(header->style()->name(), own);
    style->setParent(header); // goes with the header
    header->setStyle(style);
    header->viewport()->update();
}

void HeaderPainter::remove(QHeaderView *header)
{
    HeaderStyle *style = headerStyle(header);
    if (!style)
        return;
    header->setStyle(style->previous()); // null: the application's style again
    delete style;
    header->viewport()->update();
}

bool HeaderPainter::installed(const QHeaderView *header)
{
    return headerStyle(header) != nullptr;
}

} // namespace norvik::ui
