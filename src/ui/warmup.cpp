#include "ui/warmup.h"

#include "core/cp932.h"
#include "ui/editormenus.h"
#include "ui/formkit.h"

#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>
#include <QWidget>

namespace norvik::ui {

void warmUpControls()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    const QString sample = QStringLiteral("件名 差出人 日付 本文 受信メールの一覧です。ABCabc0123（）「」、。①");
    QWidget window;
    window.resize(640, 480);
    auto *menus = new QMenuBar(&window);
    menus->addMenu(QStringLiteral("ファイル(&F)"))->addAction(QStringLiteral("新規作成"));
    auto *tools = new QToolBar(&window);
    tools->addAction(QStringLiteral("新規作成"));
    auto *face = button(&window, QStringLiteral("warm"), QStringLiteral("    一件削除"), 0, 500, 1335, 375);
    setButtonFace(face, QColor(255, 128, 255), QColor(255, 200, 255));
    for (double points : {9.75, 12.0}) {
        auto *box = new QLineEdit(sample, &window);
        box->setFont(pointFont(QStringLiteral("MS PGothic"), points));
    }
    auto *body = new QPlainTextEdit(sample, &window);
    body->setFont(pointFont(QStringLiteral("MS Gothic"), 11.25));
    body->setGeometry(0, 200, 600, 200);
    auto *list = new QTreeView(&window);
    auto *model = new QStandardItemModel(2, 3, list);
    model->setHorizontalHeaderLabels({QStringLiteral("Subject"), QStringLiteral("From"), QStringLiteral("Date")});
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            model->setItem(r, c, new QStandardItem(sample));
    list->setModel(model);
    setUpReportList(list);
    list->setGeometry(0, 40, 600, 150);
    auto *status = new QStatusBar(&window);
    status->setGeometry(0, 450, 640, 25);

    // Painting into an image polishes, lays out and draws every control
    // (glyphs of the Japanese fonts included) without a window on screen.
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    window.render(&image);

    // The editor windows' tool bar keys are drawn once per program, and the
    // cp932 tables are built on first use: both here rather than at the
    // first click on a window that shows them.
    for (const char *key : {"New", "Open", "Save", "Print", "Cut", "Copy", "Paste", "Bold", "Italic", "Underline"})
        EditorMenus::keyIcon(QString::fromLatin1(key));
    cp932::decode("\x8e\xf3\x90\x4d");
}

} // namespace norvik::ui
