#pragma once

#include "Settings/LanguageModels/AskSettingsModel.h"

// An indexer with hand-made values; counts the passes asked for.
class HandMadeIndexer : public AskIndexing {
public:
    std::optional<AskIndexCoverage> coverage() const override { return m_coverage; }
    std::optional<AskIndexProgress> progress() const override { return m_progress; }
    std::optional<AskIndexPause> pausedReason() const override { return m_paused; }
    QCoro::Task<> refreshCoverage() override
    {
        ++recounts;
        co_return;
    }
    QCoro::Task<> indexNow() override
    {
        ++passes;
        co_return;
    }
    void set(std::optional<AskIndexCoverage> coverage, std::optional<AskIndexProgress> progress, std::optional<AskIndexPause> paused)
    {
        m_coverage = coverage;
        m_progress = progress;
        m_paused = paused;
        Q_EMIT changed();
    }
    int recounts = 0;
    int passes = 0;

private:
    std::optional<AskIndexCoverage> m_coverage;
    std::optional<AskIndexProgress> m_progress;
    std::optional<AskIndexPause> m_paused;
};
