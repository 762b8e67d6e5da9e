#pragma once

#include "ara/layer/ARATypes.h"

#include <atomic>
#include <string>
#include <vector>

namespace corvane::ara
{
class ARADocumentController;
class ARAFactory;

/** Everything a factory tells a host about the plug-in, and how it makes and frees document
    controllers. */
struct FactoryConfiguration
{
    int lowestSupportedApiGeneration = apiGeneration2_0Draft;
    int highestSupportedApiGeneration = apiGeneration2_0Final;
    std::string factoryID, plugInName, manufacturerName, informationURL, version, documentArchiveID;
    std::vector<std::string> compatibleDocumentArchiveIDs;
    std::vector<ContentType> analyzeableContentTypes;
    PlaybackTransformationFlags supportedPlaybackTransformationFlags = 0;
    bool supportsStoringAudioFileChunks = false;

    /** Makes a document controller (and its specialisation) for a host's document. */
    ARADocumentController* (*createDocumentController) (const ARAFactory*,
                                                        const DocumentControllerHostInstance*) = nullptr;

    /** Frees a document controller made by createDocumentController, with its specialisation. */
    void (*destroyDocumentController) (ARADocumentController*) = nullptr;
};

/**
    The plug-in's ARA entry: a host initialises ARA at an API generation the plug-in supports, then
    creates one document controller per document and destroys it when the document closes. A
    document controller that plug-in instances still use lives on until the last of them is gone.

    Threads: any; document controllers are created and destroyed on the host's document controller
    thread.
*/
class ARAFactory final
{
public:
    explicit ARAFactory (FactoryConfiguration configuration);

    const FactoryConfiguration& getConfiguration() const noexcept { return config; }

    /** Starts ARA at an API generation; false outside the supported range. */
    bool initializeARA (int apiGeneration) const noexcept;
    void uninitializeARA() const noexcept;

    /** The generation ARA runs at, 0 while not initialised. */
    int getAPIGeneration() const noexcept { return apiGeneration.load(); }

    /** A new document controller for the host's document; none before initialisation or without
        the host's audio access. */
    ARADocumentController*
    createDocumentController (const DocumentControllerHostInstance* hostInstance) const;

    /** The host is done with the document controller. It is freed now, or once the last plug-in
        instance role made by it is gone. */
    void destroyDocumentController (ARADocumentController* documentController) const;

private:
    const FactoryConfiguration config;
    mutable std::atomic<int> apiGeneration{ 0 };
    mutable std::atomic<int> initialisations{ 0 };
};
} // namespace corvane::ara
