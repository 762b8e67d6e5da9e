// Parameters, state, layouts and processing of both modules through a real VST3 host.

#include "tests/host/HostTestSupport.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>

namespace
{
// Fixture with no members: each test runs once per module through the instantiation at the end of
// the file, and GetParam() names the module to load.
class HostedModule : public ::testing::TestWithParam<PluginModule>
{
};

// One row of the parameter list the host must show; rows are compared in order against the hosted
// instance's parameters.
struct ExpectedHostParameter
{
    const char* id;
    const char* name;
    const char* label;
    // The step count the host reports: 2 for the switches, 7 for the variations, and continuous
    // for the percentages.
    int steps;
    // Expected both as the text of the default value and as the current text of a freshly loaded
    // instance.
    const char* defaultText;
};

// The VST3 wrapper publishes step counts for choices and switches only; the percentages reach
// the host as continuous values.
constexpr int continuous = 0x7fffffff;

// Order matters: row i is checked against the host's parameter i, and the vector's size is both
// the number of plug-in parameters and the index of the wrapper's bypass that follows them.
const std::vector<ExpectedHostParameter> expectedParameters{
    { "mode", "Mode", "", 2, "ELECTRIC DI" },
    { "variation", "Variation", "", 7, "DEFAULT" },
    { "intensity", "Intensity", "%", continuous, "100" },
    { "timing", "Timing", "%", continuous, "0" },
    { "width", "Width", "%", continuous, "100" },
    { "wide", "Wide", "", 2, "Off" },
    { "wide_level", "Wide Level", "%", continuous, "50" },
    { "wet_only", "Wet Only", "", 2, "Off" },
    { "bypass", "Bypass", "", 2, "Off" },
    { "vocal_renderer", "Universal Renderer", "", 2, "UNI A" },
};

// The bypass the VST3 wrapper adds on its own, not one of the ten; the tests set it with
// setValueNotifyingHost so that it lands in the wrapper's private tail.
juce::AudioProcessorParameter* hostBypass (HostedPlugin& plugin)
{
    return plugin.getInstance().getBypassParameter();
}

/** Plain ranges of the ten parameters, by ID. */
const std::map<juce::String, juce::Range<double>> plainRanges{
    { "mode", { 0, 1 } },           { "variation", { 0, 6 } }, { "intensity", { 0, 100 } },
    { "timing", { -100, 100 } },    { "width", { 0, 100 } },   { "wide", { 0, 1 } },
    { "wide_level", { 0, 100 } },   { "wet_only", { 0, 1 } },  { "bypass", { 0, 1 } },
    { "vocal_renderer", { 0, 1 } },
};

/** Every parameter's value in the state is a finite number inside the parameter's range. The
    parameter tree finds a parameter's child by its "id" whatever the child's tag, and the last
    such child counts. */
::testing::AssertionResult holdsOnlyLegalValues (const juce::MemoryBlock& componentState)
{
    // processorBlockOf removes the wrapper's tail, so getXmlFromBinary sees only the processor's
    // framing.
    const auto block = processorBlockOf (componentState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    if (xml == nullptr)
        return ::testing::AssertionFailure() << "no XML in the state";

    // Keyed by ID, so a repeated ID keeps the value of its last child, as the parameter tree reads
    // it; children whose IDs are not in plainRanges are ignored.
    std::map<juce::String, juce::String> values;
    for (auto* child : xml->getChildIterator())
        if (plainRanges.count (child->getStringAttribute ("id")) > 0)
            values[child->getStringAttribute ("id")] = child->getStringAttribute ("value");

    // Every ID in plainRanges is checked, so a parameter absent from the state fails as
    // "(missing)" even though that text parses to 0, which would lie in range.
    for (const auto& [id, range] : plainRanges)
    {
        const auto text = values.count (id) > 0 ? values[id] : juce::String ("(missing)");
        const auto value = text.getDoubleValue();

        // NaN fails isfinite and infinities fail isfinite or the range test; a value exactly on an
        // end of its range passes.
        if (!std::isfinite (value) || value < range.getStart() || value > range.getEnd() ||
            values.count (id) == 0)
            return ::testing::AssertionFailure() << id << " = " << text;
    }

    return ::testing::AssertionSuccess();
}

/** The host bypass as the wrapper's private tail of a component state holds it. */
bool storedHostBypass (const juce::MemoryBlock& componentState)
{
    // The tail ends with an 8-byte little-endian length and the 15 bytes "JUCEPrivateData", so end
    // - 23 is the length field and the serialized tree sits right before it.
    const auto* end = static_cast<const char*> (componentState.getData()) + componentState.getSize();
    const auto length = juce::ByteOrder::littleEndianInt64 (end - 23);
    // Example: with the 29-byte tree the round-trip test sees, the tree starts at end - 52. The
    // offsets hold only for a state the plug-in wrote.
    return (bool) juce::ValueTree::readFromData (end - 23 - length, (size_t) length).getProperty ("Bypass");
}

/** A processor block in JUCE's binary XML framing. */
juce::MemoryBlock processorBlock (const juce::String& xml)
{
    // Writes the framing's magic, the text's UTF-8 byte count, the text and a closing 0 byte, so a
    // text of n bytes gives a block of n + 9 bytes; the size cases below depend on that.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    // The count leaves out the 0 byte written after the text.
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return block;
}

/** A component state with the 64-bit length in front of "JUCEPrivateData" replaced. */
juce::MemoryBlock withPrivateLength (juce::MemoryBlock state, juce::uint64 length)
{
    // The wrapper stores the length little-endian, so the value is swapped on big-endian machines
    // before its bytes are copied.
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (length);
    // Overwrites the 8 bytes at size - 23, just ahead of the 15-byte name; the state must be at
    // least 23 bytes long.
    std::memcpy (static_cast<char*> (state.getData()) + state.getSize() - 23, &littleEndian, 8);
    return state;
}

// The SDK's interfaces have no virtual destructors; GeneratedState lives on its user's stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/**
    A component state of any size, made as it is read rather than held: the processor's framing
    ("VC2!", the length of the text, the text, a 0 byte) around a text made of a beginning, a unit
    repeated and an end. It counts the bytes the plug-in reads; with sizeKnown it tells its size, as
    the stream of a host's stored project may.
*/
class GeneratedState final
    : public Steinberg::IBStream
    , public Steinberg::ISizeableStream
{
public:
    // totalSize must cover head and tail, and the unit must not be empty, because byteAt takes the
    // offset modulo its size.
    GeneratedState (const std::string& beginning, std::string repeatedUnit, const std::string& end,
                    juce::int64 totalSize, bool sizeKnown)
        : unit (std::move (repeatedUnit))
        , size (totalSize)
        , tellsSize (sizeKnown)
    {
        // The framing adds 9 bytes (4 of magic, 4 of length, the closing 0), so the length field
        // claims totalSize - 9 bytes of text, as processorBlock would write for a text that long.
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (totalSize - 9));
        head.append ("VC2!");
        head.append (reinterpret_cast<const char*> (&length), 4);
        head.append (beginning);
        // The tail carries the framing's closing 0, so the last byte of the stream is always 0.
        tail = end + std::string (1, '\0');
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
    {
        // IBStream and FUnknown are always answered; ISizeableStream only with sizeKnown, so
        // without it a reader finds no way to learn the size.
        if (Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::IBStream::iid) ||
            Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::FUnknown::iid))
        {
            *obj = static_cast<Steinberg::IBStream*> (this);
            return Steinberg::kResultOk;
        }

        if (tellsSize && Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::ISizeableStream::iid))
        {
            *obj = static_cast<Steinberg::ISizeableStream*> (this);
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    // No reference count: the object lives on the test's stack and is never freed through release.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numRead) override
    {
        // Clamped to what is left before size, so a read at the end returns 0 bytes with
        // kResultOk, and a negative request reads nothing.
        const auto count =
            (Steinberg::int32) juce::jlimit ((juce::int64) 0, size - position, (juce::int64) numBytes);
        auto* out = static_cast<char*> (buffer);

        // Bytes are produced one at a time by byteAt, so memory stays that of head, unit and tail
        // whatever size is claimed.
        for (Steinberg::int32 i = 0; i < count; ++i)
            out[i] = byteAt (position + i);

        position += count;
        // Counts every byte handed out, including bytes read again after seeking back; this is the
        // figure the size test bounds.
        bytesRead += count;

        if (numRead != nullptr)
            *numRead = count;

        return Steinberg::kResultOk;
    }

    // Read-only: every write is refused.
    Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32, Steinberg::int32*) override
    {
        return Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode,
                                        Steinberg::int64* result) override
    {
        // Any mode other than set or current is taken as relative to the end of the stream.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : size;
        // Positions are clamped into 0..size, so a seek before the start or past the end lands on
        // that edge instead of failing.
        position = juce::jlimit ((juce::int64) 0, size, base + pos);

        if (result != nullptr)
            *result = position;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& streamSize) override
    {
        streamSize = size;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override
    {
        return Steinberg::kResultFalse;
    }

    juce::int64 getBytesRead() const noexcept { return bytesRead; }

private:
    // Three regions: the head, the tail in the last tail.size() bytes, and the unit repeated in
    // between. Example: with a 10-byte head and unit "x", index 10 and every index up to the tail
    // give 'x'.
    char byteAt (juce::int64 index) const
    {
        if (index < (juce::int64) head.size())
            return head[(size_t) index];

        if (index >= size - (juce::int64) tail.size())
            return tail[(size_t) (index - (size - (juce::int64) tail.size()))];

        // The offset is counted from the end of the head, so the first byte after the head is
        // always unit[0], whatever the head's length.
        return unit[(size_t) ((index - (juce::int64) head.size()) % (juce::int64) unit.size())];
    }

    std::string head, unit, tail;
    const juce::int64 size;
    const bool tellsSize;
    // position moves with reads and seeks; bytesRead only ever grows.
    juce::int64 position = 0, bytesRead = 0;
};
#pragma GCC diagnostic pop
} // namespace

