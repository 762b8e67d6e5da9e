// The settings the editor-view instance shares with every playback renderer of its document:
// what a push carries, who pushes, and when renderers follow.

#include "ARAPluginTestSupport.h"

#include "editor/MireDoublerAudioProcessorEditor.h"

#include <thread>

using namespace ara_test;

namespace
{
// Comparing field by field makes a failure name the field that differs; floats are compared
// exactly, so a conversion such as 37 to 0.37f must land on that exact float.
void expectSettings (const RenderSettings& actual, const RenderSettings& expected)
{
    EXPECT_EQ (actual.kind, expected.kind);
    EXPECT_EQ (actual.variation, expected.variation);
    EXPECT_EQ (actual.intensity, expected.intensity);
    EXPECT_EQ (actual.timing, expected.timing);
    EXPECT_EQ (actual.width, expected.width);
    EXPECT_EQ (actual.wide, expected.wide);
    EXPECT_EQ (actual.wideLevel, expected.wideLevel);
    EXPECT_EQ (actual.wetOnly, expected.wetOnly);
    EXPECT_EQ (actual.bypass, expected.bypass);
}

/** A stereo region at the start of the song, and one block to play it with. */
struct SharedSettingsFixture : public ::testing::Test
{
    // Members are initialised in declaration order, so the document and its host exist before the
    // source and region are added to them.
    SharedSettingsFixture()
        : source (document.host.addSource (distinctSamples (48000), 48000.0))
        , region (document.host.addRegion (source, 0.0))
    {
    }

    // Adds an instance with the given roles and assigns the fixture's single region to it; a
    // failed assignment is recorded but not fatal, and the instance is still returned.
    MireDoublerAudioProcessor& player (PlugInInstanceRoleFlags roles)
    {
        auto& instance = document.addInstance (roles);
        EXPECT_TRUE (document.host.assignRegion (instance, region));
        return instance;
    }

    // Plays one stereo block of 512 samples at the given song position; only its side effects on
    // the shared settings and on region state are checked, never the audio.
    void play (MireDoublerAudioProcessor& instance, std::int64_t position)
    {
        juce::AudioBuffer<float> block (2, 512);
        document.host.processBlock (instance, block, position, true);
    }

    // The settings live in the document controller, so every instance of the document reads and
    // writes this one object.
    SharedRenderSettings& shared() { return controllerOf (document.host)->getSharedSettings(); }

    CorvaneDocument document;
    SimulatedARAHost::Source source;
    ARAPlaybackRegion* region;
};
} // namespace

TEST_F (SharedSettingsFixture, EditorViewPushCarriesTheConvertedParameters)
{
    struct Case
    {
        std::vector<std::pair<const char*, float>> parameters;
        RenderSettings expected;
    };
    // Each case is applied on top of the previous one, so the second case sets only mode and
    // renderer and expects the rest unchanged. Mode 0 gives kind 0 whatever the renderer says;
    // mode 1 gives kind 1 with renderer 0 and kind 2 with renderer 1. Percentages are divided by
    // 100: intensity 37 becomes 0.37 and timing -100 becomes -1.
    const Case cases[] = {
        { { { ParameterIDs::mode, 1 },
            { ParameterIDs::vocalRenderer, 1 },
            { ParameterIDs::variation, 6 },
            { ParameterIDs::intensity, 100 },
            { ParameterIDs::timing, -100 },
            { ParameterIDs::width, 0 },
            { ParameterIDs::wide, 1 },
            { ParameterIDs::wideLevel, 50 },
            { ParameterIDs::wetOnly, 1 },
            { ParameterIDs::bypass, 1 } },
          { 2, 6, 1.0f, -1.0f, 0.0f, true, 0.5f, true, true } },
        // ELECTRIC DI whatever the universal renderer says.
        { { { ParameterIDs::mode, 0 }, { ParameterIDs::vocalRenderer, 1 } },
          { 0, 6, 1.0f, -1.0f, 0.0f, true, 0.5f, true, true } },
        { { { ParameterIDs::mode, 1 },
            { ParameterIDs::vocalRenderer, 0 },
            { ParameterIDs::variation, 0 },
            { ParameterIDs::intensity, 37 },
            { ParameterIDs::timing, 42 },
            { ParameterIDs::width, 100 },
            { ParameterIDs::wide, 0 },
            { ParameterIDs::wideLevel, 0 },
            { ParameterIDs::wetOnly, 0 },
            { ParameterIDs::bypass, 0 } },
          { 1, 0, 0.37f, 0.42f, 1.0f, false, 0.0f, false, false } },
    };

    auto& viewer = document.addInstance (editorViewRole);
    document.host.prepare (viewer, 48000.0, 512, 2, true);
    EXPECT_EQ (shared().getVersion(), 0);

    // Counts the pushes expected so far; each block of the viewer and each explicit
    // pushSettingsToARA adds exactly one.
    std::int64_t version = 0;

    for (const auto& c : cases)
    {
        for (const auto& [id, value] : c.parameters)
            setPlain (viewer, id, value);

        // Every block of the editor-view instance pushes, whether or not anything changed.
        play (viewer, 0);
        EXPECT_EQ (shared().getVersion(), ++version);
        expectSettings (shared().read(), c.expected);
    }

    viewer.pushSettingsToARA();
    EXPECT_EQ (shared().getVersion(), ++version);
    document.host.release (viewer);
}

