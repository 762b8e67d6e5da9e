/*
 * Tests of the parameter layout and the saved state. The helpers wrap XML text in the same frame
 * the processor writes: a magic int, a little-endian length, the text and a trailing zero byte.
 * Cases can then feed hand-written, damaged or mutated states to setStateInformation and check
 * which values it keeps. The expectedParameters table is the shared reference: its order is the
 * host order from getParameters() and the order allValues reads in, so every expected-value vector
 * below indexes by it. The parameter tests cover IDs, ranges, defaults and values that are no
 * number; the state tests cover byte layout, round trips, restore rules, clamping, byte-exact
 * re-saving and the size, element, attribute and depth limits.
 */
#include "plugin/MireDoublerAudioProcessor.h"
#include "plugin/ParameterIDs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace
{
// One row per parameter as a host should see it: plain range and default, unit label, and choice
// names, which are left empty for float and bool parameters.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float min, max, defaultValue;
    const char* label;
    juce::StringArray choices;
};

// Indices used by the value vectors below: 0 mode, 1 variation, 2 intensity, 3 timing, 4 width, 5
// wide, 6 wide_level, 7 wet_only, 8 bypass, 9 vocal_renderer.
const std::vector<ExpectedParameter> expectedParameters{
    { "mode", "Mode", 0, 1, 0, "", { "ELECTRIC DI", "UNIVERSAL" } },
    { "variation",
      "Variation",
      0,
      6,
      0,
      "",
      { "DEFAULT", "VAR 1", "VAR 2", "VAR 3", "VAR 4", "VAR 5", "VAR 6" } },
    { "intensity", "Intensity", 0, 100, 100, "%", {} },
    { "timing", "Timing", -100, 100, 0, "%", {} },
    { "width", "Width", 0, 100, 100, "%", {} },
    { "wide", "Wide", 0, 1, 0, "", {} },
    { "wide_level", "Wide Level", 0, 100, 50, "%", {} },
    { "wet_only", "Wet Only", 0, 1, 0, "", {} },
    { "bypass", "Bypass", 0, 1, 0, "", {} },
    { "vocal_renderer", "Universal Renderer", 0, 1, 0, "", { "UNI A", "UNI B" } },
};

// The bytes getStateInformation writes at this moment; tests compare whole blocks, so any byte of
// difference fails them.
juce::MemoryBlock stateOf (MireDoublerAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The plain value the parameter tree holds for the ID, which is the value a block reads, not the
// normalised host value.
float plainValue (MireDoublerAudioProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

// Goes through the host's path: convertTo0to1 maps the plain value into the parameter's range, so
// intensity's 0 to 100 range turns 37 into 0.37, and a choice's 4 selects its fifth entry.
void setPlain (MireDoublerAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A state block around the bytes of an XML text, which need not be valid UTF-8. */
juce::MemoryBlock frameBytes (const std::string& xml, int lengthAdjust = 0)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // The magic int that begins every state block; the wrong-magic case in RestoreRules shows that
    // a block with another magic is refused.
    out.writeInt (0x21324356);
    // The length field is the text size plus lengthAdjust, so a case can make the header disagree
    // with the data: a 120-byte text with an adjust of 500 declares 620 bytes but carries 120.
    out.writeInt ((int) xml.size() + lengthAdjust);
    out.write (xml.data(), xml.size());
    // The trailing zero byte the processor's own blocks end with; it is not counted in the length
    // field, so a framed block is always 9 bytes longer than its text.
    out.writeByte (0);
    return block;
}

// Frames a JUCE string by its UTF-8 bytes; lengthAdjust is passed on unchanged.
juce::MemoryBlock frame (const juce::String& xml, int lengthAdjust = 0)
{
    return frameBytes (xml.toStdString(), lengthAdjust);
}

/** The XML text of a state block, as bytes. */
std::string textOf (const juce::MemoryBlock& block)
{
    // Skips the 8 header bytes and drops the trailing zero, so a 109-byte block yields its 100
    // bytes of text. It expects a framed block of at least 9 bytes, such as stateOf returns.
    return { static_cast<const char*> (block.getData()) + 8, block.getSize() - 9 };
}

// Plain values in table order; tests compare whole vectors with exact float equality, so a value
// off by rounding fails.
std::vector<float> allValues (MireDoublerAudioProcessor& processor)
{
    std::vector<float> values;
    for (const auto& p : expectedParameters)
        values.push_back (plainValue (processor, p.id));
    return values;
}
} // namespace

// Each parameter is checked against the table row at the same index, which also pins down the host
// order.
TEST (ProcessorParameters, LayoutInHostOrder)
{
    MireDoublerAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), (int) expectedParameters.size());

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        // Every parameter must be ranged; the ASSERT ends this index's checks when the cast fails.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), expected.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), expected.name);
        EXPECT_EQ (ranged->getLabel(), expected.label);
        EXPECT_EQ (ranged->getNormalisableRange().start, expected.min);
        EXPECT_EQ (ranged->getNormalisableRange().end, expected.max);
        EXPECT_EQ (ranged->getNormalisableRange().skew, 1.0f);
        // The default is held normalised; converting it back must give the plain default, for
        // example 0.5 back to 50 for wide_level.
        EXPECT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), expected.defaultValue);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());

        // Choice parameters must carry the table's names in order, and float parameters must step
        // in whole units. Anything else must be a bool, so a parameter of another type fails here.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
            EXPECT_EQ (choice->choices, expected.choices);
        else if (dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr)
            EXPECT_EQ (ranged->getNormalisableRange().interval, 1.0f);
        else
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
    }
}

