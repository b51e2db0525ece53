// The coloured list headers, checked on rendered pictures of a list with
// three columns (the last one without a caption) and room to their right.
#include "ui/headerpainter.h"

#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace norvik::testing {
namespace {

using ui::HeaderPainter;

const QRgb kFace = qRgb(58, 119, 165);
const QRgb kWhite = qRgb(255, 255, 255);

bool grey(QRgb c)
{
    return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
}

bool whitish(QRgb c)
{
    return qRed(c) >= 230 && qGreen(c) >= 230 && qBlue(c) >= 230;
}

// A report list: "Subject", "From" and an empty caption, 120 + 80 + 80
// pixels wide in a list of 400.
class ReportList {
public:
    ReportList()
    {
        model.setHorizontalHeaderLabels({QStringLiteral("Subject"), QStringLiteral("From"), QString()});
        view.setModel(&model);
        header()->setStretchLastSection(false);
        header()->setSectionsClickable(true);
        header()->resizeSection(0, 120);
        header()->resizeSection(1, 80);
        header()->resizeSection(2, 80);
        view.resize(400, 150);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    QHeaderView *header() const { return view.header(); }
    // Section i in the header's viewport.
    QRect section(int i) const
    {
        return {header()->sectionViewportPosition(i), 0, header()->sectionSize(i), header()->viewport()->height()};
    }
    // The colour at a point of the header's viewport, as the list shows it.
    QRgb at(const QImage &picture, QPoint p) const
    {
        return picture.pixel(header()->viewport()->mapTo(&view, p)) | 0xFF000000u;
    }
    QImage picture() { return view.grab().toImage(); }

    // The whitish points inside section i (its edge left out).
    QList<QPoint> captionPoints(const QImage &picture, int i) const
    {
        const QRect inside = section(i).adjusted(2, 2, -3, -2);
        QList<QPoint> points;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                if (whitish(at(picture, {x, y})))
                    points << QPoint(x, y);
            }
        }
        return points;
    }

    QStandardItemModel model;
    QTreeView view;
};

TEST(HeaderPainter, SectionsGetTheFaceAndAWhiteCaptionFivePixelsIn)
{
    ReportList list;
    HeaderPainter::install(list.header());
    const QImage picture = list.picture();
    const int h = list.section(0).height();

    for (int i = 0; i < 3; ++i) {
        const QRect s = list.section(i);
        EXPECT_EQ(list.at(picture, {s.right() - 6, h / 2}), kFace) << "section " << i;
    }

    // "Subject": white, from 5 pixels in, centred on the middle line.
    const QList<QPoint> caption = list.captionPoints(picture, 0);
    ASSERT_FALSE(caption.isEmpty());
    int left = INT_MAX, top = INT_MAX, bottom = 0;
    for (const QPoint &p : caption) {
        left = std::min(left, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    EXPECT_GE(left, list.section(0).left() + 5);
    EXPECT_LE(left, list.section(0).left() + 7);
    EXPECT_NEAR((top + bottom) / 2.0, (h - 1) / 2.0, 2.0);
    EXPECT_FALSE(list.captionPoints(picture, 1).isEmpty());

    // The empty caption: face and edge, no text.
    EXPECT_TRUE(list.captionPoints(picture, 2).isEmpty());
}

TEST(HeaderPainter, RaisedEdgeFlatWhilePressed)
{
    ReportList list;
    HeaderPainter::install(list.header());
    const QRect s = list.section(0);
    const QPoint top(s.left() + 60, 0), bottom(s.left() + 60, s.bottom()), right(s.right() - 1, s.height() / 2);

    QImage picture = list.picture();
    EXPECT_EQ(list.at(picture, top), kWhite);
    EXPECT_EQ(list.at(picture, {s.left(), s.height() / 2}), kWhite);
    const QRgb dark = list.at(picture, bottom);
    EXPECT_TRUE(grey(dark) && dark != kWhite) << std::hex << dark;
    EXPECT_EQ(list.at(picture, right), dark);
    EXPECT_EQ(list.at(picture, {s.right(), s.height() / 2}), kFace); // the edge is 1 pixel in

    QTest::mousePress(list.header()->viewport(), Qt::LeftButton, {}, {s.left() + 60, s.height() / 2});
    picture = list.picture();
    const QRgb flat = list.at(picture, top);
    EXPECT_TRUE(grey(flat) && flat != kWhite && flat != dark) << std::hex << flat;
    EXPECT_EQ(list.at(picture, bottom), flat);
    EXPECT_EQ(list.at(picture, right), flat);

    QTest::mouseRelease(list.header()->viewport(), Qt::LeftButton, {}, {s.left() + 60, s.height() / 2});
    EXPECT_EQ(list.at(list.picture(), top), kWhite);
}

TEST(HeaderPainter, TheAreaRightOfTheLastSectionIsLeftAlone)
{
    ReportList list;
    const QPoint beyond(list.section(2).right() + 40, list.section(2).height() / 2);
    const QRgb before = list.at(list.picture(), beyond);

    HeaderPainter::install(list.header());

    const QRgb after = list.at(list.picture(), beyond);
    EXPECT_NE(after, kFace);
    EXPECT_EQ(after, before);
}

// Each list gets back what it had, whichever is removed first and whatever
// style it had of its own.
TEST(HeaderPainter, RemoveGivesEachListItsOwnPaintingBack)
{
    std::unique_ptr<QStyle> own(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_TRUE(own);
    ReportList plain, styled;
    styled.header()->setStyle(own.get());
    const QPoint middle(plain.section(0).right() - 6, plain.section(0).height() / 2);

    HeaderPainter::install(plain.header());
    HeaderPainter::install(plain.header()); // a second install changes nothing
    HeaderPainter::install(styled.header());
    ASSERT_EQ(plain.at(plain.picture(), middle), kFace);
    ASSERT_EQ(styled.at(styled.picture(), middle), kFace);

    HeaderPainter::remove(plain.header());
    EXPECT_FALSE(HeaderPainter::installed(plain.header()));
    EXPECT_FALSE(plain.header()->testAttribute(Qt::WA_SetStyle));
    EXPECT_EQ(plain.header()->style(), plain.view.style());
    EXPECT_NE(plain.at(plain.picture(), middle), kFace);
    EXPECT_EQ(styled.at(styled.picture(), middle), kFace);

    HeaderPainter::remove(styled.header());
    EXPECT_EQ(styled.header()->style(), own.get());
    EXPECT_NE(styled.at(styled.picture(), middle), kFace);
    styled.header()->setStyle(nullptr);
}

} // namespace
} // namespace norvik::testing