// Checks the host's view of the parameters in order: ID lookup, name, label, steps, default text
// and automation, then the wrapper's bypass after them.
TEST_P (HostedModule, ParameterListAsTheHostSeesIt)
{
    // loadModule returns a hosted instance of the module under test, or null when it cannot be
    // loaded.
    const auto plugin = loadModule (GetParam());
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getInstance().getParameters();

    // The ten of the plug-in in their order, then the wrapper's own host bypass.
    ASSERT_EQ (parameters.size(), (int) expectedParameters.size() + 1);

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        // Checked by position: findParameter must return the parameter at index i, which pins IDs,
        // order and count together.
        auto* parameter = parameters[(int) i];
        EXPECT_EQ (plugin->findParameter (expected.id), parameter);
        // 100 is the longest name allowed, enough that no expected name is cut short.
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getLabel(), expected.label);
        EXPECT_EQ (parameter->getNumSteps(), expected.steps);
        EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 100), expected.defaultText);
        // The current text must equal the default's text, so a freshly loaded instance starts at
        // its defaults.
        EXPECT_EQ (parameter->getCurrentValueAsText(), expected.defaultText);
        EXPECT_TRUE (parameter->isAutomatable());
    }

    auto* bypass = hostBypass (*plugin);
    ASSERT_NE (bypass, nullptr);
    // The wrapper's bypass must come last, one past the ten.
    EXPECT_EQ (bypass, parameters.getLast());
    EXPECT_EQ (bypass->getName (100), "Bypass");
}

