/*
 * Loads the first plug-in class of a VST3 bundle through JUCE's VST3 format and wraps the
 * instance, so console tools can set its bus layout, prepare it, process blocks, set parameters
 * from text, and save or restore the component's raw state. Blocks go through JUCE's processBlock,
 * or through processDirect, which calls the VST3 IAudioProcessor found by getComponent and passes
 * a BlockParameterChanges holding one point per changed parameter. MemoryStream is the in-memory
 * IBStream behind getComponentState and setComponentState. setParameterFromText and describeValues
 * sort each parameter the same way: stepped, numeric with a range, or text only. Latency is read
 * only after pumpMessages lets pending notifications arrive.
 */
#include "tools/host/HostedPlugin.h"

#include "tools/host/HostArguments.h"

#include <cmath>
#include <optional>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

namespace
{
// The SDK's interfaces have no virtual destructors; this one lives on its user's stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

/** A growable in-memory IBStream, for the component's raw state. */
class MemoryStream final : public Steinberg::IBStream
{
public:
    // Reads and writes start at offset 0 of the given bytes. This lets setComponentState hand the
    // plug-in a stream that begins at the start of a saved state.
    explicit MemoryStream (juce::MemoryBlock initial = {})
        : data (std::move (initial))
    {
    }

    // Only IBStream and FUnknown are answered, and both get this object itself. Any other
    // interface ID sets obj to null, so the caller never holds a stale pointer.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::IBStream::iid) ||
            Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::FUnknown::iid))
        {
            addRef();
            *obj = this;
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    // Lives on the stack of its user; reference counting is not needed.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numRead) override
    {
        // This is the number of bytes left after the cursor. It is never negative, because seek
        // clamps position into 0..size, read advances only by what is available, and write grows
        // the data. Example: size 10, position 7 and numBytes 5 give count 3. The short read stops
        // at the end, still returns kResultOk, and numRead reports the 3 bytes. A negative
        // numBytes is clamped to 0.
        const auto available = (Steinberg::int64) data.getSize() - position;
        const auto count =
            (Steinberg::int32) juce::jlimit ((Steinberg::int64) 0, available, (Steinberg::int64) numBytes);
        std::memcpy (buffer, static_cast<const char*> (data.getData()) + position, (size_t) count);
        position += count;

        if (numRead != nullptr)
            *numRead = count;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes,
                                         Steinberg::int32* numWritten) override
    {
        // A negative size is refused before it can reach setSize or memcpy.
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;

        // The block grows only when the write runs past the end; overwriting bytes in the middle
        // keeps the size. Example: size 4, position 2 and 6 bytes give size 8.
        if ((size_t) (position + numBytes) > data.getSize())
            data.setSize ((size_t) (position + numBytes));

        std::memcpy (static_cast<char*> (data.getData()) + position, buffer, (size_t) numBytes);
        position += numBytes;

        if (numWritten != nullptr)
            *numWritten = numBytes;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode,
                                        Steinberg::int64* result) override
    {
        // Any mode other than kIBSeekSet or kIBSeekCur counts from the end. The target is clamped
        // into 0..size, so seeking past the end lands on the end and does not extend the data;
        // only write extends it.
        const auto base = mode == kIBSeekSet   ? 0
                          : mode == kIBSeekCur ? position
                                               : (Steinberg::int64) data.getSize();
        position = juce::jlimit ((Steinberg::int64) 0, (Steinberg::int64) data.getSize(), base + pos);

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

    // This is public so that getComponentState can return the bytes the component wrote.
    juce::MemoryBlock data;

private:
    // read, write, seek and tell all share this one cursor.
    Steinberg::int64 position = 0;
};

/** The parameter changes of one block: one point at its start per parameter, read only. */
class BlockParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    // Builds one single-point queue per pair, in the given order. A duplicate ID gives a second
    // queue for the same parameter; it is not merged.
    explicit BlockParameterChanges (const std::vector<std::pair<Steinberg::Vst::ParamID, double>>& points)
    {
        for (const auto& [id, value] : points)
            queues.push_back ({ id, value });
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
    {
        return answer<Steinberg::Vst::IParameterChanges> (this, queried, obj);
    }

    // Lives on the stack of its user; reference counting is not needed.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32) queues.size(); }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        // An index out of range gives null instead of reading past the vector.
        return index >= 0 && index < getParameterCount() ? &queues[(size_t) index] : nullptr;
    }

    // The list is fixed at construction. A call to add data gets index -1 and null.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID&,
                                                                   Steinberg::int32& index) override
    {
        index = -1;
        return nullptr;
    }

