// The project's ARA layer on its own: factory, document model and editing, binding and roles,
// lifetime of a document controller, the processor extension's helpers, archives.

#include "ARALayerTestSupport.h"

#include <thread>

using namespace ara_test;

namespace
{
// Tests the ARA layer directly through SimulatedARAHost and the test doubles of
// ARALayerTestSupport.h: factory initialisation by API generation, edits that must sit inside a
// beginEditing/endEditing cycle, rounding of playback times to sample ranges, which roles a bound
// instance takes, when binding and region assignment are allowed, how long a document controller
// lives, the processor extension's helpers, and archive storing and restoring. Roles and rolesOf
// capture the three role queries of a bound TestProcessor so the role table can compare them field
// by field. TestDocumentController::alive is a static count shared by all tests, so its checks
// assume that no other controller is alive at that point.
struct Roles
{
    bool playback, editorRenderer, editorView;
};

Roles rolesOf (const TestProcessor& processor)
{
    return { processor.isPlaybackRenderer(), processor.isEditorRenderer(), processor.isEditorView() };
}
} // namespace

TEST (ARALayerFactory, InitialisesOnlyInItsGenerationsAndMakesControllersOnlyThen)
{
    ARADocumentControllerSpecialisation::FactoryConfig<TestDocumentController> config;
    // The factory accepts generations from the 2.0 draft up to 2.0 final only.
    config.lowestSupportedApiGeneration = apiGeneration2_0Draft;
    config.highestSupportedApiGeneration = apiGeneration2_0Final;
    const ARAFactory factory (config);
    InMemoryAudioAccess access;
    DocumentControllerHostInstance instance{ &access };

    // No controller can be made before initializeARA has succeeded.
    EXPECT_EQ (factory.createDocumentController (&instance), nullptr);
    // 1.0 final lies below the lowest supported generation and 2.X draft above the highest, so
    // both are refused.
    EXPECT_FALSE (factory.initializeARA (apiGeneration1_0Final));
    EXPECT_FALSE (factory.initializeARA (apiGeneration2_XDraft));
    ASSERT_TRUE (factory.initializeARA (apiGeneration2_0Final));
    EXPECT_EQ (factory.getAPIGeneration(), apiGeneration2_0Final);

    // A host without audio access gets no controller.
    DocumentControllerHostInstance withoutAccess;
    EXPECT_EQ (factory.createDocumentController (&withoutAccess), nullptr);
    // A null host instance is refused in the same way as a host without audio access.
    EXPECT_EQ (factory.createDocumentController (nullptr), nullptr);

    auto* controller = factory.createDocumentController (&instance);
    ASSERT_NE (controller, nullptr);
    // The count shows that exactly one specialisation was built for this controller.
    EXPECT_EQ (TestDocumentController::alive, 1);
    EXPECT_NE (ARADocumentControllerSpecialisation::getSpecialisedDocumentController<TestDocumentController> (
                   controller),
               nullptr);
    factory.destroyDocumentController (controller);
    EXPECT_EQ (TestDocumentController::alive, 0);

    // After uninitialising, the generation reads 0 and controllers are refused again.
    factory.uninitializeARA();
    EXPECT_EQ (factory.getAPIGeneration(), 0);
    EXPECT_EQ (factory.createDocumentController (&instance), nullptr);
}