// One instance writes a state through the host's call and a second instance of the same module
// takes it.
TEST_P (HostedModule, StateRoundTripWithHostBypass)
{
    const auto source = loadModule (GetParam());
    const auto target = loadModule (GetParam());
    ASSERT_TRUE (source != nullptr && target != nullptr);

    // Choices are set by their text and percentages by number; width, wet_only and bypass stay at
    // their defaults.
    for (const auto& [id, text] :
         std::vector<std::pair<const char*, const char*>>{ { "mode", "UNIVERSAL" },
                                                           { "variation", "VAR 5" },
                                                           { "intensity", "37" },
                                                           { "timing", "-62" },
                                                           { "wide", "1" },
                                                           { "wide_level", "81" },
                                                           { "vocal_renderer", "UNI B" } })
        ASSERT_TRUE (source->setParameter (id, text)) << id;

    // The host bypass goes into the wrapper's private tail, not into the processor's XML, as the
    // checks below confirm.
    hostBypass (*source)->setValueNotifyingHost (1.0f);

    // The raw component state: the processor's block, then the wrapper's 60-byte tail.
    const auto raw = source->getComponentState();
    const auto block = processorBlockOf (raw);
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String (static_cast<const char*> (block.getData()), 4), "VC2!");
    // The 60 bytes are 8 zero bytes, a 29-byte tree, an 8-byte length of 29 and the 15-byte name:
    // 8 + 29 + 8 + 15 = 60.
    ASSERT_EQ (raw.getSize(), block.getSize() + 60);

    const auto* tail = static_cast<const char*> (raw.getData()) + block.getSize();
    EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (tail), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (tail + 37), 29);
    EXPECT_EQ (juce::String (tail + 45, 15), "JUCEPrivateData");
    // The tree is read from the 29 bytes that follow the leading zeros.
    const auto privateData = juce::ValueTree::readFromData (tail + 8, 29);
    EXPECT_EQ (privateData.getType().toString(), "JUCEPrivateData");
    EXPECT_TRUE ((bool) privateData.getProperty ("Bypass"));

    // Choices are stored as their index as a plain number: UNIVERSAL as 1.0 and VAR 5 as 5.0.
    const auto values = parameterValuesOf (block);
    EXPECT_EQ (values["mode"], "1.0");
    EXPECT_EQ (values["variation"], "5.0");
    EXPECT_EQ (values["intensity"], "37.0");
    EXPECT_EQ (values["timing"], "-62.0");
    EXPECT_EQ (values["wide_level"], "81.0");

    // The host stores the whole state in its project and gives it to a new instance.
    juce::MemoryBlock project;
    // getStateInformation covers the component's and the controller's state together, as a host's
    // project holds it.
    source->getInstance().getStateInformation (project);
    target->getInstance().setStateInformation (project.getData(), (int) project.getSize());
    // Lets the target finish what it queued for the message thread before its state is read.
    HostedPlugin::pumpMessages();

    const auto restored = target->getComponentState();
    // The restored XML values must equal the source's, the host bypass must be on again, and the
    // choice must show its text.
    EXPECT_EQ (parameterValuesOf (processorBlockOf (restored)), values);
    EXPECT_EQ (hostBypass (*target)->getValue(), 1.0f);
    EXPECT_EQ (target->findParameter ("variation")->getCurrentValueAsText(), "VAR 5");
}

// Hands one instance a series of broken states; none may change its values or its host bypass.
TEST_P (HostedModule, MalformedComponentStatesChangeNothing)
{
    const auto plugin = loadModule (GetParam());
    const auto other = loadModule (GetParam());
    ASSERT_TRUE (plugin != nullptr && other != nullptr);
    ASSERT_TRUE (plugin->setParameter ("intensity", "42"));
    hostBypass (*plugin)->setValueNotifyingHost (1.0f);
    // The reference: intensity 42 and host bypass on, which every broken state must leave as they
    // are.
    const auto before = parameterValuesOf (processorBlockOf (plugin->getComponentState()));

    // A whole state of another instance (intensity 77, host bypass off): whatever part of it got
    // through would show.
    ASSERT_TRUE (other->setParameter ("intensity", "77"));
    // Intensity 77 and bypass off, so anything taken from it shows in one or the other.
    const auto valid = other->getComponentState();
    ASSERT_EQ (juce::String (static_cast<const char*> (valid.getData()) + valid.getSize() - 15, 15),
               "JUCEPrivateData");
    // privateSize is the byte length of the tree in valid's tail, read from its length field.
    const auto privateSize = (juce::uint64) juce::ByteOrder::littleEndianInt64 (
        static_cast<const char*> (valid.getData()) + valid.getSize() - 23);

    // depth - 1 nested <n> pairs follow the intensity child; the XML is well formed, so only its
    // depth can lead to a refusal.
    const auto nested = [] (int depth)
    {
        juce::String xml ("<PARAMETERS><PARAM id=\"intensity\" value=\"77.0\"/>");
        // Reserves room for the tags up front, about 8 bytes per level.
        xml.preallocateBytes ((size_t) depth * 8 + 64);
        for (int i = 1; i < depth; ++i)
            xml << "<n>";
        for (int i = 1; i < depth; ++i)
            xml << "</n>";
        return processorBlock (xml + "</PARAMETERS>");
    };

    // The private-tail cases keep valid's processor block and change only the 64-bit length, 31
    // being the tail's fixed bytes: 8 zeros, 8 of length, 15 of name. The case with no processor
    // block keeps just the last privateSize + 31 bytes and claims one byte more than its tree has.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> states{
        { "empty", {} },
        { "random bytes", juce::MemoryBlock ("\x13\x99\x01\xff\x00\x42 garbage", 15) },
        { "magic only", juce::MemoryBlock ("VC2!", 4) },
        { "huge length", juce::MemoryBlock ("VC2!\xff\xff\xff\x7f<PARAMETERS", 20) },
        { "foreign XML",
          []
          {
              juce::MemoryBlock m;
              // Well-formed framed XML whose root is not the plug-in's.
              juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHINGELSE"), m);
              return m;
          }() },
        { "private tail longer than the whole state", withPrivateLength (valid, valid.getSize()) },
        { "private tail one byte longer than the state holds",
          withPrivateLength (valid, valid.getSize() - 31 + 1) },
        { "private tail of 2^63 bytes", withPrivateLength (valid, 1ull << 63) },
        { "private tail of 2^64 - 1 bytes", withPrivateLength (valid, ~0ull) },
        { "private tail without room for its leading zero",
          juce::MemoryBlock ("\0\0\0\0\0\0\0\0JUCEPrivateData", 23) },
        { "private tail longer than the state, no processor block",
          withPrivateLength (juce::MemoryBlock (static_cast<const char*> (valid.getData()) + valid.getSize() -
                                                    (size_t) privateSize - 31,
                                                (size_t) privateSize + 31),
                             privateSize + 1) },
        { "private tree claiming 1.9 billion properties",
          [&valid]
          {
              // The count's size byte: 4 bytes follow instead of 1, the count reads 0x70794201.
              auto state = valid;
              // Index size - 36 is 13 bytes ahead of the length field, inside the 29-byte tree;
              // only that one byte changes.
              static_cast<char*> (state.getData())[state.getSize() - 36] = 4;
              return state;
          }() },
        { "XML nested 30,000 deep", nested (30000) },
        { "XML nested 20,000 deep", nested (20000) },
    };

    for (const auto& [name, state] : states)
    {
        SCOPED_TRACE (name);
        // Every case goes to the same instance, so a partial take from one case would also show in
        // the checks after later ones.
        plugin->setComponentState (state);
        HostedPlugin::pumpMessages();
        const auto after = plugin->getComponentState();
        // Compared with the state saved before any case, not with the state after the previous
        // case.
        EXPECT_EQ (parameterValuesOf (processorBlockOf (after)), before);
        // The host bypass lives only in the tail, so it is checked apart from the XML values.
        EXPECT_TRUE (storedHostBypass (after));
    }

    // The intact state is taken whole, so the cases above change nothing only by their fault.
    plugin->setComponentState (valid);
    HostedPlugin::pumpMessages();
    const auto after = plugin->getComponentState();
    EXPECT_EQ (parameterValuesOf (processorBlockOf (after))["intensity"], "77.0");
    EXPECT_FALSE (storedHostBypass (after));
}

