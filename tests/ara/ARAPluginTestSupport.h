#pragma once

#include "ara/CorvaneARADocumentController.h"
#include "ara/CorvaneARAFactory.h"
#include "ara/CorvaneARAPlaybackRenderer.h"
#include "ara/layer/ARAPlaybackRegion.h"
#include "plugin/MireDoublerAudioProcessor.h"
#include "plugin/ParameterIDs.h"
#include "tools/host/SimulatedARAHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace ara_test
{
using namespace corvane::ara;

/** Sets a parameter to a plain value, as a host would. */
inline void setPlain (MireDoublerAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline CorvaneARAPlaybackRenderer* rendererOf (MireDoublerAudioProcessor& processor)
{
    return processor.getPlaybackRenderer<CorvaneARAPlaybackRenderer>();
}

inline CorvaneARADocumentController* controllerOf (SimulatedARAHost& host)
{
    return ARADocumentControllerSpecialisation::getSpecialisedDocumentController<
        CorvaneARADocumentController> (&host.getDocumentController());
}

/** Test samples whose every sample differs from its neighbours: a ramp, negated on odd channels
    and offset per channel. */
inline juce::AudioBuffer<float> distinctSamples (int numSamples, int numChannels = 2)
{
    juce::AudioBuffer<float> samples (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            samples.setSample (c, i,
                               ((float) (i + 1) / (float) numSamples) * (c % 2 == 0 ? 1.0f : -1.0f) +
                                   0.001f * (float) c);

    return samples;
}

/** A source as the playback renderer plays it in bypass: host sample i of a region that starts at
    source position start reads source position start + i x ratio, linearly interpolated in single
    precision; output channel 0 from source channel 0, channel 1 from source channel 1 (0 when mono). */
inline juce::AudioBuffer<float> resampledSource (const juce::AudioBuffer<float>& source, double ratio,
                                                 int length, double start = 0.0)
{
    juce::AudioBuffer<float> output (2, length);
    output.clear();
    const auto count = (std::int64_t) source.getNumSamples();

    for (int c = 0; c < 2; ++c)
    {
        const auto* b = source.getReadPointer (std::min (c, source.getNumChannels() - 1));

        for (int i = 0; i < length; ++i)
        {
            const auto p = start + (double) i * ratio;
            const auto k = (std::int64_t) std::floor (p);

            if (k < 0 || k >= count)
                continue;

            const auto next = std::min (k + 1, count - 1);
            const auto f = (float) (p - (double) k);
            output.setSample (c, i, b[k] + (b[next] - b[k]) * f);
        }
    }

    return output;
}

/** One document of the CORVANE module's ARA factory, with CORVANE instances bound to it. The
    instances go before the host (the controller outlives the host's destroy call until then). */
struct CorvaneDocument
{
    MireDoublerAudioProcessor& addInstance (PlugInInstanceRoleFlags assignedRoles)
    {
        instances.push_back (std::make_unique<MireDoublerAudioProcessor>());
        EXPECT_TRUE (host.bind (*instances.back(), allRoles, assignedRoles));
        return *instances.back();
    }

    SimulatedARAHost host{ *createARAFactory() };
    std::vector<std::unique_ptr<MireDoublerAudioProcessor>> instances;
};
} // namespace ara_test