TEST (ARALayerModel, HostEditsOnlyInsideAnEditingCycleAndOnlyWithSensibleProperties)
{
    SimulatedARAHost host (testFactory());
    ASSERT_TRUE (host.isValid());
    auto& controller = host.getDocumentController();
    AudioSourceProperties properties;
    properties.sampleCount = 1000;
    properties.sampleRate = 48000.0;
    properties.channelCount = 2;

    EXPECT_EQ (controller.createAudioSource (nullptr, properties), nullptr) << "outside an editing cycle";

    ASSERT_TRUE (controller.beginEditing());
    // A second beginEditing inside an open cycle fails rather than nesting.
    EXPECT_FALSE (controller.beginEditing()) << "cycles do not nest";

    // The four bad property sets carry, in turn, a negative sample count, a zero rate, a NaN rate
    // and zero channels.
    for (auto bad : { AudioSourceProperties{ "", "", -1, 48000.0, 2, false },
                      AudioSourceProperties{ "", "", 1000, 0.0, 2, false },
                      AudioSourceProperties{ "", "", 1000, std::nan (""), 2, false },
                      AudioSourceProperties{ "", "", 1000, 48000.0, 0, false } })
        EXPECT_EQ (controller.createAudioSource (nullptr, bad), nullptr);

    auto* source = controller.createAudioSource (nullptr, properties);
    ASSERT_NE (source, nullptr);
    auto* modification = controller.createAudioModification (source, nullptr, {});
    ASSERT_NE (modification, nullptr);

    PlaybackRegionProperties region;
    // A region needs positive, finite times; the copies below break only one field each.
    region.durationInPlaybackTime = region.durationInModificationTime = 0.01;
    auto negative = region;
    negative.durationInPlaybackTime = -1.0;
    auto infinite = region;
    infinite.startInPlaybackTime = INFINITY;
    EXPECT_EQ (controller.createPlaybackRegion (modification, nullptr, negative), nullptr);
    EXPECT_EQ (controller.createPlaybackRegion (modification, nullptr, infinite), nullptr);
    auto* playbackRegion = controller.createPlaybackRegion (modification, nullptr, region);
    ASSERT_NE (playbackRegion, nullptr);

    // Parents go only after their children.
    EXPECT_FALSE (controller.destroyAudioSource (source));
    EXPECT_FALSE (controller.destroyAudioModification (modification));
    controller.endEditing();

    // Objects of another document are refused.
    SimulatedARAHost other (testFactory());
    ASSERT_TRUE (other.getDocumentController().beginEditing());
    EXPECT_EQ (other.getDocumentController().createAudioModification (source, nullptr, {}), nullptr);
    EXPECT_FALSE (other.getDocumentController().destroyPlaybackRegion (playbackRegion));
    other.getDocumentController().endEditing();

    // Destroying in order region, modification, source succeeds once each parent has no children
    // left.
    ASSERT_TRUE (controller.beginEditing());
    EXPECT_TRUE (controller.destroyPlaybackRegion (playbackRegion));
    EXPECT_TRUE (controller.destroyAudioModification (modification));
    EXPECT_TRUE (controller.destroyAudioSource (source));
    controller.endEditing();

    auto* specialisation =
        ARADocumentControllerSpecialisation::getSpecialisedDocumentController<TestDocumentController> (
            &controller);
    // Only the overridden hooks log events: failed calls add nothing, modifications have no hook
    // here, and the other host's cycle goes to its own specialisation. That leaves two cycles,
    // adding a source in the first and destroying a region and a source in the second.
    EXPECT_EQ (specialisation->events.joinIntoString (","),
               "begin,add source,end,begin,destroy region,destroy source,end");
}

TEST (ARALayerModel, SampleRangeRoundsEachEndToTheNearestSample)
{
    struct Case
    {
        double start, duration, rate;
        juce::int64 first, last;
    };
    // Each end is rounded as floor(time × rate + 0.5). For example 1.0 s at 44100 gives 44100 and
    // 1.5 s gives 66150; 0.49 samples gives 0 and 0.49 + 2.49 = 2.98 gives 3; −0.6 gives
    // floor(−0.1) = −1; 0.001 s and 0.003 s at 96 kHz give 96 and 288.
    const Case cases[] = {
        { 0.0, 1.0, 48000.0, 0, 48000 },
        { 1.0, 0.5, 44100.0, 44100, 66150 },
        // Half a sample goes up, just under half a sample down.
        { 0.5 / 48000.0, 1.0 / 48000.0, 48000.0, 1, 2 },
        { 0.49 / 48000.0, 2.49 / 48000.0, 48000.0, 0, 3 },
        // Before the song's start: floor, not truncation.
        { -0.6 / 48000.0, 0.0, 48000.0, -1, -1 },
        { -0.5 / 48000.0, 1.0 / 48000.0, 48000.0, 0, 1 },
        { 0.001, 0.002, 96000.0, 96, 288 },
        // A host's absurd time stays a position, not an overflow.
        { -1.0e300, 0.0, 48000.0, -(juce::int64 (1) << 62), -(juce::int64 (1) << 62) },
    };

    SimulatedARAHost host (testFactory());
    const auto source = host.addSource (rampSamples (100), 48000.0);

    for (const auto& c : cases)
    {
        auto* region = host.addRegion (source.modification, c.start, c.duration, 0.0, c.duration);
        ASSERT_NE (region, nullptr);
        // The range is taken at the case's rate, not at the source's 48 kHz.
        const auto range = region->getSampleRange (c.rate);
        EXPECT_EQ (range.getStart(), c.first) << c.start << " s at " << c.rate;
        EXPECT_EQ (range.getEnd(), c.last) << c.start << " s + " << c.duration;
        // The free function rounds a single time in the same way as the region's start.
        EXPECT_EQ (samplePositionAtTime (c.start, c.rate), c.first);
    }

    // Head and tail, asked of the plug-in, widen the range only when included.
    auto* region = host.addRegion (source.modification, 1.0, 1.0, 0.0, 1.0);
    // The specialisation reports a head of 0.25 s and a tail of tailTime, which is 0, so at 1000
    // Hz the start moves from 1000 to 750 and the end stays at 2000.
    const auto withHeadAndTail = region->getSampleRange (1000.0, ARAPlaybackRegion::IncludeHeadAndTail::yes);
    EXPECT_EQ (withHeadAndTail.getStart(), 750);
    EXPECT_EQ (withHeadAndTail.getEnd(), 2000);
    EXPECT_EQ (region->getSampleRange (1000.0).getStart(), 1000);
}