// Hand-written states with NaN, infinite and out-of-range values must be saved back as legal
// values and must still render finite, audible output.
TEST_P (HostedModule, RestoredValuesAreFiniteInRangeAndSavedAsRestored)
{
    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>");
    const auto param = [] (const char* id, const char* value)
    { return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>"; };

    struct Case
    {
        const char* name;
        juce::String xml;
        // Expected saved text by ID; the parameters not listed are checked only for lying in
        // range.
        std::map<juce::String, juce::String> saved;
    };

    // Each of the first three made the whole output NaN, and every value went back into the
    // session as written.
    const std::vector<Case> cases{
        { "width NaN", header + param ("width", "nan") + "</PARAMETERS>", { { "width", "100.0" } } },
        { "intensity NaN with ELECTRIC DI",
          header + param ("mode", "0") + param ("intensity", "nan") + "</PARAMETERS>",
          { { "intensity", "100.0" } } },
        { "wide level NaN with WIDE on",
          header + param ("wide", "1") + param ("wide_level", "nan") + "</PARAMETERS>",
          { { "wide", "1" }, { "wide_level", "50.0" } } },
        { "values out of range",
          header + param ("wide", "7") + param ("vocal_renderer", "1e38") + param ("timing", "inf") +
              param ("variation", "-3") + param ("width", "-1e30") + "</PARAMETERS>",
          { { "wide", "1.0" },
            { "vocal_renderer", "1.0" },
            { "timing", "100.0" },
            { "variation", "0.0" },
            { "width", "0.0" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plugin = loadModule (GetParam());
        ASSERT_NE (plugin, nullptr);
        // One input and two outputs; only channel 0 receives noise below.
        ASSERT_TRUE (plugin->setChannelLayout (1, 2));
        ASSERT_TRUE (plugin->setComponentState (processorBlock (c.xml)));
        HostedPlugin::pumpMessages();

        const auto saved = plugin->getComponentState();
        // First the saved state's values, then the exact texts listed for the case, then the
        // host's normalised values.
        EXPECT_TRUE (holdsOnlyLegalValues (saved));
        const auto values = parameterValuesOf (processorBlockOf (saved));
        for (const auto& [id, text] : c.saved)
            EXPECT_EQ (values[id], text) << id;

        // Includes the wrapper's bypass; every host value must stay within 0..1 even after NaN or
        // infinite input.
        for (auto* parameter : plugin->getInstance().getParameters())
            EXPECT_TRUE (parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f)
                << parameter->getName (100);

        // Two seconds of noise, offline, so that the wet signal has arrived.
        plugin->prepare (44100.0, 512, true);
        // Fixed seed, so every case renders the same noise.
        juce::Random random (3);
        juce::AudioBuffer<float> block (2, 512);
        int nonFinite = 0;
        float peak = 0.0f;

        // 173 blocks of 512, since 2 * 44100 = 88200 is not a multiple of 512; the last block
        // starts at 88064.
        for (int done = 0; done < 2 * 44100; done += 512)
        {
            // Clears channel 1 as well, so only channel 0 carries input.
            block.clear();
            for (int i = 0; i < 512; ++i)
                block.setSample (0, i, random.nextFloat() - 0.5f);

            plugin->process (block);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    // Counted over both channels and every block, so a single NaN or infinity
                    // fails the case.
                    nonFinite += std::isfinite (block.getSample (ch, i)) ? 0 : 1;
                    peak = std::max (peak, std::abs (block.getSample (ch, i)));
                }
        }

        plugin->release();
        EXPECT_EQ (nonFinite, 0);
        // Rules out an all-zero output, which would also pass the finiteness check.
        EXPECT_GT (peak, 0.01f);
    }
}

TEST_P (HostedModule, AStateCallLeavesItsRestartRequestForLater)
{
    // Some hosts (Ardour 7.3) hold a lock of their own while they hand a state to the plug-in and
    // take it again when the plug-in asks for a restart: a restart requested inside the state call
    // hangs them. JUCE's host reports each restart request to its processor's listeners at once.
    struct RestartRequests final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        // Counts each restart request the host reports; parameter changes are not counted.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { ++count; }

        int count = 0;
    };

    const auto plugin = loadModule (GetParam());
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->setParameter ("intensity", "42"));
    juce::MemoryBlock preset;
    // The preset holds intensity 42; the instance then moves to 77, so the restore is visible.
    plugin->getInstance().getStateInformation (preset);
    ASSERT_TRUE (plugin->setParameter ("intensity", "77"));
    // Drains the messages of the edits before the listener is attached, so it counts only what the
    // restore causes.
    HostedPlugin::pumpMessages();

    RestartRequests requests;
    plugin->getInstance().addListener (&requests);

    // The component's and the controller's state, as a preset load hands them over.
    plugin->getInstance().setStateInformation (preset.getData(), (int) preset.getSize());
    // Read as soon as the synchronous call returns: any request made inside the call has been
    // counted by then.
    const auto duringTheCall = requests.count;

    // The controller then asks the host to read its values again, from its message thread.
    while (requests.count == 0)
        HostedPlugin::pumpMessages (10);

    plugin->getInstance().removeListener (&requests);
    EXPECT_EQ (duringTheCall, 0);
    // The restore itself took effect.
    EXPECT_EQ (plugin->findParameter ("intensity")->getCurrentValueAsText(), "42");
}

// Hands NaN and infinities to every parameter in four modes through both roads; output and saved
// state must equal a render with nothing handed over.
TEST_P (HostedModule, NonFiniteParameterValuesChangeNothing)
{
    struct Mode
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
    };

    // ELECTRIC DI is the default mode, so it needs no settings.
    const std::vector<Mode> modes{
        { "ELECTRIC DI", {} },
        { "UNI A", { { "mode", "UNIVERSAL" } } },
        { "UNI B", { { "mode", "UNIVERSAL" }, { "vocal_renderer", "UNI B" } } },
        { "WIDE", { { "wide", "1" }, { "width", "60" } } },
    };

    // A host hands a parameter's value to the controller, or to the processor with a block.
    enum class Road
    {
        controller,
        process
    };

    // NaN and both infinities, each handed to every parameter through both roads.
    const std::vector<double> values{ std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity() };

    struct Render
    {
        std::vector<float> output;
        juce::MemoryBlock state;
    };

    // Half a second of noise, offline (every render of it comes out the same), and the state
    // saved after it. The value, when given, arrives with the first block.
    const auto render = [this] (const Mode& mode, int parameterIndex, Road road, double value)
    {
        // Left empty when the load fails, which the reference check below catches.
        Render result;
        const auto plugin = loadModule (GetParam());

        if (plugin == nullptr)
            return result;

        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used where the
        // function returns void, and this lambda returns a Render.
        EXPECT_TRUE (plugin->setChannelLayout (1, 2));
        for (const auto& [id, text] : mode.settings)
            EXPECT_TRUE (plugin->setParameter (id, text)) << id;

        plugin->prepare (44100.0, 512, true);
        // Index -1 selects no parameter, which is the reference render; the index one past the ten
        // is the wrapper's host bypass.
        auto* parameter =
            parameterIndex >= 0 ? plugin->getInstance().getParameters()[parameterIndex] : nullptr;

        // Controller road: the value is set once through the parameter before any processing.
        if (parameter != nullptr && road == Road::controller)
            parameter->setValue ((float) value);

        Noise noise;
        juce::AudioBuffer<float> block (2, 512);

        // 44 blocks of 512, 22528 samples, since 22050 is not a multiple of 512.
        for (int done = 0; done < 44100 / 2; done += 512)
        {
            noise.fill (block, 1);
            std::vector<HostedPlugin::ParameterChange> changes;

            // Process road: the value travels only with the first block.
            if (parameter != nullptr && road == Road::process && done == 0)
                changes.push_back ({ parameter, value });

            plugin->processDirect (block, HostedPlugin::ProcessMode::offline, changes);

            for (int ch = 0; ch < 2; ++ch)
                result.output.insert (result.output.end(), block.getReadPointer (ch),
                                      block.getReadPointer (ch) + 512);
        }

        // Saved after the render, so whatever processing did to the values shows as well.
        result.state = plugin->getComponentState();
        return result;
    };

    for (const auto& mode : modes)
    {
        // The same render with no parameter touched; every other render of this mode must equal it
        // sample for sample.
        const auto reference = render (mode, -1, Road::process, 0.0);
        ASSERT_FALSE (reference.output.empty());

        // Each of the ten parameters and the wrapper's host bypass.
        for (int index = 0; index <= (int) expectedParameters.size(); ++index)
            for (const auto road : { Road::controller, Road::process })
                for (const auto value : values)
                {
                    SCOPED_TRACE (juce::String (mode.name) + ", parameter " + juce::String (index) + ", " +
                                  (road == Road::controller ? "controller" : "process") + ", " +
                                  juce::String (value));
                    // 4 modes × 11 indices × 2 roads × 3 values make 264 renders besides the four
                    // references.
                    const auto result = render (mode, index, road, value);

                    // Not a value at all: the parameter keeps the one it had.
                    const auto nonFinite =
                        std::count_if (result.output.begin(), result.output.end(),
                                       [] (float sample) { return !std::isfinite (sample); });
                    EXPECT_EQ (nonFinite, 0);
                    // Exact equality is possible because offline renders of the same noise repeat
                    // sample for sample.
                    EXPECT_TRUE (result.output == reference.output);
                    EXPECT_TRUE (holdsOnlyLegalValues (result.state));
                    // Byte-equal state: the non-finite value left no trace in what is saved.
                    EXPECT_EQ (result.state, reference.state);
                }
    }
}

