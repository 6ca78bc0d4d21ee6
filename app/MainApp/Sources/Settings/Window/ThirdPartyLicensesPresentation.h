#pragma once

#include "Inference/ThirdPartyNotices.h"

#include <QString>
#include <QVariantMap>

// What the "Third-Party Licenses" page shows of one component of the bundled notices.
namespace ThirdPartyLicensesPresentation {

// "Source model" for a model, "Dependency" for anything else; none without a source description.
std::optional<std::string> sourceLabel(const ThirdPartyNotices::Entry& entry);
// An address that parses as a URL with a scheme is a link; anything else is shown as text.
bool isLink(const std::string& address);
// "12 components"
QString countLine(int entries);
// Every field the page shows, ready for QML:
// {id, displayName, sourceLabel, sourceDescription, copyright, attribution, modificationNote,
//  conversionNote (empty: no field), hasRevision, revision, sourceURL, sourceIsLink,
//  licenseURL, licenseIsLink, requiredNotice, redistributionConditions, acceptableUseRestrictions,
//  gatedTermsAcceptanceEvidence, disclaimer, licenseText,
//  notices: [{id, title, link (empty: none), text, licenseText (empty: shown once)}]}
QVariantMap entry(const ThirdPartyNotices::Entry& entry);

}  // namespace ThirdPartyLicensesPresentation