TEST_F (SharedSettingsFixture, AnInstanceWithoutTheEditorViewPushesNothingEvenWithItsEditorOpen)
{
    // The instance plays and renders an editor but lacks the editor-view role, so five editor
    // timer ticks, a block and an explicit push all leave the version at 0.
    auto& instance = player (playbackRendererRole | editorRendererRole);
    setPlain (instance, ParameterIDs::mode, 1);
    document.host.prepare (instance, 48000.0, 512, 2, true);
    // A parameter changes after prepare, so the editor and the block both meet a changed value,
    // yet still nothing is pushed.
    setPlain (instance, ParameterIDs::bypass, 1);

    {
        MireDoublerAudioProcessorEditor editor (instance);

        for (int tick = 0; tick < 5; ++tick)
            editor.timerCallback();
    }

    play (instance, 0);
    instance.pushSettingsToARA();
    EXPECT_EQ (shared().getVersion(), 0);
    document.host.release (instance);
}

TEST_F (SharedSettingsFixture, RenderersPlayTheirOwnSettingsUntilTheFirstPushThenTheShared)
{
    // Bypassed instances: their regions are prepared without a pre-roll.
    auto& viewer = document.addInstance (editorViewRole);
    auto& follower = player (playbackRendererRole);
    setPlain (viewer, ParameterIDs::mode, 1);
    setPlain (viewer, ParameterIDs::vocalRenderer, 1);
    setPlain (viewer, ParameterIDs::variation, 4);
    setPlain (viewer, ParameterIDs::bypass, 1);
    setPlain (viewer, ParameterIDs::wetOnly, 1);
    setPlain (follower, ParameterIDs::variation, 2);
    setPlain (follower, ParameterIDs::bypass, 1);
    document.host.prepare (follower, 48000.0, 512, 2, true);

    // Before any push the follower's region takes the follower's own variation 2 and kind 0,
    // because the follower's mode is left at its default.
    play (follower, 0);
    const auto* state = rendererOf (follower)->getRegionState (region);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->kind, 0);
    EXPECT_EQ (state->variation, 2);
    EXPECT_FALSE (rendererOf (follower)->getOwnSettings().wetOnly);

    // The editor-view instance pushes from its editor's timer (no block of its own yet).
    MireDoublerAudioProcessorEditor editor (viewer);
    // Opening the editor pushes at least once; the exact number of pushes on opening is not fixed,
    // so only a lower bound is checked.
    EXPECT_GE (shared().getVersion(), 1);

    // The next block takes up the push: viewer mode 1 with renderer 1 gives kind 2 and variation
    // 4, and wet-only passes into the renderer's own settings too.
    play (follower, 512);
    EXPECT_EQ (state->kind, 2);
    EXPECT_EQ (state->variation, 4);
    EXPECT_TRUE (rendererOf (follower)->getOwnSettings().wetOnly);

    // The follower's own parameters no longer count.
    setPlain (follower, ParameterIDs::variation, 5);
    // After the first push the follower's own variation 5 no longer counts, and its region keeps
    // the shared 4.
    play (follower, 1024);
    EXPECT_EQ (state->variation, 4);
    document.host.release (follower);
}

TEST_F (SharedSettingsFixture, PushesFromTheAudioAndMessageThreadsWhileRenderersRead)
{
    // The viewer both pushes and renders, while the follower only renders and reads the shared
    // settings.
    auto& viewer = player (editorViewRole | playbackRendererRole);
    auto& follower = player (playbackRendererRole);

    for (auto* instance : { &viewer, &follower })
    {
        setPlain (*instance, ParameterIDs::bypass, 1);
        document.host.prepare (*instance, 48000.0, 512, 2, false);
    }

    setPlain (viewer, ParameterIDs::variation, 3);
    constexpr int blocks = 200;
    auto editor = std::make_unique<MireDoublerAudioProcessorEditor> (viewer);
    // Opening the editor may already have pushed, so the count is taken after it exists and only
    // the pushes made below are counted.
    const auto pushesBefore = shared().getVersion();

    // Each instance has an audio thread of its own; both work on the same controller. The viewer
    // pushes from its audio thread and, through its editor, from this (message) thread.
    SimulatedARAHost& host = document.host;
    // Two audio threads and the message thread run at the same time against one controller; each
    // thread has a buffer of its own.
    std::thread viewerAudio (
        [&]
        {
            juce::AudioBuffer<float> block (2, 512);

            for (int b = 0; b < blocks; ++b)
                host.processBlock (viewer, block, 512 * b, true);
        });
    std::thread followerAudio (
        [&]
        {
            juce::AudioBuffer<float> block (2, 512);

            for (int b = 0; b < blocks; ++b)
                host.processBlock (follower, block, 512 * b, true);
        });

    // 200 timer ticks on this thread race 200 viewer blocks on the viewer's audio thread.
    for (int tick = 0; tick < blocks; ++tick)
        editor->timerCallback();

    viewerAudio.join();
    followerAudio.join();

    // No push is lost, and the follower plays the shared variation.
    EXPECT_EQ (shared().getVersion() - pushesBefore, 2 * blocks);
    EXPECT_EQ (shared().read().variation, 3);
    ASSERT_NE (rendererOf (follower)->getRegionState (region), nullptr);
    EXPECT_EQ (rendererOf (follower)->getRegionState (region)->variation, 3);

    // The editor, which pushes for the viewer from its timer, is destroyed before either instance
    // is released.
    editor.reset();

    for (auto* instance : { &viewer, &follower })
        document.host.release (*instance);
}
