#include "Support/ProductInfo.h"

#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

TEST(ProductInfo, ReleaseNotesAnchorKeepsLettersDigitsAndHyphens)
{
    const std::string page(ProductInfo::releaseNotesPage);
    const std::pair<const char*, std::string> cases[] = {
        {"2.4.1", page + "#241"},
        {"2.5 Beta-2", page + "#25beta-2"},
        {"1.0 (Build 7)", page + "#10build7"},
        {"...", page},
        {"", page},
        {" ( ) ", page},
    };
    for (const auto& [version, expected] : cases) {
        EXPECT_EQ(ProductInfo::releaseNotesURL(version), expected) << version;
    }
}

TEST(ProductInfo, FeedbackSubjectNamesTheVersionOrAQuestionMark)
{
    for (const auto& [version, subject] : {std::pair {"2.4.1", "Tallyhollow feedback (2.4.1)"},
                                           std::pair {"", "Tallyhollow feedback (?)"},
                                           std::pair {"1.0 & more", "Tallyhollow feedback (1.0 & more)"}}) {
        const QUrl url(QString::fromStdString(ProductInfo::feedbackMailtoURL(version)));
        ASSERT_TRUE(url.isValid());
        EXPECT_EQ(url.scheme(), "mailto");
        EXPECT_EQ(url.path(), QString::fromUtf8(ProductInfo::supportAddress.data()));
        // The subject survives the trip through the link, ampersand and all.
        EXPECT_EQ(QUrlQuery(url).queryItemValue("subject", QUrl::FullyDecoded), subject);
    }
}

}  // namespace
