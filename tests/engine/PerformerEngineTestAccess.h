/*
 * Static helpers that let tests read the engine's running state and call its onset handling and
 * analysis directly, with no state of their own. Setters write fields as they stand. The one
 * exception is setEventOffsetMs, which also recomputes the target delay.
 */
#pragma once

#include "engine/PerformerEngine.h"

#include <cstdint>

/** Read access to the engine's running state, and direct calls of its detector and event rule,
    for the unit tests. */
struct PerformerEngineTestAccess
{
    /* Returned by value, so a snapshot taken before processing stays fixed while the engine runs
       on. */
    struct Personality
    {
        bool isVariation;
        double timingBiasMs, timingDriftTimeConstantMs, pitchBiasCents, pitchDriftDepthCents,
            pitchDriftTimeConstantMs;
    };

    static Personality personality (const PerformerEngine& e)
    {
        return { e.isVariation,    e.timingBiasMs,         e.timingDriftTimeConstantMs,
                 e.pitchBiasCents, e.pitchDriftDepthCents, e.pitchDriftTimeConstantMs };
    }

    static double eventOffsetMs (const PerformerEngine& e) { return e.eventOffsetMs; }
    static double timingDriftMs (const PerformerEngine& e) { return e.timingDriftMs; }
    static double pitchDriftCents (const PerformerEngine& e) { return e.pitchDriftCents; }
    static double centsNow (const PerformerEngine& e) { return e.centsNow; }
    static std::int64_t ringFill (const PerformerEngine& e) { return e.ringFill; }
    static std::int64_t lastOnsetPosition (const PerformerEngine& e) { return e.lastOnsetPosition; }
    static std::int64_t lastEventPosition (const PerformerEngine& e) { return e.lastEventPosition; }
    static int dryDelayLength (const PerformerEngine& e) { return e.dryDelayLength; }

    static void setEventOffsetMs (PerformerEngine& e, double ms)
    {
        e.eventOffsetMs = ms;
        /* Recomputed right after the write so the target delay follows the new offset at once
           rather than keeping the old one. */
        e.updateTargetDelay();
    }

    /* Writes only the field; nothing derived from timing is recomputed here. */
    static void setTiming (PerformerEngine& e, double timing) { e.timing = timing; }
    static void setLastEventPosition (PerformerEngine& e, std::int64_t position)
    {
        e.lastEventPosition = position;
    }

    /* The defaults put strength at ten times the threshold, with prominence 5. */
    static void handleOnset (PerformerEngine& e, std::int64_t position, double strength = 10.0,
                             double threshold = 1.0, double prominence = 5.0)
    {
        e.handleOnset (position, strength, threshold, prominence);
    }

    static void analyseOnsets (PerformerEngine& e, const juce::AudioBuffer<float>& block, int start,
                               int numSamples)
    {
        /* The channel count passed on is the block's own. */
        e.analyseOnsets (block, start, numSamples, block.getNumChannels());
    }
};
