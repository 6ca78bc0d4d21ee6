#include "App/SpeakerMatcherFactory.h"

#include "Meetings/People/SpeakerProfiles.h"
#include "Settings/Store/AppSettings.h"

#include <QPointer>

namespace AppSpeakerMatcherFactory {

SpeakerMatcherFactory make(const AppSettings& settings, std::shared_ptr<MeetingsDatabase> database,
                           VoicePseudonymizer pseudonyms)
{
    QPointer<const AppSettings> watched(&settings);
    return [watched, database = std::move(database), pseudonyms](const WorkspaceID& workspace) {
        std::shared_ptr<SpeakerProfileStore> store;
        if (watched && watched->speakerRecognitionInEffect() && database) {
            store = std::make_shared<WorkspaceScopedProfileStore>(database, workspace);
        } else {
            store = std::make_shared<NoSpeakerProfileStore>();
        }
        return std::make_shared<SpeakerMatcher>(std::move(store), SpeakerMatcher::defaultThreshold,
                                                SpeakerMatcher::defaultConfidenceMargin, pseudonyms);
    };
}

SpeakerMatcherMaker maker(VoicePseudonymizer pseudonyms)
{
    return [pseudonyms](std::shared_ptr<MeetingsDatabase> database, const WorkspaceID& workspace, float threshold,
                        float margin) {
        return std::make_shared<SpeakerMatcher>(std::make_shared<WorkspaceScopedProfileStore>(std::move(database), workspace),
                                                threshold, margin, pseudonyms);
    };
}

}  // namespace AppSpeakerMatcherFactory
