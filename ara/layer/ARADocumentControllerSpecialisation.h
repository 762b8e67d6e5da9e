#pragma once

#include "ara/layer/ARADocumentController.h"
#include "ara/layer/ARAFactory.h"
#include "ara/layer/ARAListeners.h"

#include <memory>

namespace corvane::ara
{
class ARAEditorRenderer;
class ARAEditorView;
class ARAInputStream;
class ARAOutputStream;
class ARAPlaybackRenderer;

/**
    The customisation point of a document controller: a plug-in derives its own controller from
    this class, answers the archive hooks, creates its instance roles and listens to the document.
    It is a document listener; the document controller also tells it of musical contexts, region
    sequences, audio sources, modifications and playback regions when it implements their listener
    interfaces.

    The factory makes the specialisation and its document controller together and frees them
    together; see ARADocumentController for when.

    Threads: the document controller thread, like its document controller.
*/
class ARADocumentControllerSpecialisation : public ARADocumentListener
{
public:
    ARADocumentControllerSpecialisation (const ARAFactory* entry,
                                         const DocumentControllerHostInstance* instance);
    ~ARADocumentControllerSpecialisation() override;

    /** The document controller the host talks to. */
    ARADocumentController* getDocumentController() noexcept { return documentController.get(); }
    ARADocument* getDocument() noexcept { return documentController->getDocument(); }

    /** The specialisation behind a document controller, when it is of the given type (a checked
        cast); none for no controller or a controller of another kind. */
    template <typename Specialisation = ARADocumentControllerSpecialisation>
    static Specialisation* getSpecialisedDocumentController (ARADocumentController* controller)
    {
        return controller != nullptr ? dynamic_cast<Specialisation*> (controller->getSpecialisation())
                                     : nullptr;
    }

    /** A factory configuration that makes and frees document controllers of the given type; the
        plug-in fills in the rest of its values. */
    template <typename SpecialisationType>
    struct FactoryConfig : FactoryConfiguration
    {
        FactoryConfig()
        {
            static_assert (std::is_base_of_v<ARADocumentControllerSpecialisation, SpecialisationType>);
            createDocumentController =
                [] (const ARAFactory* entry, const DocumentControllerHostInstance* instance)
            { return (new SpecialisationType (entry, instance))->getDocumentController(); };
            destroyDocumentController = [] (ARADocumentController* controller)
            { delete controller->getSpecialisation(); };
        }
    };

protected:
    friend class ARADocumentController;

    /** Reads the document's archive; false when it cannot be restored. */
    virtual bool doRestoreObjectsFromStream (ARAInputStream& input,
                                             const ARARestoreObjectsFilter* filter) = 0;

    /** Writes the document's archive; false when it cannot be stored. */
    virtual bool doStoreObjectsToStream (ARAOutputStream& output, const ARAStoreObjectsFilter* filter) = 0;

    /** The instance roles; the defaults render silence, add nothing and show nothing. */
    virtual ARAPlaybackRenderer* doCreatePlaybackRenderer();
    virtual ARAEditorRenderer* doCreateEditorRenderer();
    virtual ARAEditorView* doCreateEditorView();

    /** Head and tail time in seconds the plug-in asks the host to play around a region; 0 here. */
    virtual void doGetPlaybackRegionHeadAndTailTime (const ARAPlaybackRegion* playbackRegion,
                                                     double* headTime, double* tailTime);

private:
    std::unique_ptr<ARADocumentController> documentController;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ARADocumentControllerSpecialisation)
};
} // namespace corvane::ara
