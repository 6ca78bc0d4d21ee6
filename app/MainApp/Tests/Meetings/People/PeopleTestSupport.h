#pragma once

#include "LogCapture.h"
#include "MeetingsTestSupport.h"
#include "TemporaryFolder.h"

#include "Meetings/People/SpeakerProfiles.h"
#include "Naming/Voices/SpeakerAuthorityRecord.h"
#include "Naming/Voices/VoiceRecords.h"

#include <gtest/gtest.h>

namespace peopletest {

inline const WorkspaceID personal = WorkspaceID::personal();
inline const WorkspaceID work {"work"};

using namespace meetingstest;

// A meetings database file under a vault key (SQLCipher), with a second workspace "work".
class EncryptedDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeetingsDatabase::DatabaseKey key {};
        for (std::size_t i = 0; i < key.size(); ++i) {
            key[i] = std::uint8_t(0x3C ^ (i * 7));
        }
        auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
        ASSERT_TRUE(opened) << opened.error();
        database = *opened;
        sql("INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, '2024-01-01 00:00:00.000', "
            "'2024-01-01 00:00:00.000')");
    }

    void add(const MeetingRow& meeting, const std::vector<TranscriptTurnRow>& turns = {})
    {
        const auto written = database->upsert(meeting, {}, turns, {}, {}, {}, std::nullopt);
        ASSERT_TRUE(written) << written.error();
    }
    void sql(std::string_view statement) { exec(*database, statement); }
    Table query(std::string_view statement, SqlBindings bindings = {}) { return rows(*database, statement, bindings); }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
};

inline StoredSpeaker voice(std::string name, std::optional<std::string> personID = std::nullopt)
{
    StoredSpeaker speaker;
    speaker.name = std::move(name);
    speaker.personID = std::move(personID);
    return speaker;
}

inline SpeakerAuthorityRecord attestation(jsonenc::Timestamp attestedAt)
{
    return SpeakerAuthorityRecord {attestedAt, "operator-attestation", 4,
                                   "For each person you check: I have told them their voice is being saved, and I "
                                   "have the authority to save it.",
                                   "2.4", "signed form"};
}

}  // namespace peopletest
