// Qt's own dialogs behind the MessageBoxes and FileDialogs interfaces
// (offscreen).
#include "ui/qtdialogs.h"
#include "ui/qttranslations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

using namespace norvik;

// Qt's own dialogs in the user's language: under a Japanese locale the
// standard buttons are Japanese; a box may name its buttons itself.
TEST(QtDialogs, StandardButtonsSpeakJapaneseUnderAJapaneseLocale)
{
    QTranslator *translator = ui::installQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan));
    ASSERT_NE(translator, nullptr) << "Qt's translations (qt6-translations-l10n) are not installed";
    EXPECT_TRUE(translator->language().startsWith(u"ja")) << qPrintable(translator->language());

    ui::QtMessageBoxes boxes;
    QStringList seen;
    auto answerWith = [&](QMessageBox::StandardButton which) {
        QTimer::singleShot(0, [&seen, which] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen.clear();
            for (QAbstractButton *b : box->buttons())
                seen << b->text();
            box->button(which)->click();
        });
    };
    answerWith(QMessageBox::No);
    EXPECT_EQ(boxes.ask({QStringLiteral("削除しますか"), QStringLiteral("確認"), MessageIcon::Question,
                         MessageButtons::YesNoCancel}),
              MessageAnswer::No);
    ASSERT_EQ(seen.size(), 3);
    for (const QString &word : {QStringLiteral("はい"), QStringLiteral("いいえ"), QStringLiteral("キャンセル")})
        EXPECT_EQ(seen.filter(word).size(), 1) << qPrintable(word) << " " << qPrintable(seen.join(u'|'));

    answerWith(QMessageBox::Cancel);
    EXPECT_EQ(boxes.ask({QStringLiteral("閉じますか"),
                         QStringLiteral("確認"),
                         MessageIcon::Question,
                         MessageButtons::YesNoCancel,
                         {QStringLiteral("保留"), QStringLiteral("破棄"), QStringLiteral("戻る")}}),
              MessageAnswer::Cancel);
    seen.sort();
    EXPECT_EQ(seen, QStringList({QStringLiteral("保留"), QStringLiteral("戻る"), QStringLiteral("破棄")}));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

// The file dialogs start in the home folder, then in the folder of the file
// last chosen; a request with a full path starts there.
TEST(QtDialogs, FileDialogsStartAtHomeThenInTheLastFolder)
{
    ui::QtFileDialogs files;
    EXPECT_EQ(files.startPath(QString()), QDir::homePath());
    EXPECT_EQ(files.startPath(QStringLiteral("新規作成.TXT")), QDir::homePath() + QStringLiteral("/新規作成.TXT"));
    files.remember(QStringLiteral("/srv/写真/海.jpg"));
    EXPECT_EQ(files.startPath(QString()), QStringLiteral("/srv/写真"));
    EXPECT_EQ(files.startPath(QStringLiteral("/tmp/a.txt")), QStringLiteral("/tmp/a.txt"));
}

// Without xdg-open (xdg-utils) nothing on a plain desktop opens a file or a
// folder: the opener says so and what to install, with the path, and does
// not try.
TEST(QtDialogs, OpenerWithoutXdgOpenSaysWhatToInstall)
{
    QStringList looked;
    ui::QtDesktopOpener opener([&looked](const QString &name) {
        looked << name;
        return QString();
    });
    const QString path = QStringLiteral("/tmp/添付ファイル/見積書.pdf");
    const Status opened = opener.open(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.message(), QStringLiteral("ファイルを開くプログラムが見つかりません（xdg-open）。"
                                               "xdg-utils パッケージをインストールしてください。\n") +
                                    path);
    EXPECT_EQ(looked, QStringList{QStringLiteral("xdg-open")});
}