private:
    // This is the queryInterface shared by the list and its queues. It hands out the object for
    // its own interface or FUnknown, and null otherwise. Unlike MemoryStream it does not call
    // addRef, which counts nothing here anyway.
    template <typename Interface, typename Object>
    static Steinberg::tresult answer (Object* object, const Steinberg::TUID queried, void** obj)
    {
        if (Steinberg::FUnknownPrivate::iidEqual (queried, Interface::iid) ||
            Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::FUnknown::iid))
        {
            *obj = object;
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    // Each queue holds exactly one point at sample offset 0, so the value applies from the first
    // sample of the block.
    class Queue final : public Steinberg::Vst::IParamValueQueue
    {
    public:
        Queue (Steinberg::Vst::ParamID parameterID, double pointValue)
            : id (parameterID)
            , value (pointValue)
        {
        }

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
        {
            return answer<Steinberg::Vst::IParamValueQueue> (this, queried, obj);
        }

        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return 1; }

        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                                Steinberg::Vst::ParamValue& pointValue) override
        {
            // Only index 0 exists, matching getPointCount.
            if (index != 0)
                return Steinberg::kInvalidArgument;

            sampleOffset = 0;
            pointValue = value;
            return Steinberg::kResultTrue;
        }

        // Queues are read only like the list: adding a point fails with index -1.
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue,
                                                Steinberg::int32& index) override
        {
            index = -1;
            return Steinberg::kResultFalse;
        }

    private:
        Steinberg::Vst::ParamID id;
        double value;
    };

    // getParameterData returns pointers into this vector. They stay valid because the vector only
    // grows in the constructor.
    std::vector<Queue> queues;
};
#pragma GCC diagnostic pop
} // namespace

//==============================================================================
std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, double sampleRate, int blockSize,
                                                  juce::String& error)
{
    // Scans the bundle for plug-in classes. Only the first description found is instantiated, and
    // it is kept for getDescription.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    // An empty scan gets this tool's own message. A failed instantiation returns with error as
    // createInstanceFromDescription left it.
    if (types.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return {};
    }

    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);

    if (instance == nullptr)
        return {};

    // The constructor is private, so make_unique cannot reach it and new is used here.
    return std::unique_ptr<HostedPlugin> (new HostedPlugin (std::move (instance), *types[0]));
}

HostedPlugin::HostedPlugin (std::unique_ptr<juce::AudioPluginInstance> newInstance,
                            juce::PluginDescription desc)
    : instance (std::move (newInstance))
    , description (std::move (desc))
{
}

HostedPlugin::~HostedPlugin()
{
    // Processing resources are released before the instance is destroyed. The message loop then
    // runs for 10 ms so that messages posted during the teardown are handled.
    instance->releaseResources();
    instance.reset();
    pumpMessages (10);
}

bool HostedPlugin::setChannelLayout (int inputChannels, int outputChannels)
{
    // 0 channels maps to a disabled bus, not to a canonical set. Example: 0 in and 2 out asks for
    // no input bus and a stereo output.
    const auto setFor = [] (int channels)
    {
        return channels == 0 ? juce::AudioChannelSet::disabled()
                             : juce::AudioChannelSet::canonicalChannelSet (channels);
    };

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (setFor (inputChannels));
    layout.outputBuses.add (setFor (outputChannels));
    // Only one main input and one main output bus are described. The result tells whether the
    // plug-in accepted the layout.
    return instance->setBusesLayout (layout);
}

void HostedPlugin::prepare (double sampleRate, int blockSize, bool offline)
{
    // The offline flag, rate and block size are set before prepareToPlay, so the plug-in sees them
    // when it prepares.
    instance->setNonRealtime (offline);
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
}

void HostedPlugin::release()
{
    instance->releaseResources();
}

void HostedPlugin::process (juce::AudioBuffer<float>& buffer)
{
    // No MIDI is sent. The buffer is cleared before every block, which also drops any events the
    // plug-in left in it last time.
    midi.clear();
    instance->processBlock (buffer, midi);
}

