#include "Settings/UI/ConsentTexts.h"

#include "Settings/Recording/InlineMarkdown.h"
#include "Settings/Store/AcknowledgementSheets.h"

#include <QStringList>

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
        {QStringLiteral("paragraphs"), [&] {
             QStringList paragraphs;
             for (const std::string& paragraph : sheet.paragraphs) {
                 paragraphs.append(text(InlineMarkdown::rendered(paragraph)));
             }
             return paragraphs;
         }()},
        {QStringLiteral("spokenParagraphs"), [&] {
             QStringList paragraphs;
             for (const std::string& paragraph : sheet.paragraphs) {
                 paragraphs.append(text(InlineMarkdown::spoken(paragraph)));
             }
             return paragraphs;
         }()},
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

QVariantMap ConsentTexts::speakerRecognition()
{
    return toMap(AcknowledgementSheetPresentation::speakerRecognition());
}

QString ConsentTexts::rendered(const QString& markdown)
{
    return QString::fromStdString(InlineMarkdown::rendered(markdown.toStdString()));
}
