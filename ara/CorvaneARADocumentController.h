#pragma once

#include "ara/SharedRenderSettings.h"
#include "ara/layer/ARADocumentControllerSpecialisation.h"

/**
    The CORVANE module's document controller, one per ARA document the host opens. It analyses
    nothing and keeps nothing in the document's archive; it makes the playback renderers of the
    instances bound to the document and holds the settings that the instance showing the ARA
    editor view shares with all of them.

    Threads: made, bound to and freed on the host's document controller thread; the shared
    settings are written and read as SharedRenderSettings says.
*/
class CorvaneARADocumentController final
    : public corvane::ara::ARADocumentControllerSpecialisation
    , public corvane::ara::ARAMusicalContextListener
    , public corvane::ara::ARARegionSequenceListener
    , public corvane::ara::ARAAudioSourceListener
    , public corvane::ara::ARAAudioModificationListener
    , public corvane::ara::ARAPlaybackRegionListener
{
public:
    CorvaneARADocumentController (const corvane::ara::ARAFactory* entry,
                                  const corvane::ara::DocumentControllerHostInstance* instance);
    ~CorvaneARADocumentController() override;

    /** The editor-view instance's settings for the whole document. */
    SharedRenderSettings& getSharedSettings() noexcept { return sharedSettings; }

protected:
    /** The archive holds nothing: restoring reads nothing and always succeeds. */
    bool doRestoreObjectsFromStream (corvane::ara::ARAInputStream& input,
                                     const corvane::ara::ARARestoreObjectsFilter* filter) override;

    /** The archive holds nothing: storing writes nothing and always succeeds. The parameters travel
        in the plug-in state only. */
    bool doStoreObjectsToStream (corvane::ara::ARAOutputStream& output,
                                 const corvane::ara::ARAStoreObjectsFilter* filter) override;

    /** A renderer for an instance bound with the playback-renderer role, playing with the shared
        settings once they have been pushed. */
    corvane::ara::ARAPlaybackRenderer* doCreatePlaybackRenderer() override;

private:
    SharedRenderSettings sharedSettings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneARADocumentController)
};
