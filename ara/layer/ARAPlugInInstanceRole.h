#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace corvane::ara
{
class ARADocumentController;

/**
    What the playback renderer, editor renderer and editor view of a plug-in instance share: the
    document controller that made them (which lives at least as long as they do) and whether their
    instance is prepared.

    Threads: made and freed on the document controller thread (binding, and destruction of the
    instance); the prepared flag is set by the thread that prepares the instance.
*/
class ARAPlugInInstanceRole
{
public:
    virtual ~ARAPlugInInstanceRole();

    ARADocumentController* getDocumentController() const noexcept { return documentController; }

    /** True between the instance's preparation and its release. */
    bool isPrepared() const noexcept { return prepared.load (std::memory_order_acquire); }

protected:
    explicit ARAPlugInInstanceRole (ARADocumentController* controller);

private:
    friend class AudioProcessorARAExtension;

    void setPrepared (bool isNowPrepared) noexcept
    {
        prepared.store (isNowPrepared, std::memory_order_release);
    }

    ARADocumentController* const documentController;
    std::atomic<bool> prepared{ false };

    JUCE_DECLARE_NON_COPYABLE (ARAPlugInInstanceRole)
};
} // namespace corvane::ara