// States above the plug-in's limits on size, element count or attribute count must be refused
// whole, and states right at the limits taken whole.
TEST_P (HostedModule, StatesFarLargerThanThePluginWritesAreRefusedWhole)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>";
    const std::string footer = "</PARAMETERS>";
    const std::string intensity77 = "<PARAM id=\"intensity\" value=\"77.0\"/>";
    const std::string junkOnMode = "<PARAM id=\"mode\" value=\"1\" junk=\"";

    /** The intensity of 77 and then `count` children of unknown IDs. */
    const auto withChildren = [&] (int count)
    {
        // The root plus the intensity plus count children: withChildren(63) gives 65 elements, the
        // PARAMETERS root and 64 PARAM children, and withChildren(62) gives 64.
        std::string xml = header + intensity77;
        for (int i = 0; i < count; ++i)
            xml += "<PARAM id=\"x" + std::to_string (i) + "\" value=\"1\"/>";
        return processorBlock (juce::String (xml + footer));
    };

    /** The intensity of 77 with `count` further attributes on its element. */
    const auto withAttributes = [&] (int count)
    {
        // The added attributes join id and value: withAttributes(7) gives 9 attributes on one
        // element, withAttributes(6) gives 8.
        std::string xml = header + "<PARAM id=\"intensity\" value=\"77.0\"";
        for (int i = 0; i < count; ++i)
            xml += " a" + std::to_string (i) + "=\"1\"";
        return processorBlock (juce::String (xml + "/>" + footer));
    };

    /** The intensity of 77 with an unknown attribute of `bytes` bytes on the mode's element. */
    const auto withJunk = [&] (size_t bytes)
    {
        // The block grows by one byte per 'x', so withJunk(0).getSize() is the fixed overhead and
        // withJunk(65536 - that overhead) is exactly 65536 bytes long.
        return processorBlock (
            juce::String (header + intensity77 + junkOnMode + std::string (bytes, 'x') + "\"/>" + footer));
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        // true: the state must be applied whole; false: it must be refused whole.
        bool taken;
    };

    // The plug-in's own state: 11 elements, at most 2 attributes each, under 1 KB.
    const std::vector<Case> cases{
        { "64 KiB and one byte", withJunk (65536 + 1 - withJunk (0).getSize()), false },
        { "65 elements", withChildren (63), false },
        { "9 attributes on one element", withAttributes (7), false },
        { "64 KiB", withJunk (65536 - withJunk (0).getSize()), true },
        { "64 elements", withChildren (62), true },
        { "8 attributes on one element", withAttributes (6), true },
    };

    // Each case gets a fresh instance with intensity 42 and timing -30, so a state taken whole
    // shows 77 with timing back at 0, and a refused one leaves both.
    const auto editedPlugin = [this]
    {
        auto plugin = loadModule (GetParam());
        EXPECT_TRUE (plugin != nullptr && plugin->setParameter ("intensity", "42") &&
                     plugin->setParameter ("timing", "-30"));
        return plugin;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plugin = editedPlugin();
        ASSERT_NE (plugin, nullptr);
        const auto before = parameterValuesOf (processorBlockOf (plugin->getComponentState()));

        plugin->setComponentState (c.state);
        HostedPlugin::pumpMessages();
        const auto values = parameterValuesOf (processorBlockOf (plugin->getComponentState()));

        if (c.taken)
        {
            // Taken whole: the intensity it holds, and the timing it lacks back at its default.
            EXPECT_EQ (values["intensity"], "77.0");
            // Compared as a number, so any text for zero passes.
            EXPECT_EQ (values["timing"].getDoubleValue(), 0.0) << values["timing"];
        }
        else
        {
            // Refused: every value exactly as before.
            EXPECT_EQ (values, before);
        }
    }

    // Far larger states, made as they are read (no memory for them): refused before they are read
    // whole, whether the stream tells its size or not. Reading 256 MiB took seconds.
    struct Stream
    {
        const char* name;
        std::string beginning, unit, end;
        juce::int64 size;
        bool sizeKnown;
    };

    // A shift by 20 bits: mebibytes(256) is 268435456 bytes.
    const auto mebibytes = [] (juce::int64 count) { return count << 20; };
    const std::vector<Stream> streams{
        { "one attribute of 256 MiB", header + intensity77 + junkOnMode, "x", "\"/>" + footer,
          mebibytes (256), false },
        { "one attribute of 256 MiB, size told", header + intensity77 + junkOnMode, "x", "\"/>" + footer,
          mebibytes (256), true },
        { "children for 99 MiB, size told", header + intensity77, "<PARAM id=\"x\" value=\"1\"/>", footer,
          mebibytes (99), true },
    };

    for (const auto& s : streams)
    {
        SCOPED_TRACE (s.name);
        const auto plugin = editedPlugin();
        ASSERT_NE (plugin, nullptr);
        const auto before = parameterValuesOf (processorBlockOf (plugin->getComponentState()));

        // The stream makes its bytes as they are read, so 256 MiB is claimed without being held;
        // with sizeKnown false it offers no ISizeableStream, so the reader cannot learn the size
        // from it.
        GeneratedState state (s.beginning, s.unit, s.end, s.size, s.sizeKnown);
        ASSERT_NE (plugin->getComponent(), nullptr);
        // Handed straight to the component's setState, as a host passes a stream from its stored
        // project.
        plugin->getComponent()->setState (&state);
        HostedPlugin::pumpMessages();

        // Twice the largest state the plug-in takes.
        EXPECT_LE (state.getBytesRead(), 2 * 65536);
        // Besides reading at most 131072 bytes, the refusal must leave every value as it was.
        EXPECT_EQ (parameterValuesOf (processorBlockOf (plugin->getComponentState())), before);
    }
}