void HostedPlugin::processDirect (juce::AudioBuffer<float>& buffer, ProcessMode mode,
                                  const std::vector<ParameterChange>& changes)
{
    namespace Vst = Steinberg::Vst;
    // If the component has no IAudioProcessor, the buffer is returned untouched.
    Steinberg::FUnknownPtr<Vst::IAudioProcessor> processor (getComponent());

    if (!processor)
        return;

    const auto inputs = instance->getTotalNumInputChannels();
    const auto outputs = instance->getTotalNumOutputChannels();
    const auto n = buffer.getNumSamples();

    // The input gets its own buffer because the output bus below writes into buffer itself. It has
    // at least one channel and is silent beyond the caller's channels. Example: 2 inputs and a
    // 1-channel buffer give channel 0 copied and channel 1 zero.
    juce::AudioBuffer<float> input (std::max (inputs, 1), n);
    input.clear();
    for (int c = 0; c < std::min (inputs, buffer.getNumChannels()); ++c)
        input.copyFrom (c, 0, buffer, c, 0, n);

    // Grows buffer to the output count, keeping its content and clearing the new channels, so the
    // output bus points at valid memory. It never shrinks the buffer.
    buffer.setSize (std::max (outputs, buffer.getNumChannels()), n, true, true, true);

    Vst::AudioBusBuffers inputBus, outputBus;
    // All channels sit on one bus per side, which matches the one-in, one-out layout that
    // setChannelLayout asks for.
    inputBus.numChannels = inputs;
    inputBus.channelBuffers32 = const_cast<float**> (input.getArrayOfWritePointers());
    outputBus.numChannels = outputs;
    outputBus.channelBuffers32 = const_cast<float**> (buffer.getArrayOfWritePointers());

    Vst::ProcessData data;
    // Maps the tool's mode onto the VST3 constants; realtime is the fallback.
    data.processMode = mode == ProcessMode::prefetch  ? Vst::kPrefetch
                       : mode == ProcessMode::offline ? Vst::kOffline
                                                      : Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = n;
    // A side with no channels is described as zero buses, not as a bus with zero channels.
    data.numInputs = inputs > 0 ? 1 : 0;
    data.inputs = &inputBus;
    data.numOutputs = outputs > 0 ? 1 : 0;
    data.outputs = &outputBus;

    // The wrapper publishes every parameter under a numeric VST3 ID, its hosted ID's text.
    std::vector<std::pair<Vst::ParamID, double>> points;

    // Only parameters that JUCE's VST3 host layer wraps as HostedAudioProcessorParameter carry an
    // ID that can be sent. Other entries in changes are dropped without notice. The ID text is
    // parsed as a number, as the comment above says.
    for (const auto& change : changes)
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (change.parameter))
            points.emplace_back ((Vst::ParamID) hosted->getParameterID().getLargeIntValue(),
                                 change.normalisedValue);

    // Lives on this frame until process returns, which covers the whole call that reads it.
    BlockParameterChanges parameterChanges (points);
    data.inputParameterChanges = &parameterChanges;

    // The result of process is not checked. Fields of data not set above keep ProcessData's
    // defaults.
    processor->process (data);
}

juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& parameterID) const
{
    // The VST3 wrapper publishes each parameter under the hash of its string ID.
    const auto vstID = juce::String (juce::VST3ClientExtensions::convertJuceParameterId (parameterID));

    // Linear search that compares the hashed ID's text with each hosted parameter's ID. The first
    // match wins, and no match gives null.
    for (auto* parameter : instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == vstID)
                return parameter;

    return nullptr;
}

bool HostedPlugin::setParameter (const juce::String& parameterID, const juce::String& text)
{
    auto* parameter = findParameter (parameterID);
    // An unknown ID returns false before any text is parsed.
    return parameter != nullptr && setParameterFromText (*parameter, text);
}

namespace
{
/** A switch or a choice: a few steps, each with its text. */
bool isStepped (const juce::AudioProcessorParameter& parameter)
{
    // Counts from 2 to 16 are treated as stepped; 1, or more than 16, falls to the numeric or text
    // handling. Example: a 2-step switch is stepped, while a 101-step value is not.
    const auto steps = parameter.getNumSteps();
    return steps > 1 && steps <= 16;
}

/** The plain values at the two ends of a continuous parameter, when its texts are numbers. */
std::optional<juce::Range<double>> plainRange (const juce::AudioProcessorParameter& parameter)
{
    // Reads the texts shown at normalised 0 and 1. If either is not a number written wholly in
    // decimal, the parameter has no numeric range.
    const auto low = HostArguments::decimal (parameter.getText (0.0f, 1024).trim());
    const auto high = HostArguments::decimal (parameter.getText (1.0f, 1024).trim());

    if (!low.has_value() || !high.has_value())
        return {};

    // between puts the two ends in order. Example: a parameter that shows 100 at 0 and 0 at 1
    // still gives the range 0..100.
    return juce::Range<double>::between (*low, *high);
}
} // namespace

