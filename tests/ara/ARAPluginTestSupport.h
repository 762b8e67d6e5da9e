#pragma once

#include "ara/CorvaneARADocumentController.h"
#include "ara/CorvaneARAFactory.h"
#include "ara/CorvaneARAPlaybackRenderer.h"
#include "ara/layer/ARAPlaybackRegion.h"
#include "plugin/MireDoublerAudioProcessor.h"
#include "plugin/ParameterIDs.h"
#include "tools/host/SimulatedARAHost.h"

#include <gtest/gtest.h>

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
