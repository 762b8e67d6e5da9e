// corvane_host: a console VST3 host for the CORVANE modules (and any other VST3 effect).
//
//   corvane_host info <bundle>
//   corvane_host example <output.wav>
//   corvane_host render <bundle> <input.wav> <output.wav> [--param id=value]... [--block N]
//                [--realtime] [--no-compensation] [--tail seconds]
//   corvane_host render-ara <input.wav> <output.wav> [--param id=value]... [--block N] [--rate Hz]
//                [--duration seconds] [--realtime]
//
// Exit codes: 0 done, 1 a file or the plug-in failed, 2 a usage error (see usage()).

#include "ara/CorvaneARAFactory.h"
#include "plugin/AsyncRenderer.h"
#include "plugin/MireDoublerAudioProcessor.h"
#include "tools/host/ARAFileRenderer.h"
#include "tools/host/ExamplePhrase.h"
#include "tools/host/FileRenderer.h"
#include "tools/host/HostArguments.h"
#include "tools/host/HostedPlugin.h"
#include "tools/host/OutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <iostream>
#include <limits>

namespace
{
/** The exit code of every refused command line: a missing or unknown argument, or a value out of
    its range. A file or the plug-in that fails gives 1. */
constexpr int usageError = 2;

int usage()
{
    // Prints the full command reference to stderr and returns usageError. Each command can
    // therefore return usage() directly for any malformed command line.
    std::cerr
        << "usage:\n"
           "  corvane_host info <bundle.vst3>\n"
           "  corvane_host example <output.wav>\n"
           "  corvane_host render <bundle.vst3> <input.wav> <output.wav> [options]\n"
           "options for render:\n"
           "  --param id=value    set a parameter by its ID before rendering, e.g. --param mode=1,\n"
           "                      --param variation=\"VAR 3\", --param intensity=80 (repeatable)\n"
           "  --block N           block size in samples, 1 to 65536 (default 512)\n"
           "  --realtime          pace the blocks in real time instead of rendering offline\n"
           "  --no-compensation   keep the plug-in's latency in front of the output\n"
           "  --tail S            seconds of silence rendered after the input, 0 to 3600 (default 0.5)\n"
           "  corvane_host render-ara <input.wav> <output.wav> [options]\n"
           "    renders through CORVANE's ARA path in this process: one document, one region over\n"
           "    the whole file, no latency to compensate\n"
           "options for render-ara: --param, --block and --realtime as for render, and\n"
           "  --rate HZ           the host's sample rate (default: the file's), 8000 to 768000\n"
           "  --duration S        the region's length in the song (default: the file's), time-scaled;\n"
           "                      0.001 to the file's length plus 3600\n"
           "The output file is replaced only when it is a regular file and the render succeeded.\n"
           "Exit codes: 0 done, 1 a file or the plug-in failed, 2 a usage error.\n";
    return usageError;
}

/** Refuses an argument: its name, the text given and what it takes. */
int refuse (const juce::String& argument, const juce::String& text, const juce::String& range)
{
    // Example: "--block 0" prints: corvane_host: --block must be a whole number of samples from 1
    // to 65536, not "0".
    std::cerr << "corvane_host: " << argument << " must be " << range << ", not \"" << text << "\"\n";
    return usageError;
}

/** Reads a numeric option's value; false when it is no number written wholly in decimal or lies
    outside [low, high]. */
bool readNumber (const juce::String& text, double low, double high, double& value)
{
    // Both bounds are inclusive. Example: --tail 3600 is accepted and 3600.5 is refused.
    const auto number = HostArguments::decimal (text);

    if (!number.has_value() || *number < low || *number > high)
        return false;

    value = *number;
    return true;
}

/** The same for a whole number. */
bool readInteger (const juce::String& text, int low, int high, int& value)
{
    // The text must be a whole number, so 1.5 is refused. The bounds are checked before the cast
    // to int.
    const auto number = HostArguments::integer (text);

    if (!number.has_value() || *number < low || *number > high)
        return false;

    value = (int) *number;
    return true;
}

constexpr int maxBlockSize = 65536;
// This message text is shared by render and render-ara. It must match maxBlockSize when that
// changes.
const char* const blockRange = "a whole number of samples from 1 to 65536";

juce::File fileArgument (const juce::String& path)
{
    // A relative path resolves against the working directory; an absolute path is kept as given.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

int info (const juce::File& bundle)
{
    juce::String error;
    // 44.1 kHz and a 512-sample block are used only to instantiate. The printed latency is what
    // the plug-in reports at these settings, after getLatencySamples pumps messages.
    const auto plugin = HostedPlugin::load (bundle, 44100.0, 512, error);

    if (plugin == nullptr)
    {
        std::cerr << "corvane_host: " << error << "\n";
        return 1;
    }

    const auto& d = plugin->getDescription();
    std::cout << "name:         " << d.name << "\n"
              << "vendor:       " << d.manufacturerName << "\n"
              << "version:      " << d.version << "\n"
              << "category:     " << d.category << "\n"
              << "unique ID:    " << juce::String::toHexString (d.uniqueId) << "\n"
              << "latency:      " << plugin->getLatencySamples() << " samples\n"
              << "tail:         " << plugin->getInstance().getTailLengthSeconds() << " s\n"
              << "parameters:\n";

    for (auto* parameter : plugin->getInstance().getParameters())
        std::cout << "  " << parameter->getName (64) << " = " << parameter->getCurrentValueAsText() << " "
                  << parameter->getLabel() << "\n";

    return 0;
}

int example (const juce::File& path)
{
    constexpr double sampleRate = 44100.0;
    // The phrase is written as a mono, 24-bit WAV at 44.1 kHz.
    const auto phrase = makeExamplePhrase (sampleRate);
    OutputFile output (path);
    juce::String error;

    // Output goes through OutputFile, which, as the usage text says, replaces the target only on
    // commit, after a successful render.
    if (!output.open (error))
    {
        std::cerr << "corvane_host: " << error << "\n";
        return 1;
    }

    auto stream = output.createStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));

