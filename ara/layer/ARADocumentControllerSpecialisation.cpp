/*
 * Supplies the default instance role objects and a zero head and tail time, and creates the
 * document controller that this specialisation owns, passing itself as that controller's owner.
 */
#include "ara/layer/ARADocumentControllerSpecialisation.h"

#include "ara/layer/ARAEditorRenderer.h"
#include "ara/layer/ARAEditorView.h"
#include "ara/layer/ARAPlaybackRenderer.h"

namespace corvane::ara
{
// The controller's constructor only stores the owner pointer and calls none of its hooks, so
// passing *this before the derived class is fully built is enough here.
ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation (
    const ARAFactory* entry, const DocumentControllerHostInstance* instance)
    : documentController (std::make_unique<ARADocumentController> (*this, entry, instance))
{
}

ARADocumentControllerSpecialisation::~ARADocumentControllerSpecialisation() = default;

ARAPlaybackRenderer* ARADocumentControllerSpecialisation::doCreatePlaybackRenderer()
{
    // Each call builds a new object; this hook does not keep it.
    return new ARAPlaybackRenderer (getDocumentController());
}

ARAEditorRenderer* ARADocumentControllerSpecialisation::doCreateEditorRenderer()
{
    return new ARAEditorRenderer (getDocumentController());
}

ARAEditorView* ARADocumentControllerSpecialisation::doCreateEditorView()
{
    return new ARAEditorView (getDocumentController());
}

// Both outputs are set to 0 for every region.
void ARADocumentControllerSpecialisation::doGetPlaybackRegionHeadAndTailTime (const ARAPlaybackRegion*,
                                                                              double* headTime,
                                                                              double* tailTime)
{
    *headTime = 0.0;
    *tailTime = 0.0;
}
} // namespace corvane::ara