TEST (ProcessorParameters, ValuesThatAreNoNumberLeaveEveryParameterAsItWas)
{
    // Whatever road a value comes by (a host's controller or its parameter changes, a restored
    // state, the editor), it ends in the parameter's setValue. From the defaults and from edited
    // values, so that an infinity taken as either end of the range would show.
    const std::vector<float> editedValues{ 1, 3, 37, -62, 12, 1, 81, 1, 1, 1 };
    // Quiet NaN and both infinities; each is handed straight to setValue for every parameter,
    // first from the defaults and then from edited values.
    const std::vector<float> values{ std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity() };

    // 2 starts times 10 parameters times 3 values makes 60 cases, each on a new processor so that
    // no case sees what the one before left.
    for (const auto edited : { false, true })
        for (size_t i = 0; i < expectedParameters.size(); ++i)
            for (const auto value : values)
            {
                const auto* id = expectedParameters[i].id;
                SCOPED_TRACE (juce::String (id) + (edited ? " edited" : " at its default") + ", set to " +
                              juce::String (value));
                MireDoublerAudioProcessor processor;
                if (edited)
                    for (size_t k = 0; k < expectedParameters.size(); ++k)
                        setPlain (processor, expectedParameters[k].id, editedValues[k]);

                auto* parameter = processor.parameters.getParameter (id);
                // The normalised value, every plain value and the state block are all taken before
                // the call. A rejected value must change none of them: not this parameter clamped
                // to an end of its range, and not any neighbour.
                const auto before = parameter->getValue();
                const auto plainBefore = allValues (processor);
                const auto stateBefore = stateOf (processor);

                // The cast reaches setValue itself, skipping setValueNotifyingHost and
                // convertTo0to1, so the raw non-number arrives unchanged.
                static_cast<juce::AudioProcessorParameter*> (parameter)->setValue (value);

                EXPECT_EQ (parameter->getValue(), before);
                EXPECT_EQ (allValues (processor), plainBefore);
                // The state is compared too, so a change that reached the parameter tree's saved
                // data but not the plain values would still show.
                EXPECT_EQ (stateOf (processor), stateBefore);
            }
}

TEST (ProcessorParameters, ABlockTakesTheDefaultForARawValueThatIsNoNumber)
{
    // Should a value that is no number reach a raw parameter value all the same, the block reads
    // the parameter's default: the output stays finite, and the double is there.
    struct Case
    {
        const char* id;
        bool wide;
    };

    // Intensity and width without WIDE, then width and wide_level with it: each case poisons one
    // raw value that the blocks read in that mode.
    for (const auto& c : { Case{ ParameterIDs::intensity, false }, Case{ ParameterIDs::width, false },
                           Case{ ParameterIDs::width, true }, Case{ ParameterIDs::wideLevel, true } })
    {
        SCOPED_TRACE (juce::String (c.id) + (c.wide ? " in WIDE mode" : ""));
        MireDoublerAudioProcessor processor;
        setPlain (processor, ParameterIDs::wide, c.wide ? 1.0f : 0.0f);
        // Offline and prepared before the raw value is poisoned, so the renderers exist from the
        // first block and their output is there once the latency has passed.
        processor.setNonRealtime (true);
        processor.prepareToPlay (44100.0, 512);
        *processor.parameters.getRawParameterValue (c.id) = std::numeric_limits<float>::quiet_NaN();

        // Past the latency, offline: the renderers' output is all there.
        juce::Random random (5);
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        int nonFinite = 0;
        double wetEnergy = 0.0;

        // Half a second at 44.1 kHz in 512-sample blocks: done runs 0, 512 and on up to 22016,
        // which makes 44 blocks of noise on the left input only.
        for (int done = 0; done < 44100 / 2; done += 512)
        {
            block.clear();
            for (int i = 0; i < 512; ++i)
                block.setSample (0, i, random.nextFloat() - 0.5f);

            processor.processBlock (block, midi);

            // The two outputs differ only by the double, so the squared difference between them
            // measures it. It is summed only from blocks that start at least one block past the
            // latency, where the renderers' output has arrived.
            for (int i = 0; i < 512; ++i)
            {
                // A sample counts when either channel is NaN or infinite.
                nonFinite +=
                    std::isfinite (block.getSample (0, i)) && std::isfinite (block.getSample (1, i)) ? 0 : 1;
                // The two sides differ only by the double.
                if (done >= processor.getLatencySamples() + 512)
                    wetEnergy += std::pow (block.getSample (0, i) - block.getSample (1, i), 2.0);
            }
        }

        // Releases the renderers before the processor goes out of scope at the end of the
        // iteration.
        processor.releaseResources();
        EXPECT_EQ (nonFinite, 0);
        // More than 1.0 of summed squared difference: the double must be clearly present, not
        // silenced by the NaN.
        EXPECT_GT (wetEnergy, 1.0);
    }
}

