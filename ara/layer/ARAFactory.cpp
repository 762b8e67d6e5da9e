/*
 * Keeps the plug-in's factory configuration and allows one API generation per process, counting
 * how many initialisations are active. It creates document controllers only after an
 * initialisation and hands a host's destroy request to the controller that came from this factory.
 */
#include "ara/layer/ARAFactory.h"

#include "ara/layer/ARADocumentController.h"

namespace corvane::ara
{
ARAFactory::ARAFactory (FactoryConfiguration configuration)
    : config (std::move (configuration))
{
}

bool ARAFactory::initializeARA (int generation) const noexcept
{
    // Both limits are inclusive.
    if (generation < config.lowestSupportedApiGeneration || generation > config.highestSupportedApiGeneration)
        return false;

    // Every host in the process runs the same generation.
    auto expected = 0;

    // The first initialisation fixes the generation, and later ones succeed only with the same
    // value. For example, with 2 fixed, a later request for 2 is counted while a request for 3 is
    // refused.
    if (!apiGeneration.compare_exchange_strong (expected, generation) && expected != generation)
        return false;

    ++initialisations;
    return true;
}

void ARAFactory::uninitializeARA() const noexcept
{
    auto count = initialisations.load();

    // The count is decremented but never below 0, so a surplus uninitialize leaves it at 0.
    while (count > 0 && !initialisations.compare_exchange_weak (count, count - 1))
    {
    }

    // Only the call that takes the count from 1 to 0 clears the generation.
    if (count == 1)
        apiGeneration = 0;
}

ARADocumentController*
ARAFactory::createDocumentController (const DocumentControllerHostInstance* hostInstance) const
{
    if (getAPIGeneration() == 0 || hostInstance == nullptr || hostInstance->audioAccess == nullptr ||
        config.createDocumentController == nullptr || config.destroyDocumentController == nullptr)
        return nullptr;

    return config.createDocumentController (this, hostInstance);
}

void ARAFactory::destroyDocumentController (ARADocumentController* documentController) const
{
    // Controllers made by another factory are ignored.
    if (documentController != nullptr && documentController->getFactory() == this)
        documentController->destroyByHost();
}
} // namespace corvane::ara
