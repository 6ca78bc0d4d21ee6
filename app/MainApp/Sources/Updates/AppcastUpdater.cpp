#include "Updates/AppcastUpdater.h"

#include "Support/Logging.h"
#include "Support/Platform/BootClockTimer.h"

#include <openssl/evp.h>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QXmlStreamReader>

#include <qcoro/qcorosignal.h>

TALLYHOLLOW_LOG(lcAppcast, "Updates")

namespace Appcast {

namespace {

// Our own element names, under our namespace, beside RSS's <title> and <link>.
constexpr auto appcastNamespace = "https://tallyhollow.com/xmlns/appcast";

bool truthy(const QString& text)
{
    const QString t = text.trimmed().toLower();
    return t.isEmpty() || t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1");
}

}  // namespace

std::expected<std::vector<UpdateFeedItem>, std::string> parse(const QByteArray& feed)
{
    QXmlStreamReader xml(feed);
    std::vector<UpdateFeedItem> items;
    std::optional<UpdateFeedItem> current;
    bool sawRss = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            const bool ours = xml.namespaceUri() == QLatin1String(appcastNamespace);
            if (name == QLatin1String("rss") && xml.namespaceUri().isEmpty()) {
                sawRss = true;
            } else if (name == QLatin1String("item") && !ours) {
                current = UpdateFeedItem {};
                current->hasShortVersionString = false;
            } else if (current && ours && name == QLatin1String("version")) {
                current->orderingVersion = xml.readElementText().trimmed().toStdString();
            } else if (current && ours && name == QLatin1String("shortVersionString")) {
                current->displayVersion = xml.readElementText().trimmed().toStdString();
                current->hasShortVersionString = true;
            } else if (current && ours && name == QLatin1String("channel")) {
                current->channel = xml.readElementText().trimmed().toStdString();
            } else if (current && ours && name == QLatin1String("delta")) {
                current->isDelta = truthy(xml.readElementText());
            } else if (current && ours && name == QLatin1String("informationalUpdate")) {
                current->isInformationOnly = truthy(xml.readElementText());
            } else if (current && !ours && name == QLatin1String("link")) {
                current->page = xml.readElementText().trimmed().toStdString();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("item") && current) {
            if (current->orderingVersion.empty()) {
                current->orderingVersion = current->displayVersion;
            }
            items.push_back(std::move(*current));
            current.reset();
        }
    }
    if (xml.hasError()) {
        return std::unexpected("The update feed is not valid XML: " + xml.errorString().toStdString());
    }
    if (!sawRss) {
        return std::unexpected(std::string("The update feed is not an RSS document."));
    }
    return items;
}

bool verify(const QByteArray& feed, const QByteArray& signature, const std::string& publicKey)
{
    const QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(publicKey).trimmed(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    QByteArray raw = signature;
    if (raw.size() != 64) {
        raw = QByteArray::fromBase64(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    }
    if (key.size() != 32 || raw.size() != 64) {
        return false;
    }
    using KeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using ContextHandle = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    KeyHandle pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(key.constData()), 32),
                   &EVP_PKEY_free);
    ContextHandle context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(raw.constData()), 64,
                            reinterpret_cast<const unsigned char*>(feed.constData()), std::size_t(feed.size()))
        == 1;
}

bool isAcceptableFeedURL(const QUrl& url)
{
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

}  // namespace Appcast

AppcastUpdater::AppcastUpdater(QUrl feedURL, std::string publicKey, Persistence persistence,
                               std::function<void(const QUrl&)> openPage, QObject* parent)
    : QObject(parent)
    , m_feedURL(std::move(feedURL))
    , m_publicKey(std::move(publicKey))
    , m_persistence(std::move(persistence))
    , m_openPage(std::move(openPage))
{
}

AppcastUpdater::~AppcastUpdater() = default;

std::expected<void, std::string> AppcastUpdater::start(UpdateUserDriver& driver, UpdaterEngineDelegate& delegate)
{
    if (!Appcast::isAcceptableFeedURL(m_feedURL)) {
        return std::unexpected("the update feed must be fetched over HTTPS: " + m_feedURL.toString().toStdString());
    }
    if (QByteArray::fromBase64(QByteArray::fromStdString(m_publicKey).trimmed()).size() != 32) {
        return std::unexpected(std::string("the update feed's public key is not a 32-byte Ed25519 key"));
    }
    m_driver = &driver;
    m_delegate = &delegate;
    m_network = std::make_unique<QNetworkAccessManager>();
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_timer = std::make_unique<BootClockTimer>();
    connect(m_timer.get(), &BootClockTimer::fired, this, [this] {
        if (automaticallyChecks()) {
            checkInBackground();
        }
        scheduleNext();
    });
    scheduleNext();
    return {};
}

void AppcastUpdater::scheduleNext()
{
    if (m_timer) {
        m_timer->start(checkInterval);
    }
}

