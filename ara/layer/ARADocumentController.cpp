/*
 * Holds the document model a host edits and checks each edit: it must come inside an editing
 * cycle, touch only objects of this document and carry sensible properties. Each accepted change
 * is reported to the specialisation, first the document hooks and then whichever listener
 * interfaces it implements. beginEditing takes the model lock exclusively and endEditing releases
 * it, so the rendering side never sees a half-made edit. Teardown runs destroyByHost, then
 * freeIfUnused once no role objects remain, then destroyDocumentGraph, and finally the factory
 * configuration's destroy callback, after which this object is gone.
 */
#include "ara/layer/ARADocumentController.h"

#include "ara/layer/ARAAudioModification.h"
#include "ara/layer/ARADocumentControllerSpecialisation.h"
#include "ara/layer/ARAEditorRenderer.h"
#include "ara/layer/ARAEditorView.h"
#include "ara/layer/ARAInputStream.h"
#include "ara/layer/ARAOutputStream.h"
#include "ara/layer/ARAPlaybackRegion.h"
#include "ara/layer/ARAPlaybackRenderer.h"

namespace corvane::ara
{
namespace
{
bool isFiniteAndNotNegative (double value) noexcept
{
    return std::isfinite (value) && value >= 0.0;
}
} // namespace

// hostAccess stays null for a null host instance. editingLock is bound to modelLock without
// locking it, so the controller starts outside any editing cycle.
ARADocumentController::ARADocumentController (ARADocumentControllerSpecialisation& owner,
                                              const ARAFactory* factoryToUse,
                                              const DocumentControllerHostInstance* hostInstance)
    : specialisation (&owner)
    , factory (factoryToUse)
    , hostAccess (hostInstance != nullptr ? hostInstance->audioAccess : nullptr)
    , document (*this)
    , editingLock (modelLock, std::defer_lock)
{
    // The factory refuses a host instance without audio access.
    jassert (hostAccess != nullptr);
}

ARADocumentController::~ARADocumentController()
{
    // Made only by the factory, freed only through freeIfUnused, which has emptied the document.
    jassert (document.getAudioSources().empty());
}

//==============================================================================
bool ARADocumentController::beginEditing()
{
    // A nested beginEditing is refused, which keeps the exclusive lock from being taken twice;
    // after destroyByHost no new cycle can start.
    if (editing || destroyedByHost)
        return false;

    // Waits for a block that is rendering the model; blocks from now on find it locked.
    editingLock.lock();
    // editing is set only once the exclusive lock is held, so canEdit never reports true while
    // renderers may still be reading.
    editing = true;
    specialisation->willBeginEditing (&document);
    return true;
}

bool ARADocumentController::endEditing()
{
    // Returning false without a cycle lets destroyByHost call endEditing unconditionally.
    if (!editing)
        return false;

    // didEndEditing runs before the unlock, so whatever the specialisation does in reaction still
    // happens under the exclusive lock.
    specialisation->didEndEditing (&document);
    editing = false;
    editingLock.unlock();
    return true;
}

//==============================================================================
bool ARADocumentController::owns (const ARARegionSequence* object) const
{
    return object != nullptr && document.regionSequences.contains (object);
}

bool ARADocumentController::owns (const ARAAudioSource* object) const
{
    return object != nullptr && document.audioSources.contains (object);
}

// Ownership is checked up the chain to the document, so a modification whose source belongs to
// another document is refused even though the modification itself exists.
bool ARADocumentController::owns (const ARAAudioModification* object) const
{
    return object != nullptr && owns (object->getAudioSource()) &&
           object->getAudioSource()->modifications.contains (object);
}

bool ARADocumentController::owns (const ARAPlaybackRegion* object) const
{
    return object != nullptr && owns (object->getAudioModification()) &&
           object->getAudioModification()->playbackRegions.contains (object);
}

bool ARADocumentController::isValid (const AudioSourceProperties& properties)
{
    // An empty source (sampleCount 0) is accepted, but a rate of 0 or NaN is refused, and so is 0
    // channels. For example 0 samples at 44100 Hz with 2 channels is valid.
    return properties.sampleCount >= 0 && std::isfinite (properties.sampleRate) &&
           properties.sampleRate > 0.0 && properties.channelCount >= 1;
}

bool ARADocumentController::isValid (const PlaybackRegionProperties& properties)
{
    // Start times may be negative as long as they are finite; durations must be finite and at
    // least 0, so a zero-length region is allowed.
    return std::isfinite (properties.startInModificationTime) &&
           std::isfinite (properties.startInPlaybackTime) &&
           isFiniteAndNotNegative (properties.durationInModificationTime) &&
           isFiniteAndNotNegative (properties.durationInPlaybackTime);
}

//==============================================================================
ARAAudioSource* ARADocumentController::createAudioSource (AudioSourceHostRef hostRef,
                                                          const AudioSourceProperties& properties)
{
    // nullptr is the refusal, both outside an editing cycle and for invalid properties.
    if (!canEdit() || !isValid (properties))
        return nullptr;

    // The document's list takes the new source, and the returned pointer is the one the host uses
    // in later calls.
    auto* source = document.audioSources.add (
        std::unique_ptr<ARAAudioSource> (new ARAAudioSource (document, hostRef, properties, *hostAccess)));
    specialisation->didAddAudioSourceToDocument (&document, source);
    return source;
}

bool ARADocumentController::updateAudioSourceProperties (ARAAudioSource* source,
                                                         const AudioSourceProperties& properties)
{
    if (!canEdit() || !owns (source) || !isValid (properties))
        return false;

    // The listener is looked up once, so the same object (or none) receives both the will and the
    // did call.
    auto* sourceListener = listener<ARAAudioSourceListener>();

    if (sourceListener != nullptr)
        sourceListener->willUpdateAudioSourceProperties (source, properties);

    // Only sampleCount, sampleRate and channelCount count as a format change; changing any other
    // property leaves contentVersion alone.
    const auto formatChanged = properties.sampleCount != source->properties.sampleCount ||
                               properties.sampleRate != source->properties.sampleRate ||
                               properties.channelCount != source->properties.channelCount;

    if (formatChanged)
    {
        // Readers made for the old format read nothing more.
        const std::unique_lock lock (source->access->lock);
        // The version is bumped under the exclusive access lock, so no read is in progress while
        // it changes.
        ++source->access->contentVersion;
    }

    source->properties = properties;

    if (sourceListener != nullptr)
        sourceListener->didUpdateAudioSourceProperties (source);

    return true;
}

bool ARADocumentController::updateAudioSourceContent (ARAAudioSource* source, ContentUpdateScopes scopes)
{
    // Content updates are allowed outside an editing cycle; only a host-destroyed controller or a
    // foreign source refuses them.
    if (destroyedByHost || !owns (source))
        return false;

    // Only scopes that affect samples invalidate readers; every other scope is just passed on to
    // the listener.
    if (scopes.affectsSamples)
    {
        const std::unique_lock lock (source->access->lock);
        ++source->access->contentVersion;
    }

    if (auto* sourceListener = listener<ARAAudioSourceListener>())
        sourceListener->doUpdateAudioSourceContent (source, scopes);

    return true;
}

bool ARADocumentController::enableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable)
{
    if (destroyedByHost || !owns (source))
        return false;

    // No check is made against the current state, so the will and did calls fire even when enable
    // matches what is already set.
    auto* sourceListener = listener<ARAAudioSourceListener>();

    if (sourceListener != nullptr)
        sourceListener->willEnableAudioSourceSamplesAccess (source, enable);

    {
        // Waits for a read that is running; readers that try meanwhile give up at once.
        const std::unique_lock lock (source->access->lock);
        source->access->enabled.store (enable, std::memory_order_release);
    }

    if (sourceListener != nullptr)
        sourceListener->didEnableAudioSourceSamplesAccess (source, enable);

    return true;
}

