#include "Settings/Window/ThirdPartyLicensesPresentation.h"

#include <QUrl>
#include <QVariantList>

namespace ThirdPartyLicensesPresentation {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

std::optional<std::string> sourceLabel(const ThirdPartyNotices::Entry& entry)
{
    if (entry.sourceDescription.empty()) {
        return std::nullopt;
    }
    return entry.kind == "model" ? "Source model" : "Dependency";
}

bool isLink(const std::string& address)
{
    const QUrl url(qs(address), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

QString countLine(int entries)
{
    return QString::number(entries) + QStringLiteral(" components");
}

QVariantMap entry(const ThirdPartyNotices::Entry& entry)
{
    QVariantList notices;
    for (const ThirdPartyNotices::AdditionalNotice& notice : entry.additionalNotices) {
        const bool linked = notice.canonicalURL && isLink(*notice.canonicalURL);
        const bool fullText = notice.licenseText && *notice.licenseText != notice.text;  // equal text shows once
        notices.append(QVariantMap {{QStringLiteral("id"), qs(notice.id)},
                                    {QStringLiteral("title"), qs(notice.title)},
                                    {QStringLiteral("link"), linked ? qs(*notice.canonicalURL) : QString()},
                                    {QStringLiteral("text"), qs(notice.text)},
                                    {QStringLiteral("licenseText"), fullText ? qs(*notice.licenseText) : QString()}});
    }
    const auto label = sourceLabel(entry);
    return {
        {QStringLiteral("id"), qs(entry.id)},
        {QStringLiteral("displayName"), qs(entry.displayName)},
        {QStringLiteral("sourceLabel"), label ? qs(*label) : QString()},
        {QStringLiteral("sourceDescription"), qs(entry.sourceDescription)},
        {QStringLiteral("copyright"), qs(entry.copyright)},
        {QStringLiteral("attribution"), qs(entry.attribution)},
        {QStringLiteral("modificationNote"), qs(entry.modificationNote)},
        {QStringLiteral("conversionNote"), qs(entry.conversionNote)},
        {QStringLiteral("hasRevision"), entry.revision.has_value()},
        {QStringLiteral("revision"), qs(entry.revision.value_or(""))},
        {QStringLiteral("sourceURL"), qs(entry.sourceURL)},
        {QStringLiteral("sourceIsLink"), isLink(entry.sourceURL)},
        {QStringLiteral("licenseURL"), qs(entry.canonicalURL)},
        {QStringLiteral("licenseIsLink"), isLink(entry.canonicalURL)},
        {QStringLiteral("requiredNotice"), qs(entry.requiredNotice)},
        {QStringLiteral("redistributionConditions"), qs(entry.redistributionConditions)},
        {QStringLiteral("acceptableUseRestrictions"), qs(entry.acceptableUseRestrictions)},
        {QStringLiteral("gatedTermsAcceptanceEvidence"), qs(entry.gatedTermsAcceptanceEvidence)},
        {QStringLiteral("disclaimer"), qs(entry.disclaimer)},
        {QStringLiteral("licenseText"), qs(entry.licenseText)},
        {QStringLiteral("notices"), notices},
    };
}

}  // namespace ThirdPartyLicensesPresentation
