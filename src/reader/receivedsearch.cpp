/*
 * Keeps a search index over all received mail in step with the received-mail file. refresh()
 * starts a background build when the index is not current for the file, and the build's progress
 * and its end are posted back to this object's thread. Each change to the file is bracketed by
 * beforeChange() and afterChange(), which drop removed rows from the index or mark it stale and
 * rebuild it. Only the first failure is kept, and it turns the search off for good.
 */
#include "reader/receivedsearch.h"

#include "mail/mailindex.h"

#include <QMetaObject>

#include <algorithm>

namespace norvik::reader {

ReceivedSearch::ReceivedSearch(mail::Inbox &inbox, mail::Inbox::Files files, QString indexPath, QObject *parent)
    : QObject(parent)
    , inbox_(inbox)
    , files_(std::move(files))
    , indexPath_(std::move(indexPath))
{
}

ReceivedSearch::~ReceivedSearch()
{
    // Before the object goes: the build's callbacks post to it.
    build_.cancel();
    build_.wait();
}

void ReceivedSearch::fail(const QString &what)
{
    if (failure_.isEmpty())
        failure_ = QStringLiteral("全メールの検索は使えません（%1）").arg(what);
}

bool ReceivedSearch::ensureOpen()
{
    if (failed())
        return false;
    if (!index_)
        index_ = std::make_unique<mail::MailIndex>(indexPath_);
    if (Status s = index_->open(); !s.ok()) {
        fail(QStringLiteral("索引を開けません"));
        return false;
    }
    return true;
}

void ReceivedSearch::refresh()
{
    if (build_.running() || !ensureOpen())
        return;
    if (index_->isCurrentFor(inbox_.file()))
        return;
    done_ = 0;
    total_ = 0;
    mail::MailIndexBuild::Files files{indexPath_, files_.records, files_.temp, files_.originals};
    build_.start(
        std::move(files),
        [this](int done, int total) {
            // The callbacks run on the build's thread, so each one posts a queued call that runs
            // on this object's thread.
            QMetaObject::invokeMethod(
                this,
                [this, done, total] {
                    done_ = done;
                    total_ = total;
                    Q_EMIT progress(done, total);
                },
                Qt::QueuedConnection);
        },
        [this](const Status &result, bool cancelled) {
            QMetaObject::invokeMethod(
                this,
                [this, ok = result.ok(), cancelled] {
                    // A cancelled build counts as neither failure nor success: stale_ stays as it
                    // was, and the next refresh() starts the build again.
                    if (!ok && !cancelled)
                        fail(QStringLiteral("索引を作成できません"));
                    if (ok && !cancelled)
                        stale_ = false;
                    Q_EMIT buildEnded();
                },
                Qt::QueuedConnection);
        });
}

std::optional<std::vector<int>> ReceivedSearch::query(const QString &text)
{
    // While stale_ is set, the index lags behind a change to the file, so nullopt is returned
    // instead of out-of-date rows.
    if (stale_ || !ensureOpen())
        return std::nullopt;
    Status error;
    std::vector<int> rows = index_->query(text, &error);
    if (!error.ok()) {
        fail(QStringLiteral("索引を読めません"));
        return std::nullopt;
    }
    // The index answers newest first; the list shows the file's order.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

void ReceivedSearch::beforeChange()
{
    build_.cancel();
    build_.wait();
    // The build is stopped before this is recorded, so afterChange() can tell the index whether it
    // matched the file before the change.
    wasCurrent_ = ensureOpen() && index_->isCurrentFor(inbox_.file());
}

void ReceivedSearch::afterChange(int first, int last, bool changed)
{
    if (!ensureOpen())
        return;
    // An empty range, such as first 3 and last 2, removes nothing from the index.
    if (changed && last >= first) {
        if (Status s = index_->removed(inbox_.file(), first, last, wasCurrent_); !s.ok()) {
            fail(QStringLiteral("索引を更新できません"));
            return;
        }
    }
    if (changed && !index_->isCurrentFor(inbox_.file()))
        stale_ = true;
    wasCurrent_ = false;
    refresh();
}

void ReceivedSearch::cancel()
{
    build_.cancel();
}

} // namespace norvik::reader
