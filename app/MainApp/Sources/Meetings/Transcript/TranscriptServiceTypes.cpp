#include "Meetings/Transcript/TranscriptServiceTypes.h"

#include <QCoreApplication>

QString MeetingTranscriptServiceError::errorDescription() const
{
    switch (kind) {
    case Kind::terminologyVariantConflict:
        return QStringLiteral("\u201C") + QString::fromStdString(variantText)
            + QStringLiteral("\u201D is already recognized as ") + QString::fromStdString(existingCanonicalText)
            + QStringLiteral(".");
    case Kind::operationInProgress:
        return QStringLiteral("A transcript update is already in progress.");
    case Kind::meetingNotFound:
        return QStringLiteral("This meeting is no longer available.");
    case Kind::noTranscript:
        return QStringLiteral("This meeting has no transcript to correct.");
    case Kind::turnNotFound:
        return QStringLiteral("The selected transcript turn is no longer available.");
    case Kind::invalidSelection:
        return QStringLiteral("Select a phrase within one transcript turn.");
    case Kind::selectionChanged:
        return QStringLiteral("The transcript changed. Select the phrase again and retry.");
    case Kind::selectionIncludesCorrection:
        return QStringLiteral("Select either an uncorrected phrase or one complete corrected phrase.");
    case Kind::emptyCorrectForm:
        return QStringLiteral("Enter a corrected form.");
    case Kind::unchangedCorrection:
        return QStringLiteral("The corrected form is the same as the selected text.");
    case Kind::persistenceFailed:
        return QStringLiteral("Couldn't save the correction. Try again.");
    }
    return {};
}

OutputProvenance generatedOutputProvenance(OutputContentKind kind, const OutputProvenanceDescriptor& descriptor,
                                           jsonenc::Timestamp generatedAt)
{
    OutputProvenance provenance;
    provenance.contentKind = kind;
    provenance.schemaVersion = 1;
    const QString version = QCoreApplication::applicationVersion();
    provenance.appVersion = version.isEmpty() ? std::string("?") : version.toStdString();
    provenance.provider = descriptor.provider;
    provenance.model = descriptor.model;
    provenance.execution = descriptor.execution;
    provenance.generatedAt = generatedAt;
    return provenance;
}