bool AppcastUpdater::automaticallyChecks() const
{
    return m_persistence.automaticChecks ? m_persistence.automaticChecks() : true;
}

void AppcastUpdater::setAutomaticallyChecks(bool on)
{
    if (m_persistence.setAutomaticChecks && automaticallyChecks() != on) {
        m_persistence.setAutomaticChecks(on);
    }
}

std::optional<UpdaterEngine::TimePoint> AppcastUpdater::lastCheck() const
{
    return m_persistence.lastCheck ? m_persistence.lastCheck() : std::nullopt;
}

void AppcastUpdater::checkInBackground()
{
    QCoro::Task<> running = check(UpdateCheckKind::background);
    (void)running;  // runs to its end on its own
}

void AppcastUpdater::checkForUpdates()
{
    QCoro::Task<> running = check(UpdateCheckKind::userInitiated);
    (void)running;
}

QCoro::Task<AppcastUpdater::Fetched> AppcastUpdater::fetch(QUrl url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(30'000);
    std::unique_ptr<QNetworkReply> reply(m_network->get(request));
    if (!reply->isFinished()) {
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        co_return Fetched {{}, reply->errorString().toStdString()};
    }
    co_return Fetched {reply->readAll(), std::nullopt};
}

QCoro::Task<> AppcastUpdater::check(UpdateCheckKind kind)
{
    if (!m_delegate || m_checking) {
        co_return;
    }
    if (!m_delegate->mayCheck(kind)) {
        m_delegate->cycleFinished(kind, UpdateCycleError {UpdateCycleError::cancelled, "The check was refused."});
        co_return;
    }
    const QPointer<AppcastUpdater> self(this);
    m_checking = true;
    if (kind == UpdateCheckKind::userInitiated) {
        m_driver->userInitiatedCheckStarted();
    }
    QUrl signatureURL = m_feedURL;
    signatureURL.setPath(m_feedURL.path() + QStringLiteral(".sig"));
    QCoro::Task<Fetched> feedTask = fetch(m_feedURL);
    const Fetched feed = co_await std::move(feedTask);
    if (!self) {
        co_return;
    }
    Fetched signature;
    if (!feed.error) {
        QCoro::Task<Fetched> signatureTask = fetch(signatureURL);
        signature = co_await std::move(signatureTask);
        if (!self) {
            co_return;
        }
    }
    m_checking = false;
    const auto fail = [&](const std::string& description) {
        qCWarning(lcAppcast).noquote() << logging::Line("update_check_failed").field("reason", description).text();
        m_driver->updaterFailed();
        m_delegate->cycleFinished(kind, UpdateCycleError {1, description});
    };
    if (feed.error) {
        fail(*feed.error);
        co_return;
    }
    if (signature.error) {
        fail("no signature: " + *signature.error);
        co_return;
    }
    // Nothing of an unsigned or altered feed is read.
    if (!Appcast::verify(feed.body, signature.body, m_publicKey)) {
        fail("the update feed's signature does not match");
        co_return;
    }
    const auto items = Appcast::parse(feed.body);
    if (!items) {
        fail(items.error());
        co_return;
    }
    if (m_persistence.setLastCheck) {
        m_persistence.setLastCheck(std::chrono::system_clock::now());
    }
    const auto channels = m_delegate->allowedChannels();
    std::vector<UpdateFeedItem> visible;
    for (const UpdateFeedItem& item : *items) {
        if (item.channel.empty() || channels.contains(item.channel)) {
            visible.push_back(item);
        }
    }
    const auto best = m_delegate->bestValidUpdate(visible);
    if (!best) {
        m_driver->noUpdateFound();
        m_delegate->cycleFinished(kind, UpdateCycleError {UpdateCycleError::noUpdateFound, "No update is available."});
        co_return;
    }
    if (!m_delegate->shouldProceed(*best)) {
        m_delegate->cycleFinished(kind, UpdateCycleError {UpdateCycleError::cancelled, "The update was not eligible."});
        co_return;
    }
    offer(*best);
    m_delegate->cycleFinished(kind, std::nullopt);
}

void AppcastUpdater::offer(const UpdateFeedItem& item)
{
    const QPointer<AppcastUpdater> self(this);
    m_driver->updateFound(item, UpdateUserDriver::Stage::notDownloaded, [self, item](UpdateChoice choice) {
        if (!self || choice != UpdateChoice::install) {
            return;
        }
        // Installing is the package manager's: the page says how; the offer stays.
        const QUrl page(QString::fromStdString(item.page));
        if (page.isValid() && (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http"))
            && self->m_openPage) {
            self->m_openPage(page);
        }
        QMetaObject::invokeMethod(self.data(), [self, item] {
            if (self) {
                self->offer(item);
            }
        }, Qt::QueuedConnection);
    });
}