TEST (ProcessorState, FreshStateBytes)
{
    MireDoublerAudioProcessor processor;
    const auto block = stateOf (processor);
    const auto* bytes = static_cast<const char*> (block.getData());
    // Eight header bytes plus the trailing zero, so any state with text is longer than 9 bytes.
    ASSERT_GT (block.getSize(), 9u);

    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // Read little-endian, the length field must equal the block size less the 9 framing bytes, so
    // the zero byte is outside the length.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text between the header and the trailing zero, read as UTF-8.
    const juce::String xml (juce::CharPointer_UTF8 (bytes + 8), block.getSize() - 9);
    // The whole document sits on one line; the declaration and the root tag are separated by a
    // single space.
    EXPECT_FALSE (xml.containsChar ('\n'));
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"));

    const auto parsed = juce::parseXML (xml);
    ASSERT_NE (parsed, nullptr);
    juce::StringArray ids;
    for (auto* child : parsed->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }
    // Children come in alphabetical order of their IDs, not in the host order of
    // expectedParameters.
    EXPECT_EQ (ids, juce::StringArray ({ "bypass", "intensity", "mode", "timing", "variation",
                                         "vocal_renderer", "wet_only", "wide", "wide_level", "width" }));
    // Values are written as text with one decimal, so a plain 100 is saved as "100.0".
    EXPECT_EQ (parsed->getChildByAttribute ("id", "intensity")->getStringAttribute ("value"), "100.0");
}

TEST (ProcessorState, RoundTripBetweenInstances)
{
    MireDoublerAudioProcessor source;
    setPlain (source, ParameterIDs::mode, 1);
    setPlain (source, ParameterIDs::variation, 4);
    setPlain (source, ParameterIDs::intensity, 37);
    setPlain (source, ParameterIDs::timing, -62);
    setPlain (source, ParameterIDs::width, 12);
    setPlain (source, ParameterIDs::wide, 1);
    setPlain (source, ParameterIDs::wideLevel, 81);
    setPlain (source, ParameterIDs::wetOnly, 1);
    setPlain (source, ParameterIDs::bypass, 1);
    setPlain (source, ParameterIDs::vocalRenderer, 1);
    const auto block = stateOf (source);

    MireDoublerAudioProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    // Every parameter, bools and choices included, arrives exactly as the source held it, in table
    // order.
    EXPECT_EQ (allValues (target), (std::vector<float>{ 1, 4, 37, -62, 12, 1, 81, 1, 1, 1 }));
}

TEST (ProcessorState, RestoreRules)
{
    // The plain defaults in table order, which a taken state gives to every parameter it leaves
    // out.
    const std::vector<float> defaults{ 0, 0, 100, 0, 100, 0, 50, 0, 0, 0 };
    // Start values that differ from the defaults everywhere except bypass. A refused state leaves
    // these in place; a taken state resets whatever it lacks.
    const std::vector<float> edited{ 1, 2, 30, 40, 50, 1, 60, 1, 0, 1 };

    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        std::vector<float> expected;
    };

    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");
    // Names only intensity and mode, so a taken state must return the other eight to their
    // defaults.
    const auto partial =
        header +
        "<PARAMETERS><PARAM id=\"intensity\" value=\"25.0\"/><PARAM id=\"mode\" value=\"1.0\"/></PARAMETERS>";
    // The root tag in lower case is still taken, so the processor compares it without regard to
    // case.
    const auto lowerCase = header + "<parameters><PARAM id=\"timing\" value=\"-20.0\"/></parameters>";
    // Intensity 250 is clamped to 100 and variation -3 is clamped to 0, and the child with an
    // unknown ID is ignored.
    const auto outOfRange =
        header + "<PARAMETERS><PARAM id=\"intensity\" value=\"250\"/><PARAM id=\"variation\" value=\"-3\"/>"
                 "<PARAM id=\"unknown\" value=\"7\"/></PARAMETERS>";
    // A root tag other than PARAMETERS is refused, even though the child inside it is well formed.
    const auto foreign = header + "<OTHERPLUGIN><PARAM id=\"intensity\" value=\"5.0\"/></OTHERPLUGIN>";

    std::vector<float> partialExpected = defaults;
    partialExpected[0] = 1;
    partialExpected[2] = 25;
    std::vector<float> lowerExpected = defaults;
    lowerExpected[3] = -20;
    std::vector<float> clampedExpected = defaults;
    // Both clamped results equal the defaults, so only the other parameters dropping from edited
    // to default show that this state was taken and not refused.
    clampedExpected[2] = 100;
    clampedExpected[1] = 0;

    // A length field larger than the data still restores the partial text, but zero, a negative
    // signed value or a length ending inside the root tag refuses it. The declaration and its
    // space take 39 bytes, so 45 bytes keep only "<PARAM" of the root start tag. The short headers
    // and the wrong magic are refused as well.
    std::vector<Case> cases{
        { "partial state: others go to their defaults", frame (partial), partialExpected },
        { "root tag in another letter case", frame (lowerCase), lowerExpected },
        { "values outside the ranges are clamped", frame (outOfRange), clampedExpected },
        { "length field larger than the data", frame (partial, 500), partialExpected },
        { "foreign root tag", frame (foreign), edited },
        { "length field zero", frame (partial, -(int) partial.getNumBytesAsUTF8()), edited },
        { "length field with the top bit set", frame (partial, (int) 0x80000000), edited },
        { "broken XML", frame (header + "<PARAMETERS><PARAM id="), edited },
        { "root start tag cut short", frame ("<PARAMETERS"), edited },
        { "root start tag cut short in an attribute", frame (header + "<PARAMETERS a=\"1\""), edited },
        { "length field cutting the root tag", frame (partial, -(int) partial.getNumBytesAsUTF8() + 45),
          edited },
        { "empty", juce::MemoryBlock(), edited },
        { "only the magic", juce::MemoryBlock ("VC2!", 4), edited },
        { "nine bytes of header", juce::MemoryBlock ("VC2!\x05\0\0\0\0", 9), edited },
        { "wrong magic", juce::MemoryBlock ("VC3!\x05\0\0\0<a/>\0", 13), edited },
    };

    // A state cut short before its last parameter restores nothing.
    MireDoublerAudioProcessor reference;
    // The processor's own state cut at 3, 8 and 20 bytes, at half its size and 30 bytes short of
    // its end. Its header still declares the full length, but what remains cannot be read as a
    // whole document.
    const auto real = stateOf (reference);
    for (size_t cut : { (size_t) 3, (size_t) 8, (size_t) 20, real.getSize() / 2, real.getSize() - 30 })
        cases.push_back ({ "truncated real state", juce::MemoryBlock (real.getData(), cut), edited });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MireDoublerAudioProcessor processor;
        // Every processor starts from the edited values, so a refused state shows as nothing
        // changed.
        for (size_t i = 0; i < expectedParameters.size(); ++i)
            setPlain (processor, expectedParameters[i].id, edited[i]);

        processor.setStateInformation (c.state.getData(), (int) c.state.getSize());
        EXPECT_EQ (allValues (processor), c.expected);
    }
}

