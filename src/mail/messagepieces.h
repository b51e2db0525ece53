#pragma once

#include "core/status.h"
#include "mail/maillibrary.h"

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvik::mail {

// What a piece of a split message says of itself in its Content-Type:
// message/partial; id=...; number=N; total=T (RFC 2046 5.2.2).
struct PieceLabel {
    QString id;
    int number = 0;
    int total = 0; // 0 when the piece does not say (only the last piece must)
};

// The label of the message whose header block is `header`, when the message
// is a piece that can be put together with its others: message/partial at
// its top, an id, 1 <= number <= total (when given) <= kMaxPieces.
inline constexpr int kMaxPieces = 1000;
std::optional<PieceLabel> pieceLabel(QByteArrayView header);

// Writes into the file `path` the message that pieces make together (RFC
// 2046 5.2.2.2): the header fields of the first piece except Content-*,
// Subject, Message-ID, Encrypted and MIME-Version, in order; then those
// fields, in order, of the header of the enclosed message (the start of the
// contents, up to the first empty line; its other fields are dropped); the
// empty line; the rest of the contents as they are. `contents` are the
// files that hold the contents of the pieces, in number order.
Status joinPieces(QByteArrayView firstHeader, const QStringList &contents, const QString &path);

// The pieces of split messages met by one mail check, held back until
// their message is complete.
//
// A piece is received as any message (its content saved as its one file,
// "分割メール <id> <n>-<total>.txt"); instead of being stored, it waits here,
// its file in the pieces folder. Once every piece of a message has come,
// they are put together (join) and the whole message is received from that
// file and stored as one record, in place of the pieces. The pieces of a
// message that stays incomplete are stored one by one at the end of the
// check, as they came. While a piece is held it is neither stored nor
// deleted on the server: a check that dies or stops leaves it there, and
// the folder is cleared at the next start (AttachmentWork::leftovers).
//
// The original of a held piece (what the server sent) waits as a file in
// the originals' temporary folder, when one is given: a piece stored alone
// keeps it as its original; the pieces of a message put together leave
// theirs there (the record's original is the message they make), and the
// check's end removes what waits there (Originals::endWork).
class MessagePieces {
public:
    struct Piece {
        int n = 0;   // the message number on the server
        QString uid; // its unique id (empty when the server keeps none)
        PieceLabel label;
        QString name;      // what its file was saved as ("分割メール ...")
        ReceivedMail mail; // its one file: the piece's content; its original a file
    };
    enum class Held {
        No,        // not a piece to hold: store the message now
        Waiting,   // held; its message is not complete yet
        Completes, // held; its message is complete now (join)
    };

    explicit MessagePieces(QString folder, QString originalsFolder = {})
        : folder_(std::move(folder))
        , originalsFolder_(std::move(originalsFolder))
    {
    }
    ~MessagePieces() { clear(); }
    MessagePieces(const MessagePieces &) = delete;
    MessagePieces &operator=(const MessagePieces &) = delete;

    // Holds message n when it is a piece to put together (pieceLabel, its
    // content saved as its only file, its number not met before for its
    // id): its file moves into the pieces folder. `held` tells what became
    // of it; a failure when the file cannot move (then it is left where it
    // was).
    Status hold(int n, const QString &uid, const ReceivedMail &mail, Held &held);

    // Puts the pieces of the message the last hold completed together into a
    // file of the pieces folder, `path`; `pieces` gets them, in number
    // order. Their files go, and they are no longer held.
    Status join(QString &path, QList<Piece> &pieces);

    // The pieces of messages that did not complete, in server order; they
    // are no longer held (their files stay until restore or clear).
    QList<Piece> takeIncomplete();

    // Moves the file of a piece from takeIncomplete into `folder`, under the
    // name it was saved with; `piece.mail.files` names it there.
    Status restore(Piece &piece, const QString &folder) const;

    // Removes the pieces folder with all it holds.
    void clear();

private:
    struct Message {
        QMap<int, Piece> pieces;  // by number
        int total = 0;            // 0 while no piece said
        bool contradicts = false; // pieces that do not agree on the total
        bool complete() const;
    };
    QString fileOf(int n) const;

    QString folder_;
    QString originalsFolder_;
    QMap<QString, Message> messages_; // by id
    QString completed_;               // the id the last hold completed
};

} // namespace norvik::mail
