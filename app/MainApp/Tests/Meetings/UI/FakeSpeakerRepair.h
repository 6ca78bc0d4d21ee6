#pragma once

#include "Meetings/UI/SpeakerReviewService.h"

#include <map>
#include <string>
#include <vector>

// The repair service's interface over a phase table the test writes, with the calls it got.
class FakeSpeakerRepair final : public SpeakerReviewRepairing {
public:
    std::map<std::string, SpeakerRepairPhase> phases;
    std::map<std::string, SpeakerReviewAudioNotice> audio;
    std::vector<std::string> calls;
    UndoManager* savedWith = nullptr;
    std::map<std::string, SpeakerAuthorityRecord> savedAuthorities;

    static std::string listed(const std::map<std::string, std::string>& names)
    {
        std::string out;
        for (const auto& [label, name] : names) {
            out += " " + label + "=" + name;
        }
        return out;
    }

    void set(const std::string& slug, SpeakerRepairPhase phase)
    {
        phases[slug] = std::move(phase);
        Q_EMIT changed();
    }

    bool hasProfileRepairWarning(const std::string&) const override { return false; }
    bool needsNewEvidence(const std::string&) const override { return false; }
    void retryProfileUpdate(const std::string& slug) override { calls.push_back("retry " + slug); }
    SpeakerRepairPhase phase(const std::string& slug) const override
    {
        const auto found = phases.find(slug);
        return found == phases.end() ? SpeakerRepairPhase {} : found->second;
    }
    void startReview(const std::string& slug) override
    {
        calls.push_back("start " + slug);
        set(slug, {SpeakerRepairPhase::Kind::loadingExisting});
    }
    void refreshReviewAudio(const std::string& slug) override { calls.push_back("refresh " + slug); }
    void cancel(const std::string& slug) override
    {
        calls.push_back("cancel " + slug);
        phases.erase(slug);
    }
    void backToReview(const std::string& slug) override { calls.push_back("back " + slug); }
    void continueAfterLegacyChoice(const std::string& slug, bool replace) override
    {
        calls.push_back((replace ? "replace " : "keep ") + slug);
    }
    void continueAfterCorrectionChoice(const std::string& slug, bool useNewWording) override
    {
        calls.push_back((useNewWording ? "new wording " : "current wording ") + slug);
    }
    void dismissSaved(const std::string& slug) override
    {
        calls.push_back("dismiss " + slug);
        phases.erase(slug);
    }
    std::optional<SpeakerReviewAudioNotice> reviewAudioNotice(const std::string& slug) const override
    {
        const auto found = audio.find(slug);
        return found == audio.end() ? std::nullopt : std::optional(found->second);
    }
    void downloadReviewAudio(const std::string& slug) override { calls.push_back("download " + slug); }
    void saveReviewDraft(const std::string& slug, const std::map<std::string, std::string>& names) override
    {
        calls.push_back("draft " + slug + listed(names));
    }
    void requestSave(const std::string& slug, const std::map<std::string, std::string>& mapping,
                     const std::map<std::string, SpeakerAuthorityRecord>& authorities, UndoManager* undoManager) override
    {
        calls.push_back("save " + slug + listed(mapping));
        savedAuthorities = authorities;
        savedWith = undoManager;
    }
    void reanalyze(const std::string& slug, SpeakerCountConstraint constraint,
                   const std::map<std::string, std::string>& draftMapping) override
    {
        calls.push_back("reanalyze " + slug + " " + (constraint.exactly ? std::to_string(*constraint.exactly) : "auto")
                        + listed(draftMapping));
    }
    void stopReanalysis(const std::string& slug) override { calls.push_back("stop " + slug); }
};
