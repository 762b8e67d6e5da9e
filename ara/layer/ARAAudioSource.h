#pragma once

#include "ara/layer/ARAObjectList.h"
#include "ara/layer/ARATypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace corvane::ara
{
/**
    An audio source of the document: a piece of audio the host owns and lets the plug-in read
    (sample rate, sample count, channel count, whether sample access is enabled), with the audio
    modifications made of it.

    Threads: edited by the document controller on the document controller thread. Readers
    (ARAAudioSourceReader) read its samples from other threads through a shared access block that
    outlives the source: an edit that changes what a reader would get takes the block's lock
    exclusively, a reader only ever tries it.
*/
class ARAAudioSource final
{
public:
    ~ARAAudioSource();

    ARADocument* getDocument() const noexcept { return document; }
    AudioSourceHostRef getHostRef() const noexcept { return hostRef; }
    const std::string& getName() const noexcept { return properties.name; }
    const std::string& getPersistentID() const noexcept { return properties.persistentID; }
    double getSampleRate() const noexcept { return properties.sampleRate; }
    std::int64_t getSampleCount() const noexcept { return properties.sampleCount; }
    int getChannelCount() const noexcept { return properties.channelCount; }
    bool merits64BitSamples() const noexcept { return properties.merits64BitSamples; }
    bool isSampleAccessEnabled() const noexcept { return access->enabled.load (std::memory_order_acquire); }
    const std::vector<ARAAudioModification*>& getAudioModifications() const noexcept
    {
        return modifications.get();
    }

private:
    friend class ARADocumentController;
    friend class ARAAudioSourceReader;

    /** What a reader needs of the source, kept alive by the readers after the source is gone. */
    struct SampleAccess
    {
        std::shared_mutex lock;
        std::atomic<bool> alive{ true }, enabled{ false };
        /** Moves on whenever the samples or their format change: readers made before are invalid. */
        std::atomic<std::uint64_t> contentVersion{ 0 };
        HostAudioAccess* host = nullptr;
        AudioSourceHostRef hostRef = nullptr;
    };

    ARAAudioSource (ARADocument& owner, AudioSourceHostRef ref, AudioSourceProperties initial,
                    HostAudioAccess& hostAccess);

    ARADocument* document;
    AudioSourceHostRef hostRef;
    AudioSourceProperties properties;
    ARAObjectList<ARAAudioModification> modifications;
    std::shared_ptr<SampleAccess> access;
};
} // namespace corvane::ara