bool ARADocumentController::destroyAudioSource (ARAAudioSource* source)
{
    // A source that still has modifications cannot be destroyed; the host has to destroy its
    // modifications first.
    if (!canEdit() || !owns (source) || !source->getAudioModifications().empty())
        return false;

    destroySource (*source);
    return true;
}

void ARADocumentController::destroySource (ARAAudioSource& source)
{
    // Both callbacks run while the source is still listed in the document, with the specialisation
    // told first.
    specialisation->willRemoveAudioSourceFromDocument (&document, &source);

    if (auto* sourceListener = listener<ARAAudioSourceListener>())
        sourceListener->willDestroyAudioSource (&source);

    document.audioSources.remove (&source);
}

//==============================================================================
ARAAudioModification*
ARADocumentController::createAudioModification (ARAAudioSource* source, AudioModificationHostRef hostRef,
                                                const AudioModificationProperties& properties)
{
    // Modification properties are not validated; only the editing cycle and the source's ownership
    // are checked.
    if (!canEdit() || !owns (source))
        return nullptr;

    auto* modification = source->modifications.add (
        std::unique_ptr<ARAAudioModification> (new ARAAudioModification (*source, hostRef, properties)));

    if (auto* sourceListener = listener<ARAAudioSourceListener>())
        sourceListener->didAddAudioModificationToAudioSource (source, modification);

    return modification;
}

