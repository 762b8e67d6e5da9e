#pragma once

#include "ara/layer/ARADocumentController.h"
#include "ara/layer/ARAFactory.h"
#include "tools/host/InMemoryAudioAccess.h"

#include <juce_audio_processors/juce_audio_processors.h>

/**
    An ARA host in the same process as the plug-in, as a DAW with ARA support drives one: it starts
    ARA on the plug-in's factory, makes a document controller for its document, adds audio sources
    (held in memory), modifications and playback regions, binds plug-in instances with chosen
    roles, assigns regions to their playback renderers (only while they are not prepared), edits
    regions while they play, plays
    host time in blocks through a play head (playing or stopped, with jumps), in real time or
    offline, and tears down in either order.

    Threads: the calling thread is the host's document controller thread and, for processBlock,
    its audio thread; sample reads come from the plug-in's read-ahead threads.
*/
class SimulatedARAHost final
{
public:
    explicit SimulatedARAHost (const corvane::ara::ARAFactory& factory,
                               int apiGeneration = corvane::ara::apiGeneration2_0Final);

    /** Destroys the document controller when the host still holds it; it lives on while bound
        instances use it. */
    ~SimulatedARAHost();

    /** False when the factory refused ARA or the document controller. */
    bool isValid() const noexcept { return documentController != nullptr; }

    corvane::ara::ARADocumentController& getDocumentController() noexcept { return *documentController; }
    InMemoryAudioAccess& getAudioAccess() noexcept { return audioAccess; }

    //==============================================================================
    struct Source
    {
        corvane::ara::ARAAudioSource* audioSource = nullptr;
        corvane::ara::ARAAudioModification* modification = nullptr;
    };

    /** An audio source over the samples, with sample access enabled, and one modification of it. */
    Source addSource (juce::AudioBuffer<float> samples, double sampleRate);

    /** A playback region of the modification; times in seconds. */
    corvane::ara::ARAPlaybackRegion* addRegion (corvane::ara::ARAAudioModification* modification,
                                                double startInPlaybackTime, double durationInPlaybackTime,
                                                double startInModificationTime,
                                                double durationInModificationTime);

    /** A region that plays the whole modification from a point of the song at its own speed. */
    corvane::ara::ARAPlaybackRegion* addRegion (const Source& source, double startInPlaybackTime);

    /** Gives a region new times in one editing cycle, as a user's trim, move or stretch does; false
        when the document controller refuses. */
    bool updateRegion (corvane::ara::ARAPlaybackRegion* region, double startInPlaybackTime,
                       double durationInPlaybackTime, double startInModificationTime,
                       double durationInModificationTime);

    //==============================================================================
    /** Binds the instance with the roles the host knows and assigns; false when it has no ARA
        extension or refuses. */
    bool bind (juce::AudioProcessor& processor, corvane::ara::PlugInInstanceRoleFlags knownRoles,
               corvane::ara::PlugInInstanceRoleFlags assignedRoles);

    /** Adds a region to the instance's playback renderer; false when it has none or refuses (while
        prepared). */
    bool assignRegion (juce::AudioProcessor& processor, corvane::ara::ARAPlaybackRegion* region);
    bool unassignRegion (juce::AudioProcessor& processor, corvane::ara::ARAPlaybackRegion* region);

    //==============================================================================
    /** Sets the layout (input channels as output channels, mono or stereo) and the offline flag,
        then prepares the instance. */
    void prepare (juce::AudioProcessor& processor, double sampleRate, int blockSize, int numChannels,
                  bool offline);
    void release (juce::AudioProcessor& processor);

    /** One block of host time at a position, with the host playing or stopped, through a play head
        that the instance has for this block. The buffer is the processor's input and output. Instances
        may play on threads of their own. */
    void processBlock (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                       std::int64_t position, bool playing);

    /** Plays host time [start, start + length) in blocks and returns the output; paced in real time
        when asked, otherwise as fast as the plug-in delivers. */
    juce::AudioBuffer<float> play (juce::AudioProcessor& processor, std::int64_t start, std::int64_t length,
                                   int blockSize, int numChannels, bool pacedInRealtime = false);

    /** The host closes its document: it destroys its document controller. */
    void destroyDocumentController();

private:
    class PlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override { return position; }
        PositionInfo position;
    };

    bool edit (const std::function<bool()>& change);

    const corvane::ara::ARAFactory& factory;
    bool initialised = false;
    InMemoryAudioAccess audioAccess;
    corvane::ara::DocumentControllerHostInstance hostInstance;
    corvane::ara::ARADocumentController* documentController = nullptr;
    double hostSampleRate = 44100.0;
};