namespace
{
/** Every parameter holds a legal value (finite, in its range, a whole step), the state saved now
    gives every parameter that value, as the parameter tree reads a value's text, and that state
    restores the same values into a new instance. */
::testing::AssertionResult legalAndSavedWhole (MireDoublerAudioProcessor& processor)
{
    const auto values = allValues (processor);

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];

        // Legal means finite, inside the table's range and a whole number; every parameter here
        // steps by one, as LayoutInHostOrder checks.
        if (!std::isfinite (values[i]) || values[i] < expected.min || values[i] > expected.max ||
            values[i] != std::round (values[i]))
            return ::testing::AssertionFailure() << expected.id << " holds " << values[i];
    }

    const auto saved = stateOf (processor);
    // The block has to be readable by JUCE's own getXmlFromBinary as well as by the processor.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

    if (xml == nullptr)
        return ::testing::AssertionFailure() << "the saved state does not parse";

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto* id = expectedParameters[i].id;

        // The parameter tree takes the last child of an ID.
        const juce::XmlElement* last = nullptr;
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                last = child;

        // Every ID must be written with a value, including those at their defaults, so that the
        // next restore does not depend on defaults.
        if (last == nullptr || !last->hasAttribute ("value"))
            return ::testing::AssertionFailure() << id << " has no value in " << textOf (saved);

        // The text goes through the same conversion to double and then float that the tree applies
        // when it reads it, so "37.0" must give exactly 37.
        if ((float) last->getStringAttribute ("value").getDoubleValue() != values[i])
            return ::testing::AssertionFailure() << id << " holds " << values[i] << " but is saved as \""
                                                 << last->getStringAttribute ("value") << "\"";
    }

    MireDoublerAudioProcessor again;
    again.setStateInformation (saved.getData(), (int) saved.getSize());

    // The saved block must also restore the same values into a new instance, which closes the loop
    // from save to restore.
    if (allValues (again) != values)
        return ::testing::AssertionFailure() << "the saved state restores other values: " << textOf (saved);

    return ::testing::AssertionSuccess();
}
} // namespace