TEST (ARALayerBinding, RoleTable)
{
    struct Case
    {
        PlugInInstanceRoleFlags known, assigned;
        Roles expected;
    };
    // Roles the host does not list as known are always taken, and known roles only when assigned.
    // For example, with known playback and editor view and assigned editor view, playback is
    // false, the editor renderer (unknown) is true and the editor view is true.
    const Case cases[] = {
        // A host that knows no roles gets an instance with all of them.
        { 0, 0, { true, true, true } },
        { allRoles, 0, { false, false, false } },
        { allRoles, allRoles, { true, true, true } },
        { allRoles, playbackRendererRole, { true, false, false } },
        { allRoles, editorViewRole, { false, false, true } },
        // Unknown roles are taken, known ones only when assigned.
        { playbackRendererRole | editorViewRole, editorViewRole, { false, true, true } },
        { playbackRendererRole, playbackRendererRole, { true, true, true } },
        { editorRendererRole, 0, { true, false, true } },
    };

    SimulatedARAHost host (testFactory());

    for (const auto& c : cases)
    {
        TestProcessor processor;
        // Every case binds a fresh processor to the same document, and each one is destroyed at
        // the end of its iteration.
        ASSERT_TRUE (host.bind (processor, c.known, c.assigned));
        const auto roles = rolesOf (processor);
        EXPECT_EQ (roles.playback, c.expected.playback) << c.known << " " << c.assigned;
        EXPECT_EQ (roles.editorRenderer, c.expected.editorRenderer) << c.known << " " << c.assigned;
        EXPECT_EQ (roles.editorView, c.expected.editorView) << c.known << " " << c.assigned;
        EXPECT_TRUE (processor.isBoundToARA());
    }

    // Because every processor in the loop has been destroyed, the controller holds no role objects
    // afterwards.
    EXPECT_EQ (host.getDocumentController().getNumRoleObjects(), 0);
}

TEST (ARALayerBinding, OnceAndOnlyBeforePreparing)
{
    SimulatedARAHost host (testFactory());
    SimulatedARAHost otherHost (testFactory());

    TestProcessor prepared;
    prepared.prepareToPlay (48000.0, 512);
    // A prepared processor cannot bind, but after releaseResources the same processor can.
    EXPECT_FALSE (host.bind (prepared, 0, 0)) << "prepared";
    prepared.releaseResources();
    EXPECT_TRUE (host.bind (prepared, 0, 0)) << "released again";

    // A processor can be bound only once, whether to the same document or to a second one.
    EXPECT_FALSE (host.bind (prepared, 0, 0)) << "bound twice";
    EXPECT_FALSE (otherHost.bind (prepared, 0, 0)) << "bound to a second document";
    EXPECT_EQ (prepared.getDocumentController(), &host.getDocumentController());

    // A controller the host has destroyed binds no one, though it lives on for its instance.
    host.destroyDocumentController();
    TestProcessor late;
    // The bound processor still holds the controller after the host has destroyed it.
    auto* survivor = prepared.getDocumentController();
    ASSERT_NE (survivor, nullptr);
    EXPECT_FALSE (late.bindToDocumentController (*survivor, 0, 0));
}

