#pragma once

#include "ara/layer/ARADocument.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace corvane::ara
{
class ARADocumentControllerSpecialisation;
class ARAEditorRenderer;
class ARAEditorView;
class ARAFactory;
class ARAPlaybackRenderer;
class ARAPlugInInstanceRole;

/**
    The document controller the host talks to: it keeps the document model, takes the host's edits
    and tells its specialisation (the plug-in's own controller) of each. Made by the factory
    together with its specialisation, which owns it.

    The host edits the model only between beginEditing and endEditing; edits outside such a cycle,
    edits of objects of another document and properties that make no sense (negative durations or
    counts, rates that are not above 0) are refused. An object is destroyed only once nothing hangs
    on it: a source without modifications, a modification without regions, a region that no
    renderer plays.

    Lifetime: the factory's destroy call marks the controller as destroyed by the host; it is freed
    then, or when the last plug-in instance role it made is gone, whichever comes last.

    Threads: the host's document controller thread for everything except the two rendering-side
    calls marked below. A block that renders the model holds the model lock shared (tried, never
    waited for); an editing cycle holds it exclusively, so renderers never see a half-made edit.
*/
class ARADocumentController final
{
public:
    ARADocumentController (ARADocumentControllerSpecialisation& owner, const ARAFactory* factory,
                           const DocumentControllerHostInstance* hostInstance);
    ~ARADocumentController();

    ARADocument* getDocument() noexcept { return &document; }
    ARADocumentControllerSpecialisation* getSpecialisation() const noexcept { return specialisation; }
    const ARAFactory* getFactory() const noexcept { return factory; }
    HostAudioAccess& getHostAudioAccess() const noexcept { return *hostAccess; }
    bool hasBeenDestroyedByHost() const noexcept { return destroyedByHost; }

    //==============================================================================
    bool beginEditing();
    bool endEditing();
    bool isEditing() const noexcept { return editing; }

    ARAAudioSource* createAudioSource (AudioSourceHostRef hostRef, const AudioSourceProperties&);
    bool updateAudioSourceProperties (ARAAudioSource*, const AudioSourceProperties&);
    bool destroyAudioSource (ARAAudioSource*);

    /** The source's samples changed (inside or outside an editing cycle). */
    bool updateAudioSourceContent (ARAAudioSource*, ContentUpdateScopes);

    /** Lets readers read the source through the host, or stops them; when disabling returns, no
        read of the source is running any more. Inside or outside an editing cycle. */
    bool enableAudioSourceSamplesAccess (ARAAudioSource*, bool enable);

    ARAAudioModification* createAudioModification (ARAAudioSource*, AudioModificationHostRef hostRef,
                                                   const AudioModificationProperties&);
    bool destroyAudioModification (ARAAudioModification*);

    ARAPlaybackRegion* createPlaybackRegion (ARAAudioModification*, PlaybackRegionHostRef hostRef,
                                             const PlaybackRegionProperties&);
    bool updatePlaybackRegionProperties (ARAPlaybackRegion*, const PlaybackRegionProperties&);
    bool destroyPlaybackRegion (ARAPlaybackRegion*);

    /** The document's archive, written by the specialisation (outside an editing cycle). */
    bool storeObjectsToArchive (juce::MemoryBlock& archive, const ARAStoreObjectsFilter* filter = nullptr);

    /** Restores an archive through the specialisation (inside an editing cycle). */
    bool restoreObjectsFromArchive (const juce::MemoryBlock& archive,
                                    const ARARestoreObjectsFilter* filter = nullptr);

    //==============================================================================
    /** Head and tail time the specialisation asks for around a region. Rendering side. */
    std::pair<double, double> getPlaybackRegionHeadAndTailTime (const ARAPlaybackRegion&) const;

    /** Rendering side: a renderer holds this shared (try_lock_shared only) while it reads the model. */
    std::shared_mutex& getModelLock() noexcept { return modelLock; }

    //==============================================================================
    /** Role objects, made through the specialisation's hooks when an instance is bound. */
    ARAPlaybackRenderer* createPlaybackRenderer();
    ARAEditorRenderer* createEditorRenderer();
    ARAEditorView* createEditorView();

    /** Called by every role object on construction and destruction; the last one gone may free
        a controller the host has destroyed. */
    void roleCreated (ARAPlugInInstanceRole&);
    void roleDestroyed (ARAPlugInInstanceRole&);
    int getNumRoleObjects() const noexcept { return (int) roles.size(); }

    /** True when a playback or editor renderer of this controller has the region in its list. */
    bool isPlaybackRegionAssigned (const ARAPlaybackRegion*) const;

private:
    friend class ARAFactory;

    /** The factory's destroy call. */
    void destroyByHost();
    void freeIfUnused();
    void destroyDocumentGraph();

    bool canEdit() const noexcept { return editing && !destroyedByHost; }
    bool owns (const ARARegionSequence*) const;
    bool owns (const ARAAudioSource*) const;
    bool owns (const ARAAudioModification*) const;
    bool owns (const ARAPlaybackRegion*) const;

    static bool isValid (const AudioSourceProperties&);
    static bool isValid (const PlaybackRegionProperties&);

    void removeFromRegionSequence (ARAPlaybackRegion&);
    void destroyRegion (ARAPlaybackRegion&);
    void destroyModification (ARAAudioModification&);
    void destroySource (ARAAudioSource&);

    /** The specialisation's listener of a kind, when it implements that interface. */
    template <typename Listener>
    Listener* listener() const
    {
        return dynamic_cast<Listener*> (specialisation);
    }

    ARADocumentControllerSpecialisation* specialisation;
    const ARAFactory* factory;
    HostAudioAccess* hostAccess;
    ARADocument document;

    std::shared_mutex modelLock;
    std::unique_lock<std::shared_mutex> editingLock;
    bool editing = false;
    bool destroyedByHost = false;
    std::vector<ARAPlugInInstanceRole*> roles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ARADocumentController)
};
} // namespace corvane::ara