bool ARADocumentController::destroyAudioModification (ARAAudioModification* modification)
{
    if (!canEdit() || !owns (modification) || !modification->getPlaybackRegions().empty())
        return false;

    destroyModification (*modification);
    return true;
}

void ARADocumentController::destroyModification (ARAAudioModification& modification)
{
    // The source is read before the removal, while the modification is still in its list.
    auto& source = *modification.getAudioSource();

    if (auto* sourceListener = listener<ARAAudioSourceListener>())
        sourceListener->willRemoveAudioModificationFromAudioSource (&source, &modification);

    if (auto* modificationListener = listener<ARAAudioModificationListener>())
        modificationListener->willDestroyAudioModification (&modification);

    source.modifications.remove (&modification);
}

//==============================================================================
ARAPlaybackRegion* ARADocumentController::createPlaybackRegion (ARAAudioModification* modification,
                                                                PlaybackRegionHostRef hostRef,
                                                                const PlaybackRegionProperties& properties)
{
    // The region sequence is optional. A non-null sequence that belongs to another document
    // refuses the whole creation.
    if (!canEdit() || !owns (modification) || !isValid (properties) ||
        (properties.regionSequence != nullptr && !owns (properties.regionSequence)))
        return nullptr;

    auto* region = modification->playbackRegions.add (
        std::unique_ptr<ARAPlaybackRegion> (new ARAPlaybackRegion (*modification, hostRef, properties)));

    if (auto* modificationListener = listener<ARAAudioModificationListener>())
        modificationListener->didAddPlaybackRegionToAudioModification (modification, region);

    if (auto* sequence = properties.regionSequence)
    {
        // Each sequence keeps its regions in the order they were added, and this push is what
        // keeps that order.
        sequence->playbackRegions.push_back (region);

        if (auto* sequenceListener = listener<ARARegionSequenceListener>())
            sequenceListener->didAddPlaybackRegionToRegionSequence (sequence, region);
    }

    return region;
}