bool HostedPlugin::setParameterFromText (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto steps = parameter.getNumSteps();
    const auto number = HostArguments::decimal (trimmed);
    // -1 only means "not set yet". Every branch below either assigns a value or returns.
    float normalised = -1.0f;

    if (number.has_value() && isStepped (parameter))
    {
        // Choices and switches: a number is the index of the value.
        if (*number != std::floor (*number) || *number < 0.0 || *number >= steps)
            return false;

        // Turns an index into a normalised value. Example: with 3 steps, index 2 gives 2/2 = 1.0
        // and index 1 gives 0.5. Fractions, negatives and indices from steps upward are refused
        // just above.
        normalised = (float) *number / (float) (steps - 1);
    }
    else if (number.has_value())
    {
        // A plain value must lie in the range, not be clamped into it.
        const auto range = plainRange (parameter);

        // Range::contains excludes the end, so the end is admitted on its own. Example: with
        // 0..100, 100 passes and 100.5 is refused. With no numeric range, the number goes to the
        // parameter's own conversion unchecked.
        if (range.has_value() && !(range->contains (*number) || *number == range->getEnd()))
            return false;

        // The parameter's own text conversion maps the plain value to 0..1, including any skew it
        // applies.
        normalised = parameter.getValueForText (trimmed);
    }
    else
    {
        // The round trip decides acceptance: the displayed text of the converted value must equal
        // the input, ignoring case. Example: "on" for a value shown as "On" passes.
        normalised = parameter.getValueForText (trimmed);

        // The text conversion falls back to the first value for unknown texts; refuse those.
        if (parameter.getText (normalised, 1024).compareIgnoreCase (trimmed) != 0)
            return false;
    }

    // A text such as "nan" converts to a value that is no number and shows as that text again.
    if (!std::isfinite (normalised))
        return false;

    // The value is clamped to 0..1 and sent inside a gesture, so listeners see a begin, a change
    // and an end, as they would from a host.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    parameter.endChangeGesture();
    return true;
}

juce::String HostedPlugin::describeValues (const juce::AudioProcessorParameter& parameter)
{
    if (isStepped (parameter))
    {
        const auto steps = parameter.getNumSteps();
        juce::StringArray texts;

        // Shows the text at each step position i/(steps-1). Example: 3 steps show the texts at 0,
        // 0.5 and 1, followed by the index range 0 to 2.
        for (int i = 0; i < steps; ++i)
            texts.add (parameter.getText ((float) i / (float) (steps - 1), 1024));

        return "one of " + texts.joinIntoString (", ") + " or an index from 0 to " + juce::String (steps - 1);
    }

    if (const auto range = plainRange (parameter))
        return "a number from " + juce::String (range->getStart()) + " to " + juce::String (range->getEnd());

    // The parameter is neither stepped nor numeric, so only texts that survive the round trip in
    // setParameterFromText are accepted.
    return "one of the texts it shows for its values";
}

void HostedPlugin::pumpMessages (int milliseconds)
{
    // Handles queued messages for the given time and blocks the caller meanwhile.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

int HostedPlugin::getLatencySamples()
{
    // The default 50 ms lets a latency change posted by the plug-in reach the instance before it
    // is read.
    pumpMessages();
    return instance->getLatencySamples();
}

Steinberg::Vst::IComponent* HostedPlugin::getComponent() const noexcept
{
    // JUCE exposes the VST3 IComponent only through its extensions visitor. For an instance that
    // is not VST3, the visitor's hook is never called and null is returned.
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

        Steinberg::Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    instance->getExtensions (visitor);
    return visitor.component;
}

juce::MemoryBlock HostedPlugin::getComponentState() const
{
    // With no component the state is empty. The result of getState is not checked, so the bytes
    // returned are whatever was written.
    MemoryStream stream;

    if (auto* component = getComponent())
        component->getState (&stream);

    return stream.data;
}

bool HostedPlugin::setComponentState (const juce::MemoryBlock& state)
{
    // The saved bytes are copied into a stream that is read from its start. Only kResultOk counts
    // as success.
    MemoryStream stream (state);
    auto* component = getComponent();
    return component != nullptr && component->setState (&stream) == Steinberg::kResultOk;
}
