/*
 * Builds a small Form window with the given object name and caption, whose only content is a
 * word-wrapped label that quotes the caption.
 */
#include "ui/placeholderform.h"

#include <QLabel>
#include <QVBoxLayout>

namespace norvik::ui {

PlaceholderForm::PlaceholderForm(const QString &objectName, const QString &caption)
    : Form(objectName, caption, Qt::Window)
{
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("「%1」は次の版で使えるようになります。").arg(caption), this);
    label->setWordWrap(true);
    layout->addWidget(label);
    resize(260, 80);
}

} // namespace norvik::ui