    if (writer != nullptr)
        stream.release(); // the writer owns it now

    // A writer that could not be created counts as a failed write.
    const auto written =
        writer != nullptr && writer->writeFromAudioSampleBuffer (phrase, 0, phrase.getNumSamples());
    // The writer is destroyed before commit so that the file is finished and closed. stream.reset
    // then frees the stream only when no writer took it over.
    writer.reset();
    stream.reset();

    // On failure, abandon cleans up and its returned text becomes the message. The short circuit
    // below then skips commit.
    if (!written)
        error = output.abandon();

    if (!written || !output.commit (error))
    {
        std::cerr << "corvane_host: " << error << "\n";
        return 1;
    }

    std::cout << "wrote the example phrase to " << path.getFullPathName() << "\n";
    return 0;
}

int render (const juce::StringArray& args)
{
    // args[0] is the program and args[1] is "render"; args[2] to args[4] are the bundle, input and
    // output. Options start at index 5.
    if (args.size() < 5)
        return usage();

    RenderOptions options;
    options.input = fileArgument (args[3]);
    options.output = fileArgument (args[4]);
    juce::StringPairArray parameters;
    juce::StringArray parameterOrder;

    for (int i = 5; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // An option that takes a value but comes last falls through to usage().
        const auto hasValue = i + 1 < args.size();

        if (arg == "--param" && hasValue)
        {
            const auto assignment = args[++i];

            if (!assignment.containsChar ('='))
                return usage();

            // The order is kept separately because StringPairArray holds one value per key. A
            // repeated --param id keeps its last value, but the ID appears twice here, so it is
            // applied twice with that value. The ID is trimmed here; the value is trimmed later by
            // setParameterFromText.
            parameterOrder.add (assignment.upToFirstOccurrenceOf ("=", false, false).trim());
            parameters.set (parameterOrder.strings.getLast(),
                            assignment.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (arg == "--block" && hasValue)
        {
            if (!readInteger (args[++i], 1, maxBlockSize, options.blockSize))
                return refuse (arg, args[i], blockRange);
        }
        else if (arg == "--tail" && hasValue)
        {
            if (!readNumber (args[++i], 0.0, RenderOptions::maxTailSeconds, options.tailSeconds))
                return refuse (arg, args[i], "a number of seconds from 0 to 3600");
        }
        else if (arg == "--realtime")
            options.realtime = true;
        else if (arg == "--no-compensation")
            options.compensateLatency = false;
        else
            return usage();
    }

    juce::String error;
    // Parameter IDs come from the plug-in, so they are checked only after it loads. The first
    // unknown ID or unacceptable value stops with a usage error before anything is rendered.
    const auto plugin = HostedPlugin::load (fileArgument (args[2]), 44100.0, options.blockSize, error);

    if (plugin == nullptr)
    {
        std::cerr << "corvane_host: " << error << "\n";
        return 1;
    }

    for (const auto& id : parameterOrder)
    {
        auto* parameter = plugin->findParameter (id);

        if (parameter == nullptr)
            return refuse ("--param", id + "=" + parameters[id], "the ID of one of the plug-in's parameters");

        if (!HostedPlugin::setParameterFromText (*parameter, parameters[id]))
            return refuse ("--param " + id, parameters[id], HostedPlugin::describeValues (*parameter));
    }

    RenderReport report;

    // Failures here come from files or the plug-in, so they exit with 1, not with a usage error.
    if (!renderFile (*plugin, options, report, error))
    {
        std::cerr << "corvane_host: " << error << "\n";
        return 1;
    }

    std::cout << "rendered " << report.inputSamples << " samples (" << report.inputChannels << " channel(s), "
              << report.sampleRate << " Hz) through " << plugin->getDescription().name << " into "
              << options.output.getFullPathName() << "\n"
              << "latency " << report.latencySamples << " samples"
              << (options.compensateLatency ? " (compensated)" : "") << ", " << report.outputSamples
              << " output samples";

    // Late blocks are reported only when the blocks were paced in real time.
    if (options.realtime)
        std::cout << ", " << report.lateBlocks << " late block(s)";

    std::cout << "\n";
    return 0;
}
int renderARA (const juce::StringArray& args)
{
    if (args.size() < 4)
        return usage();

    ARARenderOptions options;
    options.input = fileArgument (args[2]);
    options.output = fileArgument (args[3]);
    // render-ara runs the plug-in's own processor class in this process. Its parameters are looked
    // up in its parameter tree and set as each option is parsed, not after loading as in render.
    MireDoublerAudioProcessor processor;

    for (int i = 4; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto hasValue = i + 1 < args.size();

        if (arg == "--param" && hasValue)
        {
            const auto assignment = args[++i];
            const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto value = assignment.fromFirstOccurrenceOf ("=", false, false);
            auto* parameter = processor.parameters.getParameter (id);

            if (!assignment.containsChar ('='))
                return usage();

            if (parameter == nullptr)
                return refuse ("--param", assignment, "the ID of one of the plug-in's parameters");

            if (!HostedPlugin::setParameterFromText (*parameter, value))
                return refuse ("--param " + id, value, HostedPlugin::describeValues (*parameter));
        }
        else if (arg == "--block" && hasValue)
        {
            if (!readInteger (args[++i], 1, maxBlockSize, options.blockSize))
                return refuse (arg, args[i], blockRange);
        }
        else if (arg == "--rate" && hasValue)
        {
            // Both the numeric range and the renderer's own support check must pass. The message
            // states only the numeric range.
            if (!readNumber (args[++i], 8000.0, 768000.0, options.hostSampleRate) ||
                !MireDoublerAudioProcessor::AsyncRenderer::supportsSampleRate (options.hostSampleRate))
                return refuse (arg, args[i], "a sample rate in Hz from 8000 to 768000");
        }
        else if (arg == "--duration" && hasValue)
        {
            // The upper end depends on the file; the renderer checks it.
            if (!readNumber (args[++i], ARARenderOptions::minDuration, std::numeric_limits<double>::max(),
                             options.playbackDuration))
                return refuse (arg, args[i], "a number of seconds from 0.001 to the file's length plus 3600");
        }
        else if (arg == "--realtime")
            options.realtime = true;
        else
            return usage();
    }

    ARARenderReport report;
    juce::String error;

    if (!renderFileThroughARA (processor, *createARAFactory(), options, report, error))
    {
        std::cerr << "corvane_host: " << error << "\n";
        // The renderer marks options it refused, such as a duration longer than the file's length
        // plus 3600, so these exit as usage errors. Other failures exit with 1.
        return report.optionRefused ? usageError : 1;
    }

    std::cout << "rendered " << report.fileSamples << " samples (" << report.fileChannels << " channel(s), "
              << report.fileSampleRate << " Hz) as an ARA region through " << processor.getName() << " into "
              << options.output.getFullPathName() << "\n"
              << "host at " << report.hostSampleRate << " Hz, " << report.outputSamples
              << " output samples, latency " << report.latencySamples << " samples\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // A file-size limit then fails the write (EFBIG), which is reported and cleaned up, instead
    // of killing the process with the partial file left behind.
    std::signal (SIGXFSZ, SIG_IGN);
    // Ended by a signal, the host leaves no temporary output file behind.
    OutputFile::removeTemporaryFileOnSignals();

    // Initialises JUCE and its message thread for the whole run, which HostedPlugin needs before
    // load.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::StringArray args;

    // Arguments are decoded as UTF-8 so that paths with non-ASCII characters survive.
    for (int i = 0; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Subcommands are matched exactly. info and example ignore any extra arguments, and a missing
    // argument falls through to usage().
    if (args.size() >= 3 && args[1] == "info")
        return info (fileArgument (args[2]));

    if (args.size() >= 3 && args[1] == "example")
        return example (fileArgument (args[2]));

    if (args.size() >= 2 && args[1] == "render")
        return render (args);

    if (args.size() >= 2 && args[1] == "render-ara")
        return renderARA (args);

    return usage();
}
