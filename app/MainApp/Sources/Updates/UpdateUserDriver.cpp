#include "Updates/UpdateUserDriver.h"

#include "Updates/UpdateModel.h"

#include <algorithm>

UpdateUserDriver::UpdateUserDriver(UpdateModel& model, std::function<bool()> checksAutomatically,
                                   std::function<bool()> downloadsAutomatically)
    : m_model(model)
    , m_checksAutomatically(std::move(checksAutomatically))
    , m_downloadsAutomatically(std::move(downloadsAutomatically))
{
}

std::optional<std::string> UpdateUserDriver::offered() const
{
    return m_offeredVersion.empty() ? std::nullopt : std::optional(m_offeredVersion);
}

void UpdateUserDriver::userInitiatedCheckStarted()
{
    const auto kind = m_model.reported().kind;
    if (kind == UpdateState::Kind::idle || kind == UpdateState::Kind::error) {
        m_model.setReported(UpdateState::checking());
    }
}

void UpdateUserDriver::updateFound(const UpdateFeedItem& item, Stage stage, UpdateReply reply)
{
    if (item.isInformationOnly) {
        if (reply) reply(UpdateChoice::dismiss);
        return;
    }
    m_offeredVersion = item.displayVersion;
    if (stage == Stage::installing) {
        m_installReply = std::move(reply);
        m_model.setReported(UpdateState::ready(m_offeredVersion));
    } else if (m_downloadsAutomatically ? m_downloadsAutomatically() : true) {
        m_model.setReported(UpdateState::downloading(m_offeredVersion, std::nullopt));
        if (reply) reply(UpdateChoice::install);
    } else {
        m_offerReply = std::move(reply);
        m_model.setReported(UpdateState::available(m_offeredVersion));
    }
}

void UpdateUserDriver::noUpdateFound()
{
    m_model.setReported(UpdateState::idle());
}

void UpdateUserDriver::updaterFailed()
{
    m_model.setReported(UpdateState::error());
}

void UpdateUserDriver::downloadStarted()
{
    m_expected = 0;
    m_received = 0;
    m_model.setReported(UpdateState::downloading(offered(), std::nullopt));
}

void UpdateUserDriver::expectedContentLength(std::uint64_t bytes)
{
    m_expected = bytes;
    m_received = 0;
}

void UpdateUserDriver::receivedData(std::uint64_t bytes)
{
    m_received += bytes;
    if (m_expected == 0) return;
    m_model.setReported(UpdateState::downloading(offered(), std::min(1.0, double(m_received) / double(m_expected))));
}

void UpdateUserDriver::extractionStarted()
{
    m_model.setReported(UpdateState::downloading(offered(), std::nullopt));
}

void UpdateUserDriver::extractionProgress(double fraction)
{
    m_model.setReported(UpdateState::downloading(offered(), fraction));
}

void UpdateUserDriver::readyToInstall(UpdateReply reply)
{
    m_installReply = std::move(reply);
    m_model.setReported(UpdateState::ready(m_offeredVersion));
}

void UpdateUserDriver::installedAndRelaunched()
{
    m_installReply = nullptr;
    m_model.setReported(UpdateState::idle());
}

void UpdateUserDriver::installationDismissed()
{
    m_offerReply = nullptr;
    m_installReply = nullptr;
    m_model.setReported(UpdateState::idle());
}

bool UpdateUserDriver::installNow()
{
    if (m_offerReply) {
        UpdateReply reply = std::exchange(m_offerReply, nullptr);
        m_model.setReported(UpdateState::downloading(m_offeredVersion, std::nullopt));
        reply(UpdateChoice::install);
        return true;
    }
    if (m_installReply) {
        UpdateReply reply = std::exchange(m_installReply, nullptr);
        reply(UpdateChoice::install);
        return true;
    }
    return false;
}

std::optional<UpdateReply> UpdateUserDriver::takeOffer()
{
    if (!m_offerReply) return std::nullopt;
    return std::exchange(m_offerReply, nullptr);
}