TEST (ProcessorState, MutatedStatesLeaveLegalValuesThatTheNextStateHoldsWhole)
{
    // States the plug-in wrote, changed the way a damaged or hand-edited project changes them.
    // Whatever part of such a state is taken, every parameter ends with a legal value and the
    // next state holds all of them, as they are.
    using Mutation = std::function<void (std::string&, std::mt19937&)>;

    /** Position of the text of the n-th value attribute (n taken modulo their count). */
    const auto valueText = [] (const std::string& xml, size_t n)
    {
        // Collects the start and length of every value attribute's text, where 7 is the length of
        // value=". Taking n modulo the count lets any random number pick one of them.
        std::vector<std::pair<size_t, size_t>> found;
        for (auto at = xml.find ("value=\""); at != std::string::npos; at = xml.find ("value=\"", at + 1))
            found.emplace_back (at + 7, xml.find ('"', at + 7) - (at + 7));
        return found[n % found.size()];
    };

    /** Position and length of the n-th PARAM element. */
    const auto element = [] (const std::string& xml, size_t n)
    {
        // The span runs from "<PARAM " through its closing "/>", which is why 2 is added.
        std::vector<std::pair<size_t, size_t>> found;
        for (auto at = xml.find ("<PARAM "); at != std::string::npos; at = xml.find ("<PARAM ", at + 1))
            found.emplace_back (at, xml.find ("/>", at) + 2 - at);
        return found[n % found.size()];
    };

    // Texts that are no number, numbers outside a range or between whole steps, spellings a strict
    // reader might refuse, and byte runs outside ASCII.
    const std::vector<std::string> junk{ "nan", "-NaN", "inf",       "-inf",          "1e999", "-1e39",
                                         "abc", "",     "0x1",       "40 %",          " 7 ",   "1.4",
                                         "2.5", "-0",   "5\xb0\xb0", "1\xae\xb4",     "\xff",  "60\xc2\xa0",
                                         "+3",  "1e",   "\xc0\xb0",  "3\xe2\x80\x8b", "&#53;0" };

    const std::vector<std::pair<const char*, Mutation>> mutations{
        { "a value replaced by other text",
          [&] (std::string& xml, std::mt19937& random)
          {
              const auto [at, length] = valueText (xml, random());
              xml.replace (at, length, junk[random() % junk.size()]);
          } },
        { "bytes outside ASCII behind a value's digits",
          [&] (std::string& xml, std::mt19937& random)
          {
              const auto [at, length] = valueText (xml, random());
              std::string bytes;
              // Between one and three bytes, each in the range 0x80 to 0xFF, placed right after
              // the value's text.
              for (auto count = 1 + random() % 3; count > 0; --count)
                  bytes += (char) (0x80 + random() % 0x80);
              xml.insert (at + length, bytes);
          } },
        { "a child removed",
          [&] (std::string& xml, std::mt19937& random)
          {
              const auto [at, length] = element (xml, random());
              xml.erase (at, length);
          } },
        { "a value attribute removed",
          [&] (std::string& xml, std::mt19937& random)
          {
              const auto [at, length] = valueText (xml, random());
              // Stepping back 8 reaches the space and value=" before the text, and length plus 9
              // also covers the closing quote. Removing value="50.0" with its space therefore
              // erases 8 plus 4 plus 1, that is 13 bytes.
              xml.erase (at - 8, length + 9);
          } },
        { "a child given twice, the second with other text",
          [&] (std::string& xml, std::mt19937& random)
          {
              // The copy with junk text goes right after the original; because the tree takes the
              // last child of an ID, the junk copy is the one that gets read.
              const auto [at, length] = element (xml, random());
              auto copy = xml.substr (at, length);
              const auto [valueAt, valueLength] = valueText (copy, 0);
              copy.replace (valueAt, valueLength, junk[random() % junk.size()]);
              xml.insert (at + length, copy);
          } },
        { "one byte changed",
          [&] (std::string& xml, std::mt19937& random) { xml[random() % xml.size()] = (char) random(); } },
        { "cut short", [&] (std::string& xml, std::mt19937& random) { xml.resize (random() % xml.size()); } },
    };

    // An edited instance's state and a fresh one's (whose values are the defaults the parameter
    // tree may leave unwritten).
    MireDoublerAudioProcessor edited, fresh;
    const std::vector<float> editedValues{ 1, 5, 37, -62, 12, 1, 81, 1, 1, 1 };
    for (size_t i = 0; i < expectedParameters.size(); ++i)
        setPlain (edited, expectedParameters[i].id, editedValues[i]);

    // A fixed seed makes every run produce the same mutations, and the trace prints each mutated
    // text so a failure can be replayed.
    std::mt19937 random (1234);

    // 7 mutations times 2 sources times 40 rounds makes 560 restores.
    for (const auto& [name, mutate] : mutations)
        for (auto* source : { &edited, &fresh })
            for (int round = 0; round < 40; ++round)
            {
                auto xml = textOf (stateOf (*source));
                mutate (xml, random);
                SCOPED_TRACE (std::string (name) + ": " + xml);

                MireDoublerAudioProcessor processor;
                // Starts away from the default, so a state that is refused is checked from a
                // non-default value just as a taken one is.
                setPlain (processor, ParameterIDs::intensity, 42);
                const auto state = frameBytes (xml);
                processor.setStateInformation (state.getData(), (int) state.getSize());
                // ASSERT stops at the first case that fails, and the trace shows the text that
                // caused it.
                ASSERT_TRUE (legalAndSavedWhole (processor));
            }
}

