/*
 * Builds the document controller on the specialisation base and keeps nothing in the document
 * archive. Each playback renderer it creates gets a reference to the controller's one settings
 * object, so every renderer of the document reads the same settings.
 */
#include "ara/CorvaneARADocumentController.h"

#include "ara/CorvaneARAPlaybackRenderer.h"

CorvaneARADocumentController::CorvaneARADocumentController (
    const corvane::ara::ARAFactory* entry, const corvane::ara::DocumentControllerHostInstance* instance)
    : corvane::ara::ARADocumentControllerSpecialisation (entry, instance)
{
}

CorvaneARADocumentController::~CorvaneARADocumentController() = default;

bool CorvaneARADocumentController::doRestoreObjectsFromStream (corvane::ara::ARAInputStream&,
                                                               const corvane::ara::ARARestoreObjectsFilter*)
{
    return true;
}

bool CorvaneARADocumentController::doStoreObjectsToStream (corvane::ara::ARAOutputStream&,
                                                           const corvane::ara::ARAStoreObjectsFilter*)
{
    return true;
}

corvane::ara::ARAPlaybackRenderer* CorvaneARADocumentController::doCreatePlaybackRenderer()
{
    // The renderer keeps a pointer to sharedSettings, so it must not outlive this controller.
    return new CorvaneARAPlaybackRenderer (getDocumentController(), sharedSettings);
}
