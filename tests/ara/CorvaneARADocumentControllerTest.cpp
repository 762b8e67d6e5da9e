// The CORVANE module's ARA entry: the factory and its configuration, the document controller, its
// empty archive, and the renderers it makes.

#include "ARALayerTestSupport.h"
#include "ARAPluginTestSupport.h"

using namespace ara_test;

// createARAFactory is called twice and must return the same pointer both times, so the factory is
// built once and later calls hand back that one object.
TEST (CorvaneARAFactory, OneFactoryPerProcessWithThePluginsValues)
{
    const auto* factory = createARAFactory();
    ASSERT_NE (factory, nullptr);
    EXPECT_EQ (factory, createARAFactory());

    const auto& config = factory->getConfiguration();
    EXPECT_EQ (config.lowestSupportedApiGeneration, 3);
    EXPECT_EQ (config.highestSupportedApiGeneration, 4);
    // The factory ID ends in the same version number as the version field, so these two
    // expectations have to change together.
    EXPECT_EQ (config.factoryID, "com.mireth.corvane.arafactory.1.2.2");
    EXPECT_EQ (config.plugInName, "CORVANE");
    EXPECT_EQ (config.manufacturerName, "Mireth");
    EXPECT_EQ (config.informationURL, "");
    EXPECT_EQ (config.version, "1.2.2");
    EXPECT_EQ (config.documentArchiveID, "com.mireth.corvane.aradocumentarchive.1");
    EXPECT_TRUE (config.compatibleDocumentArchiveIDs.empty());
    EXPECT_TRUE (config.analyzeableContentTypes.empty());
    EXPECT_EQ (config.supportedPlaybackTransformationFlags, 0u);
    EXPECT_FALSE (config.supportsStoringAudioFileChunks);

    // The class ID the module keeps for its ARA main factory class: the plug-in's words, with the
    // manufacturer and plug-in codes read as big-endian words.
    const std::array<std::uint32_t, 4> expected{ 0xABCDEF01u, 0xA1B2C3D4u,
                                                 juce::ByteOrder::bigEndianInt ("MrTh"),
                                                 juce::ByteOrder::bigEndianInt ("CrVn") };
    // The expected class ID is two fixed words followed by two four-character codes packed
    // big-endian, so the byte order of the codes is part of what is compared.
    EXPECT_EQ (araMainFactoryClassID, expected);
}

TEST (CorvaneARADocumentController, ArchiveIsEmptyAndAnyArchiveRestores)
{
    SimulatedARAHost host (*createARAFactory());
    ASSERT_TRUE (host.isValid());
    auto& controller = host.getDocumentController();

    // The block starts with 9 leftover bytes, and a size of 0 after storing shows that the store
    // replaces the block's content rather than appending to it.
    juce::MemoryBlock archive ("left over", 9);
    ASSERT_TRUE (controller.storeObjectsToArchive (archive));
    EXPECT_EQ (archive.getSize(), 0u);

    // A fixed seed of 7 makes the 1000 random bytes the same on every run, so any failure with
    // arbitrary archive data repeats.
    juce::Random random (7);
    juce::MemoryBlock noise (1000);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    // Both restores happen inside one editing cycle, and each must report success: the controller
    // accepts the empty archive it wrote and arbitrary bytes alike.
    ASSERT_TRUE (controller.beginEditing());

    for (const auto* stored : { &archive, &noise })
        EXPECT_TRUE (controller.restoreObjectsFromArchive (*stored));

    controller.endEditing();
}

TEST (CorvaneARADocumentController, FoundOnlyBehindTheModulesOwnControllers)
{
    SimulatedARAHost own (*createARAFactory());
    SimulatedARAHost foreign (testFactory());
    using Specialisation = ARADocumentControllerSpecialisation;

    // The lookup yields a controller only for this module's own document; another factory's
    // controller and a null pointer both give null, so callers have to check the result.
    EXPECT_NE (Specialisation::getSpecialisedDocumentController<CorvaneARADocumentController> (
                   &own.getDocumentController()),
               nullptr);
    EXPECT_EQ (Specialisation::getSpecialisedDocumentController<CorvaneARADocumentController> (
                   &foreign.getDocumentController()),
               nullptr);
    EXPECT_EQ (Specialisation::getSpecialisedDocumentController<CorvaneARADocumentController> (nullptr),
               nullptr);

    // A CORVANE instance bound to another plug-in's document has no renderer of its own kind and
    // pushes nowhere; its blocks stay silent.
    MireDoublerAudioProcessor processor;
    // Bound to another factory's document, the processor gets no renderer, and pushSettingsToARA
    // still has to return without failing.
    ASSERT_TRUE (foreign.bind (processor, 0, 0));
    EXPECT_EQ (rendererOf (processor), nullptr);
    processor.pushSettingsToARA();
    foreign.prepare (processor, 48000.0, 512, 2, true);
    juce::AudioBuffer<float> block (2, 512);
    // One impulse at sample 3 of channel 0; a magnitude of 0 over the whole block shows the block
    // was cleared rather than passed through.
    block.setSample (0, 3, 1.0f);
    foreign.processBlock (processor, block, 0, true);
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    foreign.release (processor);
}

TEST (CorvaneARADocumentController, PlaybackRoleGetsARendererThatStartsOnItsOwnSettings)
{
    CorvaneDocument document;
    auto& player = document.addInstance (playbackRendererRole);
    auto& viewer = document.addInstance (editorViewRole);

    ASSERT_NE (rendererOf (player), nullptr);
    EXPECT_EQ (rendererOf (viewer), nullptr);
    EXPECT_TRUE (viewer.isEditorView());
    // A new document's shared settings are at version 0, which means nothing has been pushed yet.
    EXPECT_EQ (controllerOf (document.host)->getSharedSettings().getVersion(), 0);

    // These are the values a renderer plays until a push from an editor-view instance replaces
    // them.
    const auto& own = rendererOf (player)->getOwnSettings();
    EXPECT_EQ (own.kind, 0);
    EXPECT_EQ (own.variation, 0);
    EXPECT_EQ (own.intensity, 1.0f);
    EXPECT_EQ (own.timing, 0.0f);
    EXPECT_EQ (own.width, 1.0f);
    EXPECT_FALSE (own.wide);
    EXPECT_EQ (own.wideLevel, 0.5f);
    EXPECT_FALSE (own.wetOnly);
    EXPECT_FALSE (own.bypass);
}