TEST (ARALayerBinding, RegionsChangeOnlyWhileNotPreparedAndAreNotDestroyedWhilePlayed)
{
    SimulatedARAHost host (testFactory());
    const auto source = host.addSource (rampSamples (4800), 48000.0);
    auto* first = host.addRegion (source, 0.0);
    auto* second = host.addRegion (source, 1.0);
    TestProcessor processor;
    ASSERT_TRUE (host.bind (processor, allRoles, playbackRendererRole));

    // The same region cannot be assigned twice, and a null region is refused.
    EXPECT_TRUE (host.assignRegion (processor, first));
    EXPECT_FALSE (host.assignRegion (processor, first)) << "twice";
    EXPECT_FALSE (host.assignRegion (processor, nullptr));

    // While the processor is prepared, regions can be neither assigned nor unassigned.
    processor.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (host.assignRegion (processor, second));
    EXPECT_FALSE (host.unassignRegion (processor, first));
    processor.releaseResources();

    EXPECT_TRUE (host.assignRegion (processor, second));
    EXPECT_EQ (processor.recorder()->getPlaybackRegions().size(), 2u);

    auto& controller = host.getDocumentController();
    ASSERT_TRUE (controller.beginEditing());
    // A region assigned to a playback renderer cannot be destroyed until it is unassigned.
    EXPECT_FALSE (controller.destroyPlaybackRegion (first)) << "a renderer plays it";
    controller.endEditing();

    EXPECT_TRUE (host.unassignRegion (processor, first));
    ASSERT_TRUE (controller.beginEditing());
    EXPECT_TRUE (controller.destroyPlaybackRegion (first));
    controller.endEditing();
}

TEST (ARALayerBinding, ControllerLivesUntilTheHostAndTheLastRoleAreBothGone)
{
    // The test runs twice, so that each order of destruction is checked: the host first, or the
    // instances first.
    for (const auto hostGoesFirst : { true, false })
    {
        SCOPED_TRACE (hostGoesFirst ? "host destroys the controller first" : "instance goes first");
        auto host = std::make_unique<SimulatedARAHost> (testFactory());
        const auto source = host->addSource (rampSamples (48000), 48000.0);
        auto* region = host->addRegion (source, 0.5);
        auto processor = std::make_unique<TestProcessor>();
        auto viewOnly = std::make_unique<TestProcessor>();
        // Two instances share the document, one as the playback renderer and one as an editor view
        // only.
        ASSERT_TRUE (host->bind (*processor, allRoles, playbackRendererRole));
        ASSERT_TRUE (host->bind (*viewOnly, allRoles, editorViewRole));
        ASSERT_TRUE (host->assignRegion (*processor, region));
        auto* specialisation =
            ARADocumentControllerSpecialisation::getSpecialisedDocumentController<TestDocumentController> (
                &host->getDocumentController());
        EXPECT_EQ (TestDocumentController::alive, 1);

        if (hostGoesFirst)
        {
            host->destroyDocumentController();
            EXPECT_EQ (TestDocumentController::alive, 1);
            // The host's destroy call did not reach willDestroyDocument, because the instances
            // still hold the controller.
            EXPECT_FALSE (specialisation->events.contains ("destroy document"));

            // The instance still plays the region of the destroyed document.
            processor->prepareToPlay (48000.0, 512);
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;
            processor->processBlock (block, midi);
            // The recorder summed the region's length at 48 kHz, so the region was still read
            // after its document was destroyed by the host.
            EXPECT_EQ (processor->recorder()->regionSamples, 48000);
            processor->releaseResources();

            viewOnly.reset();
            // The controller outlives the view-only instance and goes only with the last instance.
            EXPECT_EQ (TestDocumentController::alive, 1);
            processor.reset();
            EXPECT_EQ (TestDocumentController::alive, 0);
        }
        else
        {
            processor.reset();
            viewOnly.reset();
            EXPECT_EQ (TestDocumentController::alive, 1);
            // With both instances gone the controller holds no role objects, but it lives on until
            // the host destroys it.
            EXPECT_EQ (host->getDocumentController().getNumRoleObjects(), 0);
            host->destroyDocumentController();
            EXPECT_EQ (TestDocumentController::alive, 0);
        }

        host.reset();
        EXPECT_EQ (TestDocumentController::alive, 0);
    }
}

