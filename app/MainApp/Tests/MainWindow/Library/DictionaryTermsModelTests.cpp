// The terms table's list model over the real store and an encrypted database: after every
// keystroke, edit and reload it lists exactly what the filter keeps, keeps the rows the filter
// kept in place, and tells a view only what it may rely on (checked by Qt's model tester).
#include "MainWindow/Library/UI/DictionaryTermsModel.h"

#include "Cleanup/DictionaryFormatting.h"
#include "Cleanup/TerminologyStore.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "TemporaryFolder.h"

#include <qcoro/qcorotask.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class DictionaryTermsModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const MeetingsDatabase::DatabaseKey key {6, 5, 4};
        db = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        for (int t = 0; t < 40; ++t) {
            std::vector<std::string> spellings {"spelling " + std::to_string(t)};
            if (t % 3 == 0) spellings.push_back("kube " + std::to_string(t));
            ASSERT_TRUE(db->createOrMergeTerminologyEntry("Term " + std::to_string(t), spellings, WorkspaceID::personal(),
                                                          t % 5 != 0, now));
        }
        store = std::make_unique<TerminologyStore>(db, [] { return WorkspaceID::personal(); });
        model.follow(store.get());
        QCoro::waitFor(store->reload());
        ASSERT_EQ(store->entries().size(), 40U);
    }

    std::vector<QString> listed() const
    {
        std::vector<QString> ids;
        for (int row = 0; row < model.rowCount(); ++row) ids.push_back(model.termID(row));
        return ids;
    }

    std::vector<QString> kept(const std::string& query) const
    {
        std::vector<QString> ids;
        for (const auto& row : DictionaryFormatting::filter(store->entries(), query)) ids.push_back(QString::fromStdString(row.entry.id));
        return ids;
    }

    const jsonenc::Timestamp now {std::chrono::seconds(5)};
    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> db;
    std::unique_ptr<TerminologyStore> store;
    DictionaryTermsModel model;
    QAbstractItemModelTester tester {&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(DictionaryTermsModelTest, EveryKeystrokeListsWhatTheFilterKeeps)
{
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    const char* const typed[] = {"k", "ku", "kube", "kube 1", "kube", "", "term 1", "term 12", "nothing", "", "  ", "3"};
    for (const char* query : typed) {
        SCOPED_TRACE(query);
        store->setSearchText(query);
        EXPECT_EQ(listed(), kept(query));
    }
    EXPECT_EQ(resets.count(), 0) << "a few runs of rows move in place";
    EXPECT_GT(removed.count(), 0);

    // A row both filters keep keeps its place: a view's item for it stays.
    const QString both = kept("kube 3").front();
    store->setSearchText("kube");
    const auto ids = listed();
    const int at = int(std::ranges::find(ids, both) - ids.begin());
    ASSERT_LT(at, model.rowCount());
    const QPersistentModelIndex item = model.index(at);
    for (const char* query : {"kube 3", "kube"}) {
        store->setSearchText(query);
        ASSERT_TRUE(item.isValid()) << query;
        EXPECT_EQ(model.data(item, DictionaryTermsModel::termIDRole).toString(), both) << query;
    }
    EXPECT_EQ(item.row(), at);
}

TEST_F(DictionaryTermsModelTest, RolesFollowAnEditAndAReload)
{
    store->setSearchText("term 1");
    const int rows = model.rowCount();
    ASSERT_GT(rows, 2);
    const QString first = model.termID(0);
    auto row = *store->entry(first.toStdString());
    EXPECT_EQ(model.data(model.index(0), DictionaryTermsModel::canonicalTextRole).toString(), QString::fromStdString(row.entry.canonicalText));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(QCoro::waitFor(store->setEnabled(row.entry.id, !row.isEnabled, nullptr)));
    EXPECT_GT(changed.count(), 0);
    EXPECT_EQ(model.rowCount(), rows);
    EXPECT_EQ(model.data(model.index(0), DictionaryTermsModel::isEnabledRole).toBool(), !row.isEnabled);
    EXPECT_EQ(model.data(model.index(0), DictionaryTermsModel::a11yLabelRole).toString().endsWith(QStringLiteral(", paused")),
              row.isEnabled);

    // A term added elsewhere and a deleted one: the next reload lists exactly the filter's rows.
    ASSERT_TRUE(db->createOrMergeTerminologyEntry("Term 1000", {"spelling 1000"}, WorkspaceID::personal(), true, now));
    ASSERT_TRUE(QCoro::waitFor(store->remove(*store->entry(model.termID(1).toStdString()))));
    QCoro::waitFor(store->reload());
    EXPECT_EQ(listed(), kept("term 1"));
    EXPECT_EQ(model.data(model.index(0), DictionaryTermsModel::variantsRole).toStringList().size(),
              int(store->entry(model.termID(0).toStdString())->entry.variants.size()));

    model.follow(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
