#include "PeopleTestSupport.h"

#include "Meetings/People/PersonDossier.h"
#include "Meetings/People/PersonExportService.h"
#include "Meetings/People/SpeakerErasureService.h"
#include "Support/Platform/NotificationBus.h"

#include <QSignalSpy>

#include <qcoro/qcorotask.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace peopletest;

namespace {


// Local dates in the document: pinned to UTC for the test.
class UtcZone {
public:
    UtcZone()
    {
        if (const char* zone = std::getenv("TZ")) {
            m_previous = zone;
        }
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~UtcZone()
    {
        if (m_previous) {
            ::setenv("TZ", m_previous->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> m_previous;
};

std::string contents(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class PersonDossierTest : public EncryptedDatabaseTest {
protected:
    void SetUp() override
    {
        EncryptedDatabaseTest::SetUp();
        auto older = meeting("M1", "m1", "Kick-off");
        older.startedAt = at(1'700'000'000);
        add(older, {turn("M1", 0, "Ann", "Hello"), turn("M1", 1, "Bob", "Hi Ann"), turn("M1", 2, "Ann", "Two\nlines")});
        auto newer = meeting("M2", "m2", "Review");
        newer.startedAt = at(1'700'086'400);
        newer.workspaceID = "work";
        newer.protocolMD = "Ann presented.";
        add(newer, {turn("M2", 0, "Bob", "Go")});
        add(meeting("M3", "m3", "Unrelated"), {turn("M3", 0, "Bob", "Nothing")});
    }
    UtcZone utc;
};

}  // namespace

TEST_F(PersonDossierTest, TheDocumentListsMeetingsAndDescribesTheVoiceWithoutSamples)
{
    auto ann = voice("Ann");
    ann.isSynthetic = true;
    ann.embeddings = {{0.5F, 0.25F}, {1, 2}};
    ann.useCount = 3;
    ann.lastUsed = at(1'700'000'000) + 90s;
    ann.confirmations = {{"m2|S1", "m2", "S1", {1}, 4, at(1)}, {"x", std::nullopt, "S2", {1}, 4, at(1)},
                         {"m1|S1", "m1", "S1", {1}, 4, at(1)}};
    ASSERT_TRUE(people::replaceSpeakerProfiles(*database, {ann}, personal, {{}, {}, {}, at(1'700'000'000), {}}));
    auto otherAnn = voice("Ann");
    otherAnn.isSynthetic = true;
    ASSERT_TRUE(people::replaceSpeakerProfiles(*database, {otherAnn}, work, {{}, {}, {}, at(1'700'000'000), {}}));

    const auto dossier = people::personDossier(*database, "Ann", personal);
    ASSERT_TRUE(dossier);
    EXPECT_EQ(dossier->voice, (PersonDossier::Voice {{"m1", "m2"}, 2, ann.lastUsed, 3}));
    EXPECT_EQ(PersonExporter::render(*dossier, 90),
              "# Data about Ann\n"
              "\n"
              "Exported from Tallyhollow on this computer. It lists what this installation holds about Ann. Nothing "
              "was sent anywhere to produce it.\n"
              "\n"
              "**Scope.** Meetings are searched across the whole library. A saved voice belongs to a single "
              "workspace, and this export covers personal; another workspace may hold a separate one.\n"
              "\n"
              "## Saved voice\n"
              "\n"
              "A saved voice lets this installation recognize this person in later meetings.\n"
              "\n"
              "- Voice samples held: 2\n"
              "- Times used to recognize them: 3\n"
              "- Last used: 2023-11-14 22:14\n"
              "- Learned from: m1, m2\n"
              "\n"
              "The voice samples themselves are not included: they are stored as numbers, unreadable on their own, "
              "and handing out a copy would create a new biometric record rather than explain the existing one. They "
              "are deleted by *Forget Person* in the app, and automatically after 90 days without use.\n"
              "\n"
              "## Meetings (2)\n"
              "\n"
              "### Review\n"
              "\n"
              "- Date: 2023-11-15 22:13\n"
              "- Named in the summary: yes\n"
              "\n"
              "No speech is attributed to this person in this meeting.\n"
              "\n"
              "### Kick-off\n"
              "\n"
              "- Date: 2023-11-14 22:13\n"
              "- Named in the summary: no\n"
              "\n"
              "What they said (2 turns):\n"
              "\n"
              "> Hello\n"
              "\n"
              "> Two\nlines\n");
    EXPECT_EQ(dossier->appearances.size(), 2U);
    // The voice's numbers never reach the document.
    EXPECT_EQ(PersonExporter::render(*dossier, 90).find("0.5"), std::string::npos);
}

TEST_F(PersonDossierTest, AVoiceWithoutMeetingsOrDatesAndNoVoiceAtAll)
{
    auto zed = voice("Zed");
    zed.isSynthetic = true;
    ASSERT_TRUE(people::replaceSpeakerProfiles(*database, {zed}, personal, {{}, {}, {}, at(1'700'000'000), {}}));
    const std::string text = PersonExporter::render(*people::personDossier(*database, "Zed", personal), 30);
    EXPECT_NE(text.find("- Times used to recognize them: 0\n\nThe voice samples"), std::string::npos);
    EXPECT_NE(text.find("after 30 days without use."), std::string::npos);
    EXPECT_TRUE(text.ends_with("## Meetings (0)\n\nNo meeting names or records this person.\n"));

    const std::string bob = PersonExporter::render(*people::personDossier(*database, "Bob", personal), 90);
    EXPECT_NE(bob.find("## Saved voice\n\nNone. No voice recording of this person is stored for recognition.\n\n## "
                       "Meetings (3)"),
              std::string::npos);
}

TEST(PersonExporterBasename, OneDashPerRunOfOtherCharacters)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Team Lead #2", "team-lead-2-data"},
        {"Caf\u00e9 Crew", "caf\u00e9-crew-data"},
        {"Cafe\u0301 Crew", "caf\u00e9-crew-data"},  // decomposed accent
        {"--!?--", "person-data"},
        {"", "person-data"},
        {"  \u00c5sa   \u00d6berg ", "\u00e5sa-\u00f6berg-data"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PersonExporter::basename(name), expected);
    }
}

TEST_F(PersonDossierTest, TheServiceWritesAnOwnerOnlyFileAndReportsNothingToExport)
{
    const std::filesystem::path exports = folder / "Documents" / "Tallyhollow";
    PersonExportService service(database, [&] { return exports; }, [] { return WorkspaceID::personal(); },
                                [] { return 90; });
    QSignalSpy changed(&service, &PersonExportService::lastErrorChanged);

    const auto missing = QCoro::waitFor(service.exportPerson("Nobody"));
    EXPECT_FALSE(missing);
    EXPECT_EQ(service.lastError().toStdString(), "Nobody doesn't appear in any meeting, so there is nothing to export.");
    EXPECT_EQ(changed.count(), 1);

    const auto first = QCoro::waitFor(service.exportPerson("Ann"));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, exports / "ann-data.md");
    EXPECT_TRUE(service.lastError().isEmpty());
    EXPECT_EQ(changed.count(), 2);
    struct stat info {};
    ASSERT_EQ(::stat(first->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_TRUE(contents(*first).starts_with("# Data about Ann\n"));

    add(meeting("M4", "m4", "Later"), {turn("M4", 0, "Ann", "Again")});
    ASSERT_TRUE(QCoro::waitFor(service.exportPerson("Ann")));
    EXPECT_NE(contents(*first).find("## Meetings (3)"), std::string::npos);  // replaced, not added beside
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(PersonDossierTest, TheErasureServicePostsOnlyAfterASuccess)
{
    NotificationBus bus;
    QSignalSpy posted(&bus, &NotificationBus::posted);
    SpeakerErasureService service(database, bus);
    QSignalSpy changed(&service, &SpeakerErasureService::lastErrorChanged);
    sql("INSERT INTO naming_session (slug, payload, updated_at, review_state, created_at) VALUES "
        "('m1', '{\"n\":\"Ann\"}', '2024-01-01 00:00:00.000', 'awaiting', '2024-01-01 00:00:00.000')");

    EXPECT_FALSE(QCoro::waitFor(service.forget("Ann", personal)));
    EXPECT_EQ(service.lastError().toStdString(),
              "Finish naming speakers for 1 meeting(s) first. Otherwise saving that dialog would bring this voice back.");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(posted.count(), 0);

    ASSERT_TRUE(database->deleteNamingSessionUnlessCleanup("m1"));
    const auto outcome = QCoro::waitFor(service.forget("Ann", personal));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->rewrittenMeetingSlugs, (std::vector<std::string> {"m1"}));
    EXPECT_TRUE(service.lastError().isEmpty());
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(posted.count(), 2);
    EXPECT_EQ(posted.at(0).at(0).toString(), QStringLiteral("meetingTranscriptDidChange"));
    EXPECT_EQ(posted.at(0).at(1).value<NotificationUserInfo>(), (NotificationUserInfo {{QStringLiteral("slug"), QStringLiteral("m1")}}));
    EXPECT_EQ(posted.at(1).at(0).toString(), QStringLiteral("meetingsDidChange"));

    // Nothing left to rewrite: no transcript notice, still the one change notice.
    ASSERT_TRUE(QCoro::waitFor(service.forget("Ann", personal)));
    ASSERT_EQ(posted.count(), 3);
    EXPECT_EQ(posted.at(2).at(0).toString(), QStringLiteral("meetingsDidChange"));
    const auto plan = QCoro::waitFor(service.plan("Bob", personal));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->meetingSlugs, (std::vector<std::string> {"m1", "m3"}));
}
