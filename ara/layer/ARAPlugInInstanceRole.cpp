#include "ara/layer/ARAPlugInInstanceRole.h"

#include "ara/layer/ARADocumentController.h"

namespace corvane::ara
{
ARAPlugInInstanceRole::ARAPlugInInstanceRole (ARADocumentController* controller)
    : documentController (controller)
{
    jassert (documentController != nullptr);
    documentController->roleCreated (*this);
}

ARAPlugInInstanceRole::~ARAPlugInInstanceRole()
{
    // May free the document controller: nothing of it is touched after this.
    documentController->roleDestroyed (*this);
}
} // namespace corvane::ara
