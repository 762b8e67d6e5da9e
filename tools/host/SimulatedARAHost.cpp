/*
 * Drives an ARA plug-in in the same process the way a host would. The constructor starts ARA on
 * the factory and asks it for a document controller that reads samples through the in-memory audio
 * access. Each document change goes through edit, which wraps it in one begin/end editing cycle.
 * The sources, modifications and regions made this way are bound to processor instances and
 * assigned to their playback renderers, and prepare, processBlock and play then run the processor
 * through a per-block play head. The destructor removes the document controller before it
 * uninitialises ARA on the factory.
 */
#include "tools/host/SimulatedARAHost.h"

#include "ara/layer/ARAAudioModification.h"
#include "ara/layer/ARAPlaybackRegion.h"
#include "ara/layer/ARAPlaybackRenderer.h"
#include "ara/layer/AudioProcessorARAExtension.h"

#include <chrono>
#include <thread>

using namespace corvane::ara;

SimulatedARAHost::SimulatedARAHost (const ARAFactory& factoryToUse, int apiGeneration)
    : factory (factoryToUse)
{
    // Set before the host instance is handed to createDocumentController, so the audio access is
    // in place from the controller's first call.
    hostInstance.audioAccess = &audioAccess;
    initialised = factory.initializeARA (apiGeneration);

    // When initializeARA fails, documentController stays null: isValid reports false, and edit,
    // and with it every document change, returns false or nothing.
    if (initialised)
        documentController = factory.createDocumentController (&hostInstance);
}

SimulatedARAHost::~SimulatedARAHost()
{
    // The controller came from this factory, so it is destroyed while ARA on that factory is still
    // initialised.
    destroyDocumentController();

    if (initialised)
        factory.uninitializeARA();
}

bool SimulatedARAHost::edit (const std::function<bool()>& change)
{
    // endEditing is reached only when beginEditing succeeded, and then always, even when change
    // reports failure, so no editing cycle is left open.
    if (documentController == nullptr || !documentController->beginEditing())
        return false;

    const auto changed = change();
    documentController->endEditing();
    return changed;
}

SimulatedARAHost::Source SimulatedARAHost::addSource (juce::AudioBuffer<float> samples, double sampleRate)
{
    Source result;

    if (documentController == nullptr)
        return result;

    AudioSourceProperties properties;
    properties.name = "source";
    properties.sampleRate = sampleRate;
    properties.sampleCount = samples.getNumSamples();
    properties.channelCount = samples.getNumChannels();
    const auto ref = audioAccess.addSource (std::move (samples));

    edit (
        [&]
        {
            // The reference returned by audioAccess names these samples when the controller reads
            // them back.
            result.audioSource = documentController->createAudioSource (ref, properties);
            result.modification =
                documentController->createAudioModification (result.audioSource, result.audioSource, {});
            return result.modification != nullptr;
        });

    documentController->enableAudioSourceSamplesAccess (result.audioSource, true);
    return result;
}

ARAPlaybackRegion* SimulatedARAHost::addRegion (ARAAudioModification* modification,
                                                double startInPlaybackTime, double durationInPlaybackTime,
                                                double startInModificationTime,
                                                double durationInModificationTime)
{
    ARAPlaybackRegion* region = nullptr;
    PlaybackRegionProperties properties;
    properties.startInPlaybackTime = startInPlaybackTime;
    properties.durationInPlaybackTime = durationInPlaybackTime;
    properties.startInModificationTime = startInModificationTime;
    properties.durationInModificationTime = durationInModificationTime;

    edit (
        [&]
        {
            region = documentController->createPlaybackRegion (modification, modification, properties);
            return region != nullptr;
        });

    return region;
}

ARAPlaybackRegion* SimulatedARAHost::addRegion (const Source& source, double startInPlaybackTime)
{
    if (source.audioSource == nullptr)
        return nullptr;

    // Example: 88200 samples at 44100 Hz give 2.0 s, so the region plays modification time 0 to 2
    // s over playback time start to start + 2 s; equal durations mean no stretch.
    const auto duration = (double) source.audioSource->getSampleCount() / source.audioSource->getSampleRate();
    return addRegion (source.modification, startInPlaybackTime, duration, 0.0, duration);
}

bool SimulatedARAHost::updateRegion (ARAPlaybackRegion* region, double startInPlaybackTime,
                                     double durationInPlaybackTime, double startInModificationTime,
                                     double durationInModificationTime)
{
    if (region == nullptr)
        return false;

    PlaybackRegionProperties properties;
    // Flags, sequence and name are copied from the region so that the update changes only the four
    // times and leaves the rest as it was.
    properties.transformationFlags = region->getTransformationFlags();
    properties.startInPlaybackTime = startInPlaybackTime;
    properties.durationInPlaybackTime = durationInPlaybackTime;
    properties.startInModificationTime = startInModificationTime;
    properties.durationInModificationTime = durationInModificationTime;
    properties.regionSequence = region->getRegionSequence();
    properties.name = region->getName();

    return edit ([&] { return documentController->updatePlaybackRegionProperties (region, properties); });
}