bool ARADocumentController::updatePlaybackRegionProperties (ARAPlaybackRegion* region,
                                                            const PlaybackRegionProperties& properties)
{
    if (!canEdit() || !owns (region) || !isValid (properties) ||
        (properties.regionSequence != nullptr && !owns (properties.regionSequence)))
        return false;

    auto* regionListener = listener<ARAPlaybackRegionListener>();

    if (regionListener != nullptr)
        regionListener->willUpdatePlaybackRegionProperties (region, properties);

    // A sequence change notifies in order: will-remove from the old sequence, then did-add to the
    // new one. Keeping the same sequence triggers neither, and a move to nullptr only removes.
    if (properties.regionSequence != region->properties.regionSequence)
    {
        removeFromRegionSequence (*region);

        if (auto* sequence = properties.regionSequence)
        {
            sequence->playbackRegions.push_back (region);

            if (auto* sequenceListener = listener<ARARegionSequenceListener>())
                sequenceListener->didAddPlaybackRegionToRegionSequence (sequence, region);
        }
    }

    // removeFromRegionSequence has already cleared the region's sequence, and this assignment
    // stores the new sequence along with every other property.
    region->properties = properties;

    if (regionListener != nullptr)
        regionListener->didUpdatePlaybackRegionProperties (region);

    return true;
}

bool ARADocumentController::destroyPlaybackRegion (ARAPlaybackRegion* region)
{
    // A region a renderer plays is taken out of its renderers first.
    if (!canEdit() || !owns (region) || isPlaybackRegionAssigned (region))
        return false;

    // Renderer assignment is checked before destroying, so renderers never hold a pointer to a
    // freed region.
    destroyRegion (*region);
    return true;
}

void ARADocumentController::removeFromRegionSequence (ARAPlaybackRegion& region)
{
    // A region without a sequence makes this a no-op.
    if (auto* sequence = region.properties.regionSequence)
    {
        if (auto* sequenceListener = listener<ARARegionSequenceListener>())
            sequenceListener->willRemovePlaybackRegionFromRegionSequence (sequence, &region);

        auto& list = sequence->playbackRegions;
        // The erase relies on the rule that a region appears in a sequence's list exactly when its
        // regionSequence property points to that sequence.
        list.erase (std::find (list.begin(), list.end(), &region));
        // Clearing the property keeps that rule true and makes a second call do nothing.
        region.properties.regionSequence = nullptr;
    }
}

void ARADocumentController::destroyRegion (ARAPlaybackRegion& region)
{
    auto& modification = *region.getAudioModification();
    // The region leaves its sequence first, then the modification listener is told, then the
    // region listener, and the region is taken out of its modification last.
    removeFromRegionSequence (region);

    if (auto* modificationListener = listener<ARAAudioModificationListener>())
        modificationListener->willRemovePlaybackRegionFromAudioModification (&modification, &region);

    if (auto* regionListener = listener<ARAPlaybackRegionListener>())
        regionListener->willDestroyPlaybackRegion (&region);

    modification.playbackRegions.remove (&region);
}

//==============================================================================
bool ARADocumentController::storeObjectsToArchive (juce::MemoryBlock& archive,
                                                   const ARAStoreObjectsFilter* filter)
{
    // Storing is refused during an editing cycle, so an archive never captures a half-made edit.
    if (destroyedByHost || editing)
        return false;

    auto stored = false;

    {
        // The output stream lives in its own scope, so it has ended before the result is returned.
        ARAOutputStream output (archive);
        stored = specialisation->doStoreObjectsToStream (output, filter);
    }

    return stored;
}

bool ARADocumentController::restoreObjectsFromArchive (const juce::MemoryBlock& archive,
                                                       const ARARestoreObjectsFilter* filter)
{
    if (!canEdit())
        return false;

    ARAInputStream input (archive);
    // Restoring succeeds only when the specialisation reports true and the input stream reports no
    // failure. A specialisation returning true on a failed stream still yields false.
    return specialisation->doRestoreObjectsFromStream (input, filter) && !input.failed();
}

//==============================================================================
std::pair<double, double>
ARADocumentController::getPlaybackRegionHeadAndTailTime (const ARAPlaybackRegion& region) const
{
    // Both values start at 0, so a specialisation that writes neither gives { 0, 0 }.
    auto head = 0.0, tail = 0.0;
    specialisation->doGetPlaybackRegionHeadAndTailTime (&region, &head, &tail);
    return { head, tail };
}

