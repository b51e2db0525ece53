#include "app/programfolder.h"
#include "store/recordfile.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWidget>

using namespace norvik;

namespace {

void mapJapaneseFonts()
{
    // The windows name the Windows Japanese fonts; IPA fonts stand in for them.
    QFont::insertSubstitution(QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic"));
    QFont::insertSubstitution(QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"));
    QFont::insertSubstitution(QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    mapJapaneseFonts();
    QApplication::setFont(QFont(QStringLiteral("MS PGothic"), 9));
    const QString title = QStringLiteral("ノルヴィク Ver 1.0");

    const ProgramFolder folder(ProgramFolder::executableDir());
    if (!folder.hasDataFolder()) {
        QMessageBox::critical(nullptr, title,
                              QStringLiteral("データフォルダ「★MailData」が見つかりません。\n%1\n"
                                             "プログラムを正しくインストールし直してください。")
                                  .arg(folder.dataFolder()));
        return 1;
    }
    if (Status s = folder.ensureOutputFolders(); !s.ok())
        QMessageBox::warning(nullptr, title, s.message());

    store::MailFile received(folder.receivedMailFile(), folder.receivedMailTemp());
    if (Status s = received.create(); !s.ok()) {
        QMessageBox::critical(nullptr, title, s.message());
        return 1;
    }

    // Until the phone window exists: a plain window with the mailbox count.
    QWidget window;
    window.setObjectName(QStringLiteral("MainForm"));
    window.setWindowTitle(title);
    auto *layout = new QVBoxLayout(&window);
    auto *count = new QLabel(QStringLiteral("累積数: %1").arg(received.count()), &window);
    count->setObjectName(QStringLiteral("Text4"));
    layout->addWidget(count);
    window.resize(240, 80);
    window.show();
    return QApplication::exec();
}
