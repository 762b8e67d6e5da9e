/*
 * Connects a plug-in instance to ARA. Binding makes the role objects the host assigns and then
 * publishes the controller. Preparing and releasing pass to both renderers along with their
 * prepared flags. Each block runs the playback renderer, then the editor renderer, while holding a
 * shared try-lock on the document model.
 */
#include "ara/layer/AudioProcessorARAExtension.h"

#include "ara/layer/ARADocumentController.h"
#include "ara/layer/ARAEditorRenderer.h"
#include "ara/layer/ARAEditorView.h"
#include "ara/layer/ARAPlaybackRegion.h"
#include "ara/layer/ARAPlaybackRenderer.h"

#include <mutex>

namespace corvane::ara
{
AudioProcessorARAExtension::AudioProcessorARAExtension() = default;

AudioProcessorARAExtension::~AudioProcessorARAExtension()
{
    // Each role object gone may free a document controller the host has destroyed already.
    documentController.store (nullptr, std::memory_order_release);
    playbackRenderer.reset();
    editorRenderer.reset();
    editorView.reset();
}

bool AudioProcessorARAExtension::bindToDocumentController (ARADocumentController& controller,
                                                           PlugInInstanceRoleFlags knownRoles,
                                                           PlugInInstanceRoleFlags assignedRoles)
{
    // An instance binds at most once, only while unprepared, and never to a controller the host
    // has destroyed.
    if (isBoundToARA() || prepared.load (std::memory_order_acquire) || controller.hasBeenDestroyedByHost())
        return false;

    // A role missing from knownRoles is always taken; a known role only when assigned. With known
    // = playback|editorView and assigned = playback, the instance gets both renderers but no
    // editor view.
    const auto takes = [knownRoles, assignedRoles] (PlugInInstanceRoleFlags role)
    { return (knownRoles & role) == 0 || (assignedRoles & role) != 0; };

    if (takes (playbackRendererRole))
        playbackRenderer.reset (controller.createPlaybackRenderer());

    if (takes (editorRendererRole))
        editorRenderer.reset (controller.createEditorRenderer());

    if (takes (editorViewRole))
        editorView.reset (controller.createEditorView());

    // Stored with release ordering only after every role object exists.
    documentController.store (&controller, std::memory_order_release);
    didBindToARA();
    return true;
}

bool AudioProcessorARAExtension::prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                                                      juce::AudioProcessor::ProcessingPrecision precision)
{
    // Raised even when unbound, so bindToDocumentController refuses a prepared instance.
    prepared.store (true, std::memory_order_release);

    if (!isBoundToARA())
        return false;

    if (playbackRenderer != nullptr)
    {
        // Set before prepareToPlay; from here on addPlaybackRegion and removePlaybackRegion refuse
        // changes.
        playbackRenderer->setPrepared (true);
        playbackRenderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision,
                                         ARARenderer::AlwaysNonRealtime::no);
    }

    if (editorRenderer != nullptr)
    {
        editorRenderer->setPrepared (true);
        editorRenderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision,
                                       ARARenderer::AlwaysNonRealtime::no);
    }

    return true;
}

bool AudioProcessorARAExtension::releaseResourcesForARA()
{
    prepared.store (false, std::memory_order_release);

    if (!isBoundToARA())
        return false;

    if (playbackRenderer != nullptr)
    {
        playbackRenderer->releaseResources();
        // Cleared only after releaseResources, so region-list edits resume once the renderer has
        // freed its resources.
        playbackRenderer->setPrepared (false);
    }

    if (editorRenderer != nullptr)
    {
        editorRenderer->releaseResources();
        editorRenderer->setPrepared (false);
    }

    return true;
}

bool AudioProcessorARAExtension::processBlockForARA (juce::AudioBuffer<float>& buffer,
                                                     juce::AudioProcessor::Realtime realtime,
                                                     const juce::AudioPlayHead::PositionInfo& positionInfo)
{
    auto* controller = getDocumentController();

    if (controller == nullptr)
        return false;

    // The host is editing the document: nothing of it may be read now, and the block stays silent
    // rather than waiting.
    const std::shared_lock model (controller->getModelLock(), std::try_to_lock);

    if (!model.owns_lock())
    {
        buffer.clear();
        return true;
    }

    // Order matters: the playback renderer replaces the buffer, then the editor renderer adds to
    // it.
    if (playbackRenderer != nullptr)
        playbackRenderer->processBlock (buffer, realtime, positionInfo);

    if (editorRenderer != nullptr)
        editorRenderer->processBlock (buffer, realtime, positionInfo);

    return true;
}

bool AudioProcessorARAExtension::processBlockForARA (juce::AudioBuffer<float>& buffer,
                                                     juce::AudioProcessor::Realtime realtime,
                                                     juce::AudioPlayHead* playHead)
{
    // With no play head, or no position from it, a default PositionInfo is passed.
    const auto position = playHead != nullptr
                              ? playHead->getPosition().orFallback (juce::AudioPlayHead::PositionInfo{})
                              : juce::AudioPlayHead::PositionInfo{};
    return processBlockForARA (buffer, realtime, position);
}

bool AudioProcessorARAExtension::getTailLengthSecondsForARA (double& tailLength) const
{
    if (!isBoundToARA())
        return false;

    // The tail is the largest among the playback renderer's regions. It is 0 with no playback
    // renderer or no regions: tails 0.2 and 0.5 give 0.5. Editor renderer regions are not counted.
    tailLength = 0.0;

    if (playbackRenderer != nullptr)
        for (const auto* region : playbackRenderer->getPlaybackRegions())
            tailLength = std::max (tailLength, region->getTailTime());

    return true;
}
} // namespace corvane::ara