ARAPlaybackRenderer* ARADocumentController::createPlaybackRenderer()
{
    return specialisation->doCreatePlaybackRenderer();
}

ARAEditorRenderer* ARADocumentController::createEditorRenderer()
{
    return specialisation->doCreateEditorRenderer();
}

ARAEditorView* ARADocumentController::createEditorView()
{
    return specialisation->doCreateEditorView();
}

void ARADocumentController::roleCreated (ARAPlugInInstanceRole& role)
{
    // Duplicates are not checked; roleDestroyed removes every entry for the role.
    roles.push_back (&role);
}

void ARADocumentController::roleDestroyed (ARAPlugInInstanceRole& role)
{
    roles.erase (std::remove (roles.begin(), roles.end(), &role), roles.end());
    // This call may free the controller, so nothing here may touch members after it.
    freeIfUnused();
}

bool ARADocumentController::isPlaybackRegionAssigned (const ARAPlaybackRegion* region) const
{
    // Each role is tested as both renderer kinds; editor views match neither and are skipped.
    for (auto* role : roles)
    {
        if (auto* playbackRenderer = dynamic_cast<ARAPlaybackRenderer*> (role))
            if (playbackRenderer->contains (region))
                return true;

        if (auto* editorRenderer = dynamic_cast<ARAEditorRenderer*> (role))
            if (editorRenderer->contains (region))
                return true;
    }

    return false;
}

//==============================================================================
void ARADocumentController::destroyByHost()
{
    // A repeated destroy is ignored.
    if (destroyedByHost)
        return;

    // An open cycle is ended first, so didEndEditing still runs and the exclusive lock is released
    // before teardown.
    endEditing();
    destroyedByHost = true;
    // While roles remain, freeing waits until the last roleDestroyed.
    freeIfUnused();
}

void ARADocumentController::freeIfUnused()
{
    // Freeing needs both the host's destroy and zero role objects, whichever of the two arrives
    // last.
    if (!destroyedByHost || !roles.empty())
        return;

    destroyDocumentGraph();

    // Frees the specialisation, which owns this object: nothing of it is touched afterwards.
    const auto destroy = factory->getConfiguration().destroyDocumentController;
    destroy (this);
}

void ARADocumentController::destroyDocumentGraph()
{
    specialisation->willDestroyDocument (&document);

    // Children before parents, as a host tears a document down.
    while (!document.getAudioSources().empty())
    {
        // The back element is taken on every pass because each destroy shrinks the list. For a
        // source with two modifications of one region each, the order is region, modification,
        // region, modification, source.
        auto& source = *document.getAudioSources().back();

        while (!source.getAudioModifications().empty())
        {
            auto& modification = *source.getAudioModifications().back();

            while (!modification.getPlaybackRegions().empty())
                destroyRegion (*modification.getPlaybackRegions().back());

            destroyModification (modification);
        }

        destroySource (source);
    }

    // Sequences come after sources, so every region has already left its sequence list.
    while (!document.getRegionSequences().empty())
    {
        auto* sequence = document.getRegionSequences().back();
        specialisation->willRemoveRegionSequenceFromDocument (&document, sequence);

        if (auto* sequenceListener = listener<ARARegionSequenceListener>())
            sequenceListener->willDestroyRegionSequence (sequence);

        document.regionSequences.remove (sequence);
    }

    // Musical contexts are removed last, with the same notify-then-remove order.
    while (!document.getMusicalContexts().empty())
    {
        auto* context = document.getMusicalContexts().back();
        specialisation->willRemoveMusicalContextFromDocument (&document, context);

        if (auto* contextListener = listener<ARAMusicalContextListener>())
            contextListener->willDestroyMusicalContext (context);

        document.musicalContexts.remove (context);
    }
}
} // namespace corvane::ara