// Hand-written values for single parameters must be saved as the rules below state, whatever
// parameter they belong to.
TEST_P (HostedModule, RestoredValuesAreReadAlikeForEveryParameter)
{
    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>");
    const auto param = [] (const char* id, const char* value)
    { return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>"; };

    struct Case
    {
        const char* id;
        const char* written;
        const char* saved; // the value the next saved state holds
    };

    // Not a number: the default. A number: clamped to the range and snapped to the step. A value
    // that fits is saved back as it was written.
    const std::vector<Case> cases{
        { "intensity", "abc", "100.0" },  { "intensity", "", "100.0" },
        { "intensity", "0x40", "100.0" }, { "intensity", "40 %", "100.0" },
        { "intensity", "4,5", "100.0" },  { "intensity", "-", "100.0" },
        { "intensity", "1e", "100.0" },   { "timing", "nan", "0.0" },
        { "width", "NaN", "100.0" },      { "wide_level", ".", "50.0" },
        { "mode", "abc", "0.0" },         { "variation", "0x3", "0.0" },
        { "wide", "yes", "0.0" },         { "mode", "7", "1.0" },
        { "mode", "-1", "0.0" },          { "wide", "2", "1.0" },
        { "wet_only", "-0.5", "0.0" },    { "variation", "99", "6.0" },
        { "variation", "-3", "0.0" },     { "vocal_renderer", "1e38", "1.0" },
        { "intensity", "1e3", "100.0" },  { "intensity", "1e999", "100.0" },
        { "width", "1e-999", "1e-999" },  { "timing", "-inf", "-100.0" },
        { "width", "40.6", "41.0" },      { "intensity", "40", "40" },
        { "intensity", " 40 ", " 40 " },  { "timing", "-6.2e1", "-6.2e1" },
        { "variation", "+2", "+2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = \"" + c.written + "\"");
        const auto plugin = loadModule (GetParam());
        ASSERT_NE (plugin, nullptr);
        // Each case gets a fresh instance and a state naming only the one parameter.
        ASSERT_TRUE (
            plugin->setComponentState (processorBlock (header + param (c.id, c.written) + "</PARAMETERS>")));
        HostedPlugin::pumpMessages();
        // Only the named parameter's saved text is compared. Example: width "40.6" is saved as
        // "41.0", snapped to a step, while intensity " 40 " fits and comes back with its spaces.
        EXPECT_EQ (parameterValuesOf (processorBlockOf (plugin->getComponentState()))[c.id], c.saved);
    }

    // A parameter given twice takes the last value, as the parameter tree reads it, and both are
    // brought into range.
    const auto plugin = loadModule (GetParam());
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->setComponentState (
        processorBlock (header + param ("intensity", "abc") + param ("intensity", "30") + "</PARAMETERS>")));
    HostedPlugin::pumpMessages();
    const auto saved = processorBlockOf (plugin->getComponentState());
    // Reads the XML itself, so every child with the intensity ID is seen, in order.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    juce::StringArray intensities;
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == "intensity")
            intensities.add (child->getStringAttribute ("value"));
    // Both children are kept: "abc" is not a number and becomes the default 100.0, and "30" fits
    // and is saved as written.
    EXPECT_EQ (intensities.joinIntoString ("|"), "100.0|30");
}