//==============================================================================
bool SimulatedARAHost::bind (juce::AudioProcessor& processor, PlugInInstanceRoleFlags knownRoles,
                             PlugInInstanceRoleFlags assignedRoles)
{
    auto* extension = AudioProcessorARAExtension::of (processor);
    // The && chain short-circuits, so bindToDocumentController runs only with an extension and a
    // live controller.
    return extension != nullptr && documentController != nullptr &&
           extension->bindToDocumentController (*documentController, knownRoles, assignedRoles);
}

bool SimulatedARAHost::assignRegion (juce::AudioProcessor& processor, ARAPlaybackRegion* region)
{
    auto* extension = AudioProcessorARAExtension::of (processor);
    // An instance with no ARA extension, or one without a playback renderer, gives false without
    // the region being touched.
    auto* renderer = extension != nullptr ? extension->getPlaybackRenderer() : nullptr;
    return renderer != nullptr && renderer->addPlaybackRegion (region);
}

bool SimulatedARAHost::unassignRegion (juce::AudioProcessor& processor, ARAPlaybackRegion* region)
{
    auto* extension = AudioProcessorARAExtension::of (processor);
    auto* renderer = extension != nullptr ? extension->getPlaybackRenderer() : nullptr;
    return renderer != nullptr && renderer->removePlaybackRegion (region);
}

//==============================================================================
void SimulatedARAHost::prepare (juce::AudioProcessor& processor, double sampleRate, int blockSize,
                                int numChannels, bool offline)
{
    // Kept for processBlock and play, which turn sample positions into seconds with it; the
    // default 44100 holds until prepare runs.
    hostSampleRate = sampleRate;
    // Two or more channels become stereo, fewer become mono: 6 gives stereo, 1 gives mono; inputs
    // match outputs.
    const auto set = numChannels >= 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    // Rate, block size and the offline flag are set before prepareToPlay, so the instance sees
    // them as it prepares.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.setNonRealtime (offline);
    processor.prepareToPlay (sampleRate, blockSize);
}

void SimulatedARAHost::release (juce::AudioProcessor& processor)
{
    processor.releaseResources();
}

void SimulatedARAHost::processBlock (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                                     std::int64_t position, bool playing)
{
    // Per call, so that instances may play on audio threads of their own.
    PlayHead playHead;
    playHead.position.setIsPlaying (playing);
    playHead.position.setTimeInSamples (position);
    // Example: position 88200 at 48000 Hz gives 1.8375 s.
    playHead.position.setTimeInSeconds ((double) position / hostSampleRate);
    juce::MidiBuffer midi;

    // Under the processor's callback lock the play head is set, used and cleared, so the processor
    // holds no pointer to this local once the call returns.
    const juce::ScopedLock callbackLock (processor.getCallbackLock());
    processor.setPlayHead (&playHead);
    processor.processBlock (buffer, midi);
    processor.setPlayHead (nullptr);
}

juce::AudioBuffer<float> SimulatedARAHost::play (juce::AudioProcessor& processor, std::int64_t start,
                                                 std::int64_t length, int blockSize, int numChannels,
                                                 bool pacedInRealtime)
{
    juce::AudioBuffer<float> output (numChannels, (int) length);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    const auto blockDuration = std::chrono::duration<double> ((double) blockSize / hostSampleRate);
    auto deadline = std::chrono::steady_clock::now();

    for (std::int64_t done = 0; done < length; done += blockSize)
    {
        // The last block may be short: length 1000 with blocks of 256 gives 256, 256, 256 and 232
        // samples.
        const auto n = (int) std::min ((std::int64_t) blockSize, length - done);
        // The block is resized without reallocating and cleared, so each call starts from silence
        // as its input.
        block.setSize (numChannels, n, false, false, true);
        block.clear();
        processBlock (processor, block, start + done, true);

        for (int c = 0; c < numChannels; ++c)
            output.copyFrom (c, (int) done, block, c, 0, n);

        if (pacedInRealtime)
        {
            // The deadline advances by fixed steps from the start rather than from each wake-up,
            // so processing time and oversleep do not add up to drift.
            deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
            std::this_thread::sleep_until (deadline);
        }
    }

    return output;
}

void SimulatedARAHost::destroyDocumentController()
{
    // std::exchange nulls the member before the factory call, so a later call or the destructor
    // does nothing.
    if (documentController != nullptr)
        factory.destroyDocumentController (std::exchange (documentController, nullptr));
}