TEST (ARALayerExtension, HelpersReportFalseWhenNotBoundAndAMissingPlayHeadIsAStoppedHost)
{
    TestProcessor processor;
    juce::AudioBuffer<float> block (2, 64);
    double tail = -1.0;

    // Unbound, every helper returns false, and the tail argument keeps its −1.
    EXPECT_FALSE (processor.prepareToPlayForARA (48000.0, 64, 2, juce::AudioProcessor::singlePrecision));
    EXPECT_FALSE (processor.processBlockForARA (block, juce::AudioProcessor::Realtime::yes, nullptr));
    EXPECT_FALSE (processor.getTailLengthSecondsForARA (tail));
    EXPECT_EQ (tail, -1.0);
    EXPECT_FALSE (processor.releaseResourcesForARA());

    SimulatedARAHost host (testFactory());
    const auto source = host.addSource (rampSamples (480), 48000.0);
    auto* region = host.addRegion (source, 0.0);
    // With no known roles, the instance takes every role, including the playback renderer these
    // helpers need.
    ASSERT_TRUE (host.bind (processor, 0, 0));
    ASSERT_TRUE (host.assignRegion (processor, region));

    EXPECT_TRUE (processor.prepareToPlayForARA (48000.0, 64, 2, juce::AudioProcessor::singlePrecision));
    EXPECT_TRUE (processor.recorder()->isPrepared());

    block.setSample (0, 0, 1.0f);
    // A null play head reaches the renderer as a position that is not playing and has no time.
    EXPECT_TRUE (processor.processBlockForARA (block, juce::AudioProcessor::Realtime::yes, nullptr));
    ASSERT_TRUE (processor.recorder()->lastPosition.has_value());
    EXPECT_FALSE (processor.recorder()->lastPosition->getIsPlaying());
    EXPECT_FALSE (processor.recorder()->lastPosition->getTimeInSamples().hasValue());

    EXPECT_TRUE (processor.getTailLengthSecondsForARA (tail));
    EXPECT_EQ (tail, 0.0);

    EXPECT_TRUE (processor.releaseResourcesForARA());
    EXPECT_FALSE (processor.recorder()->isPrepared());
}

TEST (ARALayerExtension, BlocksDuringAnEditingCycleAreSilentAndDoNotReadTheModel)
{
    SimulatedARAHost host (testFactory());
    const auto source = host.addSource (rampSamples (480), 48000.0);
    auto* region = host.addRegion (source, 0.0);
    TestProcessor processor;
    ASSERT_TRUE (host.bind (processor, 0, 0));
    ASSERT_TRUE (host.assignRegion (processor, region));
    // The processor must be prepared before blocks reach the renderer.
    host.prepare (processor, 48000.0, 64, 2, true);

    juce::AudioBuffer<float> block (2, 64);
    host.processBlock (processor, block, 0, true);
    EXPECT_EQ (processor.recorder()->blocks, 1);

    ASSERT_TRUE (host.getDocumentController().beginEditing());

    // The block comes from another thread, as a host's audio thread would.
    block.setSample (1, 10, 0.5f);
    std::thread audio ([&] { host.processBlock (processor, block, 64, true); });
    audio.join();
    // The block count did not move, so the renderer was not called while editing was open.
    EXPECT_EQ (processor.recorder()->blocks, 1);
    // The whole block, both channels, is zeroed, including the sample set above.
    EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);

    host.getDocumentController().endEditing();
    // After endEditing, blocks reach the renderer again.
    host.processBlock (processor, block, 128, true);
    EXPECT_EQ (processor.recorder()->blocks, 2);
    host.release (processor);
}

TEST (ARALayerArchive, StoreWritesWhatTheSpecialisationWritesRestoreHandsOverTheArchive)
{
    SimulatedARAHost host (testFactory());
    auto& controller = host.getDocumentController();
    auto* specialisation =
        ARADocumentControllerSpecialisation::getSpecialisedDocumentController<TestDocumentController> (
            &controller);
    specialisation->archiveToWrite = juce::MemoryBlock ("abc", 3);

    // The old contents are replaced, not appended to, so the result equals the three written
    // bytes.
    juce::MemoryBlock archive ("old contents", 12);
    ASSERT_TRUE (controller.storeObjectsToArchive (archive));
    EXPECT_EQ (archive, juce::MemoryBlock ("abc", 3));

    const juce::MemoryBlock stored ("xyz!", 4);
    // Restoring is allowed only inside an editing cycle, and storing only outside one.
    EXPECT_FALSE (controller.restoreObjectsFromArchive (stored)) << "outside an editing cycle";
    ASSERT_TRUE (controller.beginEditing());
    EXPECT_TRUE (controller.restoreObjectsFromArchive (stored));
    EXPECT_FALSE (controller.storeObjectsToArchive (archive)) << "inside an editing cycle";
    controller.endEditing();
    // The restored bytes reached the specialisation unchanged.
    EXPECT_EQ (specialisation->lastRestored, stored);
}
