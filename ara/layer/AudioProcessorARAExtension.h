#pragma once

#include "ara/layer/ARAEditorRenderer.h"
#include "ara/layer/ARAEditorView.h"
#include "ara/layer/ARAPlaybackRenderer.h"
#include "ara/layer/ARATypes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace corvane::ara
{
class ARADocumentController;

/**
    The ARA side of an audio processor: a plug-in's processor derives from it beside
    juce::AudioProcessor. A host binds the instance once, before preparing it, to a document
    controller with the roles it is known and assigned; the role objects are made by the
    controller's specialisation and freed with this extension. A host finds the extension by a type
    test on the processor (getARAExtension).

    Role rule: a role the host does not know is taken; a role the host knows is taken only when the
    host assigns it.

    Threads: binding and destruction on the document controller thread; the ForARA helpers on the
    threads of the processor calls they serve (prepare and release on the set-up thread, blocks on
    the audio thread); the binding is read from any thread.
*/
class AudioProcessorARAExtension
{
public:
    AudioProcessorARAExtension();
    virtual ~AudioProcessorARAExtension();

    /** Binds the instance to a document controller. False when it is already bound, when it is
        prepared, or when the host has destroyed the controller. */
    bool bindToDocumentController (ARADocumentController& documentController,
                                   PlugInInstanceRoleFlags knownRoles, PlugInInstanceRoleFlags assignedRoles);

    bool isBoundToARA() const noexcept { return getDocumentController() != nullptr; }
    ARADocumentController* getDocumentController() const noexcept
    {
        return documentController.load (std::memory_order_acquire);
    }

    /** The role objects, when the instance holds the role and the object is of the given type. */
    template <typename PlaybackRenderer_t = ARAPlaybackRenderer>
    PlaybackRenderer_t* getPlaybackRenderer() const noexcept
    {
        return isBoundToARA() ? dynamic_cast<PlaybackRenderer_t*> (playbackRenderer.get()) : nullptr;
    }

    template <typename EditorRenderer_t = ARAEditorRenderer>
    EditorRenderer_t* getEditorRenderer() const noexcept
    {
        return isBoundToARA() ? dynamic_cast<EditorRenderer_t*> (editorRenderer.get()) : nullptr;
    }

    template <typename EditorView_t = ARAEditorView>
    EditorView_t* getEditorView() const noexcept
    {
        return isBoundToARA() ? dynamic_cast<EditorView_t*> (editorView.get()) : nullptr;
    }

    bool isPlaybackRenderer() const noexcept { return getPlaybackRenderer() != nullptr; }
    bool isEditorRenderer() const noexcept { return getEditorRenderer() != nullptr; }
    bool isEditorView() const noexcept { return getEditorView() != nullptr; }

    /** The extension of a processor, found by a type test; none for a processor without ARA. */
    static AudioProcessorARAExtension* of (juce::AudioProcessor& processor) noexcept
    {
        return dynamic_cast<AudioProcessorARAExtension*> (&processor);
    }

protected:
    /** For prepareToPlay: prepares the bound renderers (they read ahead, never always offline).
        False when not bound; the instance counts as prepared either way. */
    bool prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                              juce::AudioProcessor::ProcessingPrecision precision);

    /** For releaseResources: releases the bound renderers. False when not bound; the instance counts
        as released either way. */
    bool releaseResourcesForARA();

    /** For processBlock: the bound renderers render the block. False when not bound. While the host
        is in the middle of an edit of the document, the block is silent. */
    bool processBlockForARA (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                             const juce::AudioPlayHead::PositionInfo& positionInfo);

    /** The same with the position taken from a play head; a missing play head, or one that gives
        no position, counts as a stopped host at position 0. */
    bool processBlockForARA (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                             juce::AudioPlayHead* playHead);

    /** For getTailLengthSeconds: the longest tail of the playback regions. False when not bound. */
    bool getTailLengthSecondsForARA (double& tailLength) const;

    /** Called once the instance is bound and its roles exist. */
    virtual void didBindToARA() noexcept {}

private:
    std::unique_ptr<ARAPlaybackRenderer> playbackRenderer;
    std::unique_ptr<ARAEditorRenderer> editorRenderer;
    std::unique_ptr<ARAEditorView> editorView;
    std::atomic<ARADocumentController*> documentController{ nullptr };
    std::atomic<bool> prepared{ false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioProcessorARAExtension)
};
} // namespace corvane::ara
