#include "Settings/UI/ConsentTexts.h"

#include "Settings/Store/AcknowledgementSheets.h"

namespace {

QVariantMap toMap(const AcknowledgementSheetPresentation& sheet)
{
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    return {
        {QStringLiteral("title"), text(sheet.title)},
        {QStringLiteral("acknowledgement"), text(sheet.acknowledgement)},
        {QStringLiteral("note"), text(sheet.note)},
        {QStringLiteral("cancelTitle"), text(sheet.cancelTitle)},
        {QStringLiteral("confirmTitle"), text(sheet.confirmTitle)},
        {QStringLiteral("toggleID"), text(sheet.toggleID)},
        {QStringLiteral("cancelID"), text(sheet.cancelID)},
        {QStringLiteral("confirmID"), text(sheet.confirmID)},
    };
}

}  // namespace

QVariantMap ConsentTexts::recordingResponsibility()
{
    return toMap(AcknowledgementSheetPresentation::recordingResponsibility());
}

QVariantMap ConsentTexts::callDetection()
{
    return toMap(AcknowledgementSheetPresentation::callDetection());
}