TEST (ProcessorState, RestoredValuesEndFiniteAndInRangeAndAreSavedSo)
{
    struct Case
    {
        const char* id;
        const char* written;
        float restored;
        const char* saved;
    };

    // NaN and texts that are no number take the default; a number is clamped and snapped as the
    // parameter holds it.
    const std::vector<Case> cases{
        { "intensity", "5\xb0\xb0", 100, "100.0" },
        { "mode", "1\xae\xb4", 0, "0.0" },
        { "width", "40\xc2\xa0", 100, "100.0" },
        { "timing",
          "\xb0"
          "5",
          0, "0.0" },
        { "mode", "1.4", 1, "1.0" },
        { "width", "nan", 100, "100.0" },
        { "intensity", "NaN", 100, "100.0" },
        { "wide_level", "nan", 50, "50.0" },
        { "timing", "nan", 0, "0.0" },
        { "variation", "nan", 0, "0.0" },
        { "wide", "7", 1, "1.0" },
        { "vocal_renderer", "1e38", 1, "1.0" },
        { "timing", "inf", 100, "100.0" },
        { "timing", "-inf", -100, "-100.0" },
        { "intensity", "1e400", 100, "100.0" },
        { "variation", "-3", 0, "0.0" },
        { "intensity", "37.4", 37, "37.0" },
        { "mode", "0.6", 1, "1.0" },
        { "wet_only", "0.7", 1, "1.0" },
        { "timing", "-1e30", -100, "-100.0" },
        { "width", "250", 100, "100.0" },
    };

    // Width is set to 12 first, so the width cases show that a rejected text gives the default of
    // 100 and not the previous value.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + c.written);
        MireDoublerAudioProcessor processor;
        setPlain (processor, ParameterIDs::width, 12);
        const auto state =
            frameBytes (std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"") +
                        c.id + "\" value=\"" + c.written + "\"/></PARAMETERS>");
        processor.setStateInformation (state.getData(), (int) state.getSize());

        const auto value = plainValue (processor, c.id);
        EXPECT_TRUE (std::isfinite (value));
        // For example, "37.4" for intensity snaps to 37, "0.6" and "1.4" for mode both give 1, "7"
        // for wide clamps to 1, and "inf" for timing clamps to 100.
        EXPECT_EQ (value, c.restored);

        const auto saved = stateOf (processor);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        // The saved text is the tree's own one-decimal form of the held value, not the text that
        // was written in.
        EXPECT_EQ (xml->getChildByAttribute ("id", c.id)->getStringAttribute ("value"), c.saved);

        // What the host reads back restores the same value.
        MireDoublerAudioProcessor again;
        again.setStateInformation (saved.getData(), (int) saved.getSize());
        // Each restored value must survive a second save and restore unchanged in every parameter.
        EXPECT_EQ (allValues (again), allValues (processor));
    }
}

TEST (ProcessorState, WrittenStatesComeBackByteForByte)
{
    MireDoublerAudioProcessor fresh;
    MireDoublerAudioProcessor edited;
    for (const auto& [id, value] :
         std::vector<std::pair<const char*, float>>{ { ParameterIDs::mode, 1 },
                                                     { ParameterIDs::variation, 6 },
                                                     { ParameterIDs::intensity, 1 },
                                                     { ParameterIDs::timing, -100 },
                                                     { ParameterIDs::width, 0 },
                                                     { ParameterIDs::wide, 1 },
                                                     { ParameterIDs::wideLevel, 99 },
                                                     { ParameterIDs::vocalRenderer, 1 } })
        setPlain (edited, id, value);

    // A hand-written state whose values already fit keeps its text, even in another number form.
    const auto handWritten = frame ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"
                                    "<PARAM id=\"width\" value=\"37\"/><PARAM id=\"timing\" value=\"-5.00\"/>"
                                    "<PARAM id=\"other\" value=\"nan\"/></PARAMETERS>");

    // Fresh and edited states restored into new instances must save back the very same bytes.
    for (auto* source : { &fresh, &edited })
    {
        const auto state = stateOf (*source);
        MireDoublerAudioProcessor target;
        target.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (stateOf (target), state);
    }

    // Values that already fit keep their own spelling, "37" and "-5.00", and the child with an
    // unknown ID is kept with its "nan" text untouched.
    MireDoublerAudioProcessor target;
    target.setStateInformation (handWritten.getData(), (int) handWritten.getSize());
    const auto saved = stateOf (target);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "width")->getStringAttribute ("value"), "37");
    EXPECT_EQ (xml->getChildByAttribute ("id", "timing")->getStringAttribute ("value"), "-5.00");
    EXPECT_EQ (xml->getChildByAttribute ("id", "other")->getStringAttribute ("value"), "nan");
}

TEST (ProcessorState, AStateSavedAfterAPartialOneHoldsEveryValue)
{
    // Parameters the state leaves out, or gives no value, take their defaults; those already at
    // their default changed nothing, and the parameter tree wrote no value for them.
    MireDoublerAudioProcessor processor;
    stateOf (processor);
    // Bypass is given without a value attribute and takes its default, which is then written out
    // as "0.0".
    const auto state = frame ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"
                              "<PARAM id=\"timing\" value=\"-20.0\"/><PARAM id=\"bypass\"/></PARAMETERS>");
    processor.setStateInformation (state.getData(), (int) state.getSize());

    // The children given keep their places; the others follow in the order of their IDs.
    EXPECT_EQ (textOf (stateOf (processor)),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>"
               "<PARAM id=\"timing\" value=\"-20.0\"/><PARAM id=\"bypass\" value=\"0.0\"/>"
               "<PARAM id=\"intensity\" value=\"100.0\"/><PARAM id=\"mode\" value=\"0.0\"/>"
               "<PARAM id=\"variation\" value=\"0.0\"/><PARAM id=\"vocal_renderer\" value=\"0.0\"/>"
               "<PARAM id=\"wet_only\" value=\"0.0\"/><PARAM id=\"wide\" value=\"0.0\"/>"
               "<PARAM id=\"wide_level\" value=\"50.0\"/><PARAM id=\"width\" value=\"100.0\"/></PARAMETERS>");
}

