#include <Vocalbrook/Diarizer/DiarizationDER.h>
#include <Vocalbrook/Diarizer/HungarianAssignment.h>

#include <gtest/gtest.h>

#include <limits>

using namespace vocalbrook;

TEST(HungarianAssignment, MaximumScoreAssignments)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<std::vector<double>> scores;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"no rows", {}, {}},
        {"one empty row", {{}}, {-1}},
        {"square", {{0.9, 0.1}, {0.8, 0.7}}, {0, 1}},
        {"more rows than columns", {{0.9, 0.1}, {0.8, 0.7}, {0.5, 0.6}}, {0, 1, -1}},
        {"more columns than rows", {{0.9, 0.1, 0.3}, {0.8, 0.7, 0.2}}, {0, 1}},
        {"equal totals follow the order of work", {{1, 2}, {3, 4}}, {1, 0}},
        {"all equal", {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}, {0, 1, 2}},
        {"NaN is the worst", {{nan, 0.5}, {0.4, 0.3}}, {1, 0}},
        {"+inf is the worst too", {{inf, 0.5}, {0.4, 0.3}}, {1, 0}},
        {"one column, three rows", {{0.5}, {0.5}, {0.5}}, {0, -1, -1}},
        {"nothing finite", {{nan, nan}, {nan, nan}}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HungarianAssignment::maxScoreAssignment(c.scores), c.expected);
    }
}

TEST(HungarianAssignment, LeastCostOnIntegerMatrices)
{
    const std::vector<std::int64_t> costs{4, 1, 3, 2, 0, 5, 3, 2, 2};
    EXPECT_EQ(HungarianAssignment::solve(costs, 3), (std::vector<std::int64_t>{1, 0, 2}));
    EXPECT_TRUE(HungarianAssignment::solve({}, 0).empty());
    // Costs near the top of the range still come out exact.
    const std::int64_t big = std::int64_t{1} << 50;
    const std::vector<std::int64_t> wide{big + 5, big, big, big + 5};
    EXPECT_EQ(HungarianAssignment::solve(wide, 2), (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(HungarianAssignment::infinity, 2'305'843'009'213'693'951);
}

TEST(DiarizationErrorRate, ReferenceCases)
{
    const std::vector<DERSpeakerSegment> refA{{"A", 0, 10}};
    const std::vector<DERSpeakerSegment> hypXY{{"x", 0, 6}, {"y", 6, 10}};

    const auto plain = DiarizationDER::compute(refA, hypXY, 0.01, 0);
    EXPECT_NEAR(plain.confusion, 4.0, 1e-9);
    EXPECT_EQ(plain.miss, 0);
    EXPECT_EQ(plain.falseAlarm, 0);
    EXPECT_NEAR(plain.totalRefSpeech, 10.0, 1e-9);
    EXPECT_NEAR(plain.der, 0.4, 1e-12);
    EXPECT_EQ(plain.mapping, (std::map<std::string, std::string>{{"x", "A"}}));

    const auto collared = DiarizationDER::compute(refA, hypXY, 0.01, 0.5);
    EXPECT_NEAR(collared.totalRefSpeech, 9.5, 1e-9);
    EXPECT_NEAR(collared.confusion, 3.75, 1e-9);
    EXPECT_NEAR(collared.der, 0.394736842, 1e-6);

    const auto overlapped
        = DiarizationDER::compute({{"A", 0, 4}, {"B", 3, 6}}, {{"x", 0, 6}}, 0.1, 0);
    EXPECT_EQ(overlapped.mapping, (std::map<std::string, std::string>{{"x", "A"}}));
    EXPECT_NEAR(overlapped.miss, 1.0, 1e-9);
    EXPECT_NEAR(overlapped.confusion, 2.0, 1e-9);
    EXPECT_NEAR(overlapped.totalRefSpeech, 7.0, 1e-9);
    EXPECT_NEAR(overlapped.der, 3.0 / 7.0, 1e-12);

    const auto relabelled = DiarizationDER::compute({{"A", 0, 3}, {"B", 3, 5}}, {{"b", 3, 5}, {"a", 0, 3}});
    EXPECT_EQ(relabelled.der, 0);
    EXPECT_EQ(relabelled.mapping, (std::map<std::string, std::string>{{"a", "A"}, {"b", "B"}}));
}

TEST(DiarizationErrorRate, EmptyAndDegenerateInputs)
{
    const auto noHypothesis = DiarizationDER::compute({{"A", 0, 2}}, {});
    EXPECT_EQ(noHypothesis.miss, noHypothesis.totalRefSpeech);
    EXPECT_EQ(noHypothesis.der, 1);

    const auto noReference = DiarizationDER::compute({}, {{"x", 1, 3}});
    EXPECT_EQ(noReference.der, 0);
    EXPECT_NEAR(noReference.falseAlarm, 2.0, 1e-9);
    EXPECT_TRUE(noReference.mapping.empty());

    EXPECT_EQ(DiarizationDER::compute({}, {}), DERResult{});

    // A hypothesis label whose assigned column shares no frame stays unmapped.
    const auto apart = DiarizationDER::compute({{"A", 0, 1}}, {{"x", 0, 1}, {"y", 2, 3}});
    EXPECT_EQ(apart.mapping, (std::map<std::string, std::string>{{"x", "A"}}));
    EXPECT_NEAR(apart.falseAlarm, 1.0, 1e-9);

    // An empty segment names its label and reaches its end but scores and collars nothing.
    const auto withEmpty = DiarizationDER::compute({{"A", 0, 1}, {"B", 5, 5}}, {{"x", 0, 1}, {"z", 9, 8}}, 0.1, 0.4);
    EXPECT_EQ(withEmpty.mapping, (std::map<std::string, std::string>{{"x", "A"}}));
    EXPECT_NEAR(withEmpty.totalRefSpeech, 0.6, 1e-9);  // only A's own boundaries are collared
    EXPECT_EQ(withEmpty.der, 0);
}
