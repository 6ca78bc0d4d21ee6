#include "MainWindow/Library/UI/LibraryContext.h"

#include "MainWindow/Library/UI/DictionarySectionModel.h"
#include "Support/Platform/AppNotificationName.h"

LibraryContext::LibraryContext(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (m_services.notifications) {
        m_services.notifications->observe(AppNotificationName::showDictionaryTermInMain, this,
                                          [this](const NotificationUserInfo& info) { dictionaryRequested(info); });
    }
}

void LibraryContext::attachDictionary(DictionarySectionModel* section)
{
    m_dictionary = section;
}

std::optional<NotificationUserInfo> LibraryContext::takeDictionaryRequest()
{
    auto request = std::move(m_pendingDictionaryRequest);
    m_pendingDictionaryRequest.reset();
    return request;
}

void LibraryContext::dictionaryRequested(const NotificationUserInfo& info)
{
    if (m_dictionary) {
        m_dictionary->showTerm(info);
        return;
    }
    m_pendingDictionaryRequest = info;
}