TEST (ProcessorState, SizeLimitsAreKeptToTheByte)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>";
    const std::string intensity77 = "<PARAM id=\"intensity\" value=\"77.0\"/>";
    const std::string footer = "</PARAMETERS>";

    /** The intensity of 77 and then `count` children of unknown IDs. */
    const auto withChildren = [&] (int count)
    {
        // The root, the intensity child and count more children, so withChildren (62) gives 64
        // elements.
        std::string xml = header + intensity77;
        for (int i = 0; i < count; ++i)
            xml += "<PARAM id=\"x" + std::to_string (i) + "\" value=\"1\"/>";
        return frameBytes (xml + footer);
    };

    /** The intensity of 77 with `count` further attributes on its element. */
    const auto withAttributes = [&] (int count)
    {
        // The intensity element carries id and value plus count more attributes, so withAttributes
        // (6) gives 8.
        std::string xml = header + "<PARAM id=\"intensity\" value=\"77.0\"";
        for (int i = 0; i < count; ++i)
            xml += " a" + std::to_string (i) + "=\"1\"";
        return frameBytes (xml + "/>" + footer);
    };

    /** A state block of `bytes` bytes: the intensity of 77 and an unknown attribute filling it. */
    const auto ofSize = [&] (size_t bytes)
    {
        // The same text with an empty junk attribute: its size is the fixed part that the run of x
        // characters is added to.
        const auto empty = header + intensity77 + "<PARAM id=\"mode\" value=\"1\" junk=\"\"/>" + footer;
        // The x run is bytes minus 9 framing bytes minus the fixed text, so the whole block is
        // exactly the requested size; ofSize (65536) carries 65527 bytes of text.
        return frameBytes (header + intensity77 + "<PARAM id=\"mode\" value=\"1\" junk=\"" +
                           std::string (bytes - 9 - empty.size(), 'x') + "\"/>" + footer);
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        bool taken;
    };

    // The plug-in's own state: 11 elements, at most 2 attributes each, under 1 KB.
    const std::vector<Case> cases{
        { "64 KiB", ofSize (65536), true },           { "64 KiB and one byte", ofSize (65537), false },
        { "64 elements", withChildren (62), true },   { "65 elements", withChildren (63), false },
        { "8 attributes", withAttributes (6), true }, { "9 attributes", withAttributes (7), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MireDoublerAudioProcessor processor;
        // Two values away from the defaults: a taken state gives intensity 77 and returns timing
        // to 0, while a refused one leaves 42 and -30.
        setPlain (processor, ParameterIDs::intensity, 42);
        setPlain (processor, ParameterIDs::timing, -30);
        processor.setStateInformation (c.state.getData(), (int) c.state.getSize());

        // Taken whole: the intensity it holds, and the timing it lacks back at its default.
        EXPECT_EQ (plainValue (processor, ParameterIDs::intensity), c.taken ? 77.0f : 42.0f);
        EXPECT_EQ (plainValue (processor, ParameterIDs::timing), c.taken ? 0.0f : -30.0f);
    }
}

namespace
{
/** Depth of the element tree JUCE's parser builds. */
int treeDepth (const juce::XmlElement& element)
{
    // Only elements count, text nodes do not, so a lone root has depth 1 and a root with one PARAM
    // child has depth 2.
    int deepest = 0;
    for (auto* child : element.getChildIterator())
        if (!child->isTextElement())
            deepest = std::max (deepest, treeDepth (*child));
    return deepest + 1;
}

/**
    A PARAMETERS document of the given depth whose first child sets intensity to 25, with pieces
    that the parser skips or reads as text scattered through it: each looks like markup that
    would open or close elements, so a check that counts tags without reading the document as
    the parser does gets the depth wrong one way or the other.
*/
juce::String nestedDocument (int depth, std::mt19937& random)
{
    // Attribute pieces whose quoted values hold tag-like text, entities or the other quote
    // character, plus odd spacing around the equals sign.
    const std::vector<juce::String> inTag{
        " a=\"/>\"",  " b='</n>'", " c=\"&amp;&lt;/n&gt;</n>\"", " d='<n>'",
        " e = \"'\"", " f='\"/>'", " g=\"&#60;/n&#x3E;\"",       " <!-- /> --> h=\"1\"",
    };
    const std::vector<juce::String> inContent{
        "<!-- </n></n> -->",
        "<!-- <n><n> -->",
        "<![CDATA[</n></n>]]>",
        "<![CDATA[<n>]]>",
        "<?pi </n> ?>",
        "text &lt;/n&gt;",
        "&#60;/n&#62;",
        "\n\t ",
        "a > b",
        "&named; '\"' />",
        "<e/>",
        "<e a='</n>'/>",
    };

    // Returns a random piece with a chance of the given percent, and an empty string otherwise.
    const auto pick = [&random] (const std::vector<juce::String>& pieces, int chance)
    { return (int) (random() % 100) < chance ? pieces[random() % pieces.size()] : juce::String(); };

    // The root is at depth 1 and its first child, which sets intensity to 25, is at depth 2.
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS" + pick (inTag, 50) +
                       "><PARAM id=\"intensity\" value=\"25.0\"/>");

