// The list model: rows held, or read a page at a time when shown.
#include "ui/fieldtablemodel.h"

#include <gtest/gtest.h>

using norvik::ui::FieldTableModel;

namespace {

struct Row {
    QString name;
};

class PagedRows : public ::testing::Test {
protected:
    PagedRows()
    {
        // Rows past `readable` can not be read (a file that got shorter).
        model.setSource(1000, [this](int first, int count) {
            reads.push_back({first, count});
            std::vector<Row> rows;
            for (int n = first; n < first + count && n < readable; ++n)
                rows.push_back({QStringLiteral("row %1").arg(n)});
            return rows;
        });
    }
    QString at(int row) { return model.index(row, 0).data().toString(); }

    FieldTableModel<Row> model{{{QStringLiteral("Name"), &Row::name}}, nullptr};
    int readable = 1000;
    std::vector<std::pair<int, int>> reads;
};

} // namespace

TEST_F(PagedRows, OnlyTheRowsShownAreReadAndTheLastPagesKept)
{
    EXPECT_EQ(model.rowCount(), 1000);
    EXPECT_TRUE(reads.empty());
    EXPECT_EQ(at(0), QStringLiteral("row 0"));
    EXPECT_EQ(at(31), QStringLiteral("row 31"));
    EXPECT_EQ(at(999), QStringLiteral("row 999"));
    EXPECT_EQ(reads, (std::vector<std::pair<int, int>>{{0, 32}, {992, 8}}));

    // Every row once, forwards then backwards: right whatever page is kept.
    for (int r = 0; r < 1000; ++r)
        ASSERT_EQ(at(r), QStringLiteral("row %1").arg(r));
    for (int r = 999; r >= 0; --r)
        ASSERT_EQ(at(r), QStringLiteral("row %1").arg(r));
    // Going back and forth over the same few pages reads nothing more.
    const size_t before = reads.size();
    for (int i = 0; i < 100; ++i)
        at((i * 37) % 256);
    EXPECT_EQ(reads.size(), before);
    EXPECT_LT(reads.size(), 2 * 1000 / 32 + 4u);
}

TEST_F(PagedRows, RowsThatCanNotBeReadAreEmptyAndANewSourceStartsAfresh)
{
    readable = 500;
    EXPECT_EQ(at(499), QStringLiteral("row 499"));
    EXPECT_EQ(at(500), QString());
    EXPECT_EQ(at(999), QString());

    model.setSource(2, [](int first, int count) {
        std::vector<Row> rows;
        for (int n = first; n < first + count; ++n)
            rows.push_back({QStringLiteral("new %1").arg(n)});
        return rows;
    });
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(at(0), QStringLiteral("new 0"));
    EXPECT_FALSE(model.index(2, 0).isValid());
    model.setRows({{QStringLiteral("held")}});
    EXPECT_EQ(at(0), QStringLiteral("held"));
}
