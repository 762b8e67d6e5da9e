/*
 * Fills the factory configuration for this module's document controller type and builds a single
 * factory object from it on first use.
 */
#include "ara/CorvaneARAFactory.h"

#include "ara/CorvaneARADocumentController.h"

corvane::ara::FactoryConfiguration corvaneARAFactoryConfiguration()
{
    corvane::ara::ARADocumentControllerSpecialisation::FactoryConfig<CorvaneARADocumentController> config;
    config.lowestSupportedApiGeneration = corvane::ara::apiGeneration2_0Draft;
    config.highestSupportedApiGeneration = corvane::ara::apiGeneration2_0Final;
    config.factoryID = "com.mireth.corvane.arafactory.1.2.2";
    config.plugInName = "CORVANE";
    config.manufacturerName = "Mireth";
    config.informationURL = "";
    config.version = "1.2.2";
    config.documentArchiveID = "com.mireth.corvane.aradocumentarchive.1";
    config.compatibleDocumentArchiveIDs = {};
    // No content types are offered for analysis and no playback transformation flags are set,
    // which fits a controller that analyses nothing.
    config.analyzeableContentTypes = {};
    config.supportedPlaybackTransformationFlags = 0;
    config.supportsStoringAudioFileChunks = false;
    return config;
}

const corvane::ara::ARAFactory* createARAFactory()
{
    // This is a function-local static, initialised once even with concurrent first calls, as the
    // language guarantees, so every call returns the same address.
    static const corvane::ara::ARAFactory factory (corvaneARAFactoryConfiguration());
    return &factory;
}
