// corvane_host: a console VST3 host for the CORVANE modules (and any other VST3 effect).
//
//   corvane_host info <bundle>
//   corvane_host example <output.wav>
//   corvane_host render <bundle> <input.wav> <output.wav> [--param id=value]... [--block N]
//                [--realtime] [--no-compensation] [--tail seconds]
//   corvane_host render-ara <input.wav> <output.wav> [--param id=value]... [--block N] [--rate Hz]
//                [--duration seconds] [--realtime]

#include "ara/CorvaneARAFactory.h"
#include "plugin/AsyncRenderer.h"
#include "plugin/MireDoublerAudioProcessor.h"
#include "tools/host/ARAFileRenderer.h"
#include "tools/host/ExamplePhrase.h"
#include "tools/host/FileRenderer.h"
#include "tools/host/HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage:\n"
                 "  corvane_host info <bundle.vst3>\n"
                 "  corvane_host example <output.wav>\n"
                 "  corvane_host render <bundle.vst3> <input.wav> <output.wav> [options]\n"
                 "options for render:\n"
                 "  --param id=value    set a parameter by its ID before rendering, e.g. --param mode=1,\n"
                 "                      --param variation=\"VAR 3\", --param intensity=80 (repeatable)\n"
                 "  --block N           block size in samples (default 512)\n"
                 "  --realtime          pace the blocks in real time instead of rendering offline\n"
                 "  --no-compensation   keep the plug-in's latency in front of the output\n"
                 "  --tail S            seconds of silence rendered after the input (default 0.5)\n"
                 "  corvane_host render-ara <input.wav> <output.wav> [options]\n"
                 "    renders through CORVANE's ARA path in this process: one document, one region over\n"
                 "    the whole file, no latency to compensate\n"
                 "options for render-ara: --param, --block and --realtime as for render, and\n"
                 "  --rate HZ           the host's sample rate (default: the file's), 8000 to 768000\n"
                 "  --duration S        the region's length in the song (default: the file's), time-scaled\n";
    return 2;
}

juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

int info (const juce::File& bundle)
{
    juce::String error;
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

int example (const juce::File& output)
{
    constexpr double sampleRate = 44100.0;
    const auto phrase = makeExamplePhrase (sampleRate);
    output.deleteFile();
    auto stream = output.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer;

    if (stream != nullptr)
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));

    if (writer == nullptr || !writer->writeFromAudioSampleBuffer (phrase, 0, phrase.getNumSamples()))
    {
        std::cerr << "corvane_host: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    stream.release();
    std::cout << "wrote the example phrase to " << output.getFullPathName() << "\n";
    return 0;
}

int render (const juce::StringArray& args)
{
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
        const auto hasValue = i + 1 < args.size();

        if (arg == "--param" && hasValue)
        {
            const auto assignment = args[++i];

            if (!assignment.containsChar ('='))
                return usage();

            parameterOrder.add (assignment.upToFirstOccurrenceOf ("=", false, false).trim());
            parameters.set (parameterOrder.strings.getLast(),
                            assignment.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (arg == "--block" && hasValue)
            options.blockSize = args[++i].getIntValue();
        else if (arg == "--tail" && hasValue)
            options.tailSeconds = args[++i].getDoubleValue();
        else if (arg == "--realtime")
            options.realtime = true;
        else if (arg == "--no-compensation")
            options.compensateLatency = false;
        else
            return usage();
    }

    if (options.blockSize < 1 || options.blockSize > 65536)
    {
        std::cerr << "corvane_host: the block size must lie between 1 and 65536\n";
        return 2;
    }

    juce::String error;
    const auto plugin = HostedPlugin::load (fileArgument (args[2]), 44100.0, options.blockSize, error);

    if (plugin == nullptr)
    {
        std::cerr << "corvane_host: " << error << "\n";
        return 1;
    }

    for (const auto& id : parameterOrder)
    {
        if (!plugin->setParameter (id, parameters[id]))
        {
            std::cerr << "corvane_host: cannot set parameter " << id << " to \"" << parameters[id] << "\"\n";
            return 1;
        }
    }

    RenderReport report;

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
    MireDoublerAudioProcessor processor;
    auto rateGiven = false, durationGiven = false;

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

            if (parameter == nullptr || !HostedPlugin::setParameterFromText (*parameter, value))
            {
                std::cerr << "corvane_host: cannot set parameter " << id << " to \"" << value << "\"\n";
                return 1;
            }
        }
        else if (arg == "--block" && hasValue)
            options.blockSize = args[++i].getIntValue();
        else if (arg == "--rate" && hasValue)
        {
            options.hostSampleRate = args[++i].getDoubleValue();
            rateGiven = true;
        }
        else if (arg == "--duration" && hasValue)
        {
            options.playbackDuration = args[++i].getDoubleValue();
            durationGiven = true;
        }
        else if (arg == "--realtime")
            options.realtime = true;
        else
            return usage();
    }

    if (options.blockSize < 1 || options.blockSize > 65536)
    {
        std::cerr << "corvane_host: the block size must lie between 1 and 65536\n";
        return 2;
    }

    if (rateGiven && !MireDoublerAudioProcessor::AsyncRenderer::supportsSampleRate (options.hostSampleRate))
    {
        std::cerr << "corvane_host: the host sample rate must lie between 8000 and 768000 Hz\n";
        return 2;
    }

    if (durationGiven && !(std::isfinite (options.playbackDuration) && options.playbackDuration > 0.0))
    {
        std::cerr << "corvane_host: the duration must be a number of seconds above 0\n";
        return 2;
    }

    ARARenderReport report;
    juce::String error;

    if (!renderFileThroughARA (processor, *createARAFactory(), options, report, error))
    {
        std::cerr << "corvane_host: " << error << "\n";
        return 1;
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
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::StringArray args;

    for (int i = 0; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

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