// A state the plug-in wrote, a default state and a hand-edited one must each come back byte for
// byte from a fresh instance.
TEST_P (HostedModule, WrittenStatesComeBackByteForByte)
{
    const auto source = loadModule (GetParam());
    const auto target = loadModule (GetParam());
    ASSERT_TRUE (source != nullptr && target != nullptr);

    for (const auto& [id, text] : std::vector<std::pair<const char*, const char*>>{ { "mode", "UNIVERSAL" },
                                                                                    { "variation", "VAR 2" },
                                                                                    { "intensity", "3" },
                                                                                    { "timing", "100" },
                                                                                    { "width", "0" },
                                                                                    { "wet_only", "1" } })
        ASSERT_TRUE (source->setParameter (id, text)) << id;

    // The host bypass is on, so the tail being compared differs from a default one.
    hostBypass (*source)->setValueNotifyingHost (1.0f);

    // A session edited by hand keeps values that fit in the form they were written in.
    const auto handEdited = [&source]
    {
        // Starts from the source's state and edits two values in its XML.
        const auto state = source->getComponentState();
        const auto block = processorBlockOf (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        // width "0" and timing "100.000" both fit their ranges, so they must come back in exactly
        // this form.
        xml->getChildByAttribute ("id", "width")->setAttribute ("value", "0");
        xml->getChildByAttribute ("id", "timing")->setAttribute ("value", "100.000");
        juce::MemoryBlock edited;
        // Reframes the XML, then appends the source's wrapper tail unchanged: the bytes after its
        // processor block.
        juce::AudioProcessor::copyXmlToBinary (*xml, edited);
        edited.append (static_cast<const char*> (state.getData()) + block.getSize(),
                       state.getSize() - block.getSize());
        return edited;
    }();

    // Each state goes into a fresh instance, whose saved state must equal it byte for byte.
    for (const auto& state : { source->getComponentState(), target->getComponentState(), handEdited })
    {
        const auto restorer = loadModule (GetParam());
        ASSERT_NE (restorer, nullptr);
        ASSERT_TRUE (restorer->setComponentState (state));
        HostedPlugin::pumpMessages();
        EXPECT_EQ (restorer->getComponentState(), state);
    }

    // The edit reached the state as "0", not in the "0.0" form the plug-in writes, so the
    // comparison above covered a value in a hand-written form.
    EXPECT_EQ (parameterValuesOf (processorBlockOf (handEdited))["width"], "0");
}

// An instance fed calls of any length must give exactly the output of one fed the same audio in
// calls of at most the prepared 512 samples.
TEST_P (HostedModule, ProcessCallsLongerThanThePreparedBlockAreProcessedWhole)
{
    // Call lengths around and far beyond the prepared 512 samples.
    const std::vector<int> calls{ 8192, 513, 1, 2055, 512, 4000, 1024, 700, 8192 };

    struct Case
    {
        const char* name;
        // true: the wrapper's host bypass is on; false: it is off and the instance renders UNI B.
        bool hostBypass;
        HostedPlugin::ProcessMode mode;
    };

    for (const auto& c : { Case{ "host bypass, realtime", true, HostedPlugin::ProcessMode::realtime },
                           Case{ "UNI B, offline", false, HostedPlugin::ProcessMode::offline } })
    {
        SCOPED_TRACE (c.name);

        // The reference instance gets the same audio in calls of at most the prepared size.
        std::array<std::unique_ptr<HostedPlugin>, 2> plugins{ loadModule (GetParam()),
                                                              loadModule (GetParam()) };
        // Both instances get the same settings and preparation; only the way the audio is cut into
        // calls differs.
        for (auto& plugin : plugins)
        {
            ASSERT_NE (plugin, nullptr);
            ASSERT_TRUE (plugin->setChannelLayout (1, 2));
            ASSERT_TRUE (plugin->setParameter ("mode", "UNIVERSAL"));
            ASSERT_TRUE (plugin->setParameter ("vocal_renderer", "UNI B"));
            hostBypass (*plugin)->setValueNotifyingHost (c.hostBypass ? 1.0f : 0.0f);
            plugin->prepare (44100.0, 512, c.mode == HostedPlugin::ProcessMode::offline);
        }

        // Taken from the first instance and used for both, since their settings match.
        const auto latency = plugins[0]->getLatencySamples();
        juce::Random random (11);
        // input holds channel 0's samples across all calls; whole and reference collect each
        // instance's output per channel.
        std::vector<float> input, whole[2], reference[2];

        // The calls total 25189 samples.
        for (const auto length : calls)
        {
            juce::AudioBuffer<float> call (2, length);
            call.clear();
            for (int i = 0; i < length; ++i)
            {
                input.push_back (random.nextFloat() - 0.5f);
                call.setSample (0, i, input.back());
            }

            // Copied before the first instance processes call in place, so both instances get the
            // same input.
            juce::AudioBuffer<float> slices (call);
            plugins[0]->processDirect (call, c.mode);

            // Example: a call of 2055 samples becomes four slices of 512 and one of 7.
            for (int start = 0; start < length; start += 512)
            {
                const auto n = std::min (512, length - start);
                juce::AudioBuffer<float> slice (2, n);
                slice.copyFrom (0, 0, slices, 0, start, n);
                slice.copyFrom (1, 0, slices, 1, start, n);
                plugins[1]->processDirect (slice, c.mode);
                // Each processed slice is written back in place, so slices holds the reference
                // output in call order.
                slices.copyFrom (0, start, slice, 0, 0, n);
                slices.copyFrom (1, start, slice, 1, 0, n);
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                whole[ch].insert (whole[ch].end(), call.getReadPointer (ch),
                                  call.getReadPointer (ch) + length);
                reference[ch].insert (reference[ch].end(), slices.getReadPointer (ch),
                                      slices.getReadPointer (ch) + length);
            }
        }

        // Leaves 4096 samples of output past the latency: the latency must be below 25189 - 4096 =
        // 21093.
        ASSERT_LT (latency, (int) input.size() - 4096);

        for (int ch = 0; ch < 2; ++ch)
        {
            // Exact equality: cutting the audio differently must not change any sample.
            EXPECT_EQ (whole[ch], reference[ch]) << "channel " << ch;

            // Not silence: the host bypass gives the input one latency later, UNI B its double.
            float peak = 0.0f;
            // Only samples past the latency, where output from the input can have arrived.
            for (size_t i = (size_t) latency; i < whole[ch].size(); ++i)
                peak = std::max (peak, std::abs (whole[ch][i]));
            EXPECT_GT (peak, 0.1f) << "channel " << ch;

            if (c.hostBypass)
            {
                // Bypassed output is channel 0's input delayed by exactly the latency, on both
                // output channels.
                EXPECT_EQ (whole[ch][(size_t) latency + 1000], input[1000]) << "channel " << ch;
            }
        }
    }
}

// Three thousand mutated copies of a real state; none may crash the instance or leave an illegal
// value.
TEST_P (HostedModule, FuzzedComponentStatesNeitherCrashNorLeaveIllegalValues)
{
    const auto plugin = loadModule (GetParam());
    const auto source = loadModule (GetParam());
    ASSERT_TRUE (plugin != nullptr && source != nullptr);

    for (const auto& [id, text] :
         std::vector<std::pair<const char*, const char*>>{ { "mode", "UNIVERSAL" },
                                                           { "variation", "VAR 3" },
                                                           { "intensity", "64" },
                                                           { "timing", "-17" },
                                                           { "wide", "1" },
                                                           { "vocal_renderer", "UNI B" } })
        ASSERT_TRUE (source->setParameter (id, text)) << id;

    hostBypass (*source)->setValueNotifyingHost (1.0f);
    // Non-default values and host bypass on; every round mutates a copy of this.
    const auto valid = source->getComponentState();
    const auto size = valid.getSize();
    // A fixed seed per module, so failures repeat; the two modules get different sequences.
    std::mt19937 random (GetParam().code == "CrVn" ? 101 : 202);

    // The four mutations take turns, round by round.
    for (int round = 0; round < 3000; ++round)
    {
        auto state = valid;
        auto* bytes = static_cast<unsigned char*> (state.getData());

        switch (round % 4)
        {
            case 0: // bit flips anywhere
                // 1 to 8 flips, each of a random bit in a random byte.
                for (auto flips = 1 + random() % 8; flips > 0; --flips)
                    bytes[random() % size] ^= (unsigned char) (1u << (random() % 8));
                break;

            case 1: // bit flips in the wrapper's private tail
                // Indices size - 1 - 0..59 cover exactly the last 60 bytes, the wrapper's tail.
                for (auto flips = 1 + random() % 4; flips > 0; --flips)
                    bytes[size - 1 - random() % 60] ^= (unsigned char) (1u << (random() % 8));
                break;

            case 2: // truncated
                // Length 0..size - 1: always shorter than the intact state, possibly empty.
                state.setSize (random() % size);
                break;

            default: // bytes appended, sometimes behind a copy of the private tail
            {
                // 1 to 64 random bytes; on about half the rounds a copy of the intact 60-byte tail
                // follows, so the state ends like a proper tail again.
                const auto extra = 1 + random() % 64;
                for (unsigned i = 0; i < extra; ++i)
                {
                    const auto byte = (char) random();
                    state.append (&byte, 1);
                }
                if (random() % 2 == 0)
                    state.append (static_cast<const char*> (valid.getData()) + size - 60, 60);
                break;
            }
        }

        // The result is not checked: any of these states may be refused; only a crash or an
        // illegal value fails.
        plugin->setComponentState (state);

        // Every 25th round, 120 checks in all.
        if (round % 25 == 0)
        {
            ASSERT_TRUE (holdsOnlyLegalValues (plugin->getComponentState())) << "round " << round;
            // Resets to the intact state, so the next rounds start from known values.
            plugin->setComponentState (valid);
        }
    }

    // Still a working instance: the intact state restores and comes back as it was.
    ASSERT_TRUE (plugin->setComponentState (valid));
    // Byte-for-byte equality shows the earlier rounds left nothing behind.
    EXPECT_EQ (plugin->getComponentState(), valid);
}

TEST_P (HostedModule, ChannelLayouts)
{
    struct Case
    {
        int inputs, outputs;
        // Whether setChannelLayout must accept this pair of input and output channel counts.
        bool accepted;
    };

    const auto plugin = loadModule (GetParam());
    ASSERT_NE (plugin, nullptr);

    // A host may always deactivate the input bus itself (the VST3 wrapper then feeds the processor
    // silence), so "no input" is refused by the processor but never by the module.
    for (const auto& c : { Case{ 1, 1, true }, Case{ 1, 2, true }, Case{ 2, 2, true }, Case{ 2, 1, false },
                           Case{ 6, 2, false }, Case{ 2, 6, false }, Case{ 1, 6, false } })
        EXPECT_EQ (plugin->setChannelLayout (c.inputs, c.outputs), c.accepted)
            << c.inputs << " -> " << c.outputs;
}

// Runs every test once per module from allModules(), each named by moduleTestName.
INSTANTIATE_TEST_SUITE_P (Modules, HostedModule, ::testing::ValuesIn (allModules()), moduleTestName);