    // Each level opens an n element, written "< n" one time in four. Since the parser decides what
    // that and the content pieces add, the test measures depth from the parse and not from this
    // loop.
    for (int level = 2; level <= depth; ++level)
        text << ((random() % 4) == 0 ? "< " : "<") << "n" << pick (inTag, 50) << ">" << pick (inContent, 50);

    // Closes the levels in reverse order, written "</n >" one time in four.
    for (int level = depth; level >= 2; --level)
        text << pick (inContent, 30) << ((random() % 4) == 0 ? "</n >" : "</n>");

    return text + pick (inContent, 30) + "</PARAMETERS>";
}
} // namespace

TEST (ProcessorState, StatesNestedDeeperThanSixteenAreRefusedBeforeParsing)
{
    std::mt19937 random (99);

    int shallow = 0, deep = 0;

    for (int round = 0; round < 400; ++round)
    {
        // Requested depths from 2 to 31 fall on both sides of the limit of 16.
        const auto text = nestedDocument (2 + (int) (random() % 30), random);
        SCOPED_TRACE (text);

        // The depth is what the parser reads: the leaf elements scattered in count too.
        const auto parsed = juce::parseXML (text);
        ASSERT_NE (parsed, nullptr);
        const auto depth = treeDepth (*parsed);

        MireDoublerAudioProcessor processor;
        const auto state = frame (text);
        processor.setStateInformation (state.getData(), (int) state.getSize());
        // A document of depth 16 or less is taken and sets intensity to 25; a deeper one is
        // refused and intensity keeps its default of 100.
        EXPECT_EQ (plainValue (processor, ParameterIDs::intensity), depth <= 16 ? 25.0f : 100.0f)
            << "depth " << depth;
        ++(depth <= 16 ? shallow : deep);
    }

    // More than 100 of the 400 documents must fall on each side, so the limit is tested from both
    // directions.
    EXPECT_GT (shallow, 100);
    EXPECT_GT (deep, 100);

    // Documents too deep for the parser's stack, and constructs that could hide nesting from a
    // check or expand without end (an entity defined by itself overflows the stack too), change
    // nothing.
    const auto chain = [] (int depth, const juce::String& open, const juce::String& close)
    {
        juce::String text ("<PARAMETERS><PARAM id=\"intensity\" value=\"25.0\"/>");
        // Reserves the whole text at once, since the chains run to tens of thousands of pieces.
        text.preallocateBytes ((size_t) depth * (size_t) (open.length() + close.length()) + 64);
        for (int i = 1; i < depth; ++i)
            text << open;
        for (int i = 1; i < depth; ++i)
            text << close;
        return text + "</PARAMETERS>";
    };

    // Each of these must leave intensity at its default of 100, whether it is too deep for the
    // parser's stack or built from entities meant to hide or expand nesting.
    const std::vector<std::pair<const char*, juce::String>> refused{
        { "depth 30,000", chain (30000, "<n>", "</n>") },
        { "depth 20,000", chain (20000, "<n a=\"1\">", "</n>") },
        { "unknown entities hiding close tags", chain (40, "<n>&q</n>;", "</n>") },
        { "entity defined by itself",
          "<!DOCTYPE PARAMETERS [<!ENTITY b \"&bb;\">]><PARAMETERS><PARAM id=\"intensity\" value=\"&b;\"/>"
          "</PARAMETERS>" },
        { "entity expanding to markup",
          "<!DOCTYPE PARAMETERS [<!ENTITY a \"<n><n><n></n></n></n>\">]><PARAMETERS>&a;"
          "<PARAM id=\"intensity\" value=\"25.0\"/></PARAMETERS>" },
    };

    for (const auto& [name, text] : refused)
    {
        SCOPED_TRACE (name);
        MireDoublerAudioProcessor processor;
        const auto state = frame (text);
        processor.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (plainValue (processor, ParameterIDs::intensity), 100.0f);
    }
}

TEST (Processor, FixedAnswersAndLayouts)
{
    MireDoublerAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "CORVANE (No ARA)");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.5);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getPreparedSampleRate(), 44100.0);
    EXPECT_EQ (processor.getPreparedBlockSize(), 512);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    // By default there is one input channel and two output channels.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };

    // Mono input with mono or stereo output is accepted, and so is stereo to stereo. Stereo to
    // mono, surround on either side and a disabled bus are all refused.
    for (const auto& c :
         { Case{ Set::mono(), Set::mono(), true }, Case{ Set::mono(), Set::stereo(), true },
           Case{ Set::stereo(), Set::stereo(), true }, Case{ Set::stereo(), Set::mono(), false },
           Case{ Set::create5point1(), Set::stereo(), false },
           Case{ Set::stereo(), Set::create5point1(), false }, Case{ Set::disabled(), Set::stereo(), false },
           Case{ Set::mono(), Set::disabled(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    // A layout with no input bus at all is refused as well.
    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noInputBus));
}
