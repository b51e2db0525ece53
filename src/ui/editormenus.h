#pragma once

#include <QIcon>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QObject;
class QToolBar;
class QWidget;

namespace norvik::ui {

class EditorCommands;

// The editor's menus and tool bar of a window, wired to its EditorCommands:
//
//   "ファイル(&F)" mFile: 新規作成 mnew, 開く mopen, 印刷 mprint, mline, 終了 mend
//   "編集" medit: 全て選択 mall, 文頭へジャンプ matamajump, 文末へジャンプ
//       mbunmatujump, mline3, 切り取り mcut, コピー mcopy, 貼り付け mpaste
//   tbToolBar: New, Open | Print | Cut, Copy, Paste | Bold, Italic, Underline
//
// Every item has its name as objectName (tool bar keys their key), so a
// window adds its own items next to them: insertBefore("mcut", search),
// insertAfter("Open", makeKey(...)). 終了 closes the commands' window.
class EditorMenus {
public:
    struct Options {
        QString editTitle = QStringLiteral("編集");
        // False: the menu item 印刷 does nothing (the tool bar key prints).
        bool printFromMenu = true;
    };

    // Adds the two menus to `menuBar` and makes the tool bar (its keys
    // packed close) as a child of `toolBarParent`, for the window to place.
    EditorMenus(QMenuBar *menuBar, QWidget *toolBarParent, EditorCommands &commands);
    EditorMenus(QMenuBar *menuBar, QWidget *toolBarParent, EditorCommands &commands, const Options &options);

    QMenu *fileMenu() const { return fileMenu_; }
    QMenu *editMenu() const { return editMenu_; }
    QToolBar *toolBar() const { return toolBar_; }

    // The menu item or tool bar key of that name; null when there is none.
    QAction *item(const QString &name) const;
    // Puts `action` into the menu or tool bar of the item `name`, before or
    // after it.
    void insertBefore(const QString &name, QAction *action);
    void insertAfter(const QString &name, QAction *action);

    // A tool bar key like the others: its icon, `toolTip`, objectName `key`.
    static QAction *makeKey(QObject *parent, const QString &key, const QString &toolTip);
    // The 16 × 16 icon of a key (New, Open, Save, Print, Cut, Copy, Paste,
    // Bold, Italic, Underline), drawn at run time; empty for other keys.
    static QIcon keyIcon(const QString &key);

private:
    QWidget *holder(QAction *action) const;

    QMenu *fileMenu_ = nullptr;
    QMenu *editMenu_ = nullptr;
    QToolBar *toolBar_ = nullptr;
};

} // namespace norvik::ui
