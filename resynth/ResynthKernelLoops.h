// The loops behind ResynthKernels, included once by ResynthKernels.cpp (baseline x86-64) and once by
// ResynthKernelsAvx2.cpp (-mavx2 -mfma). Everything here has internal linkage, so that neither copy
// can stand in for the other at link time, and nothing calls a library function that the linker
// could share between the two copies. The arithmetic is the engine's, operation for operation (see
// ResynthEngine.cpp); complex values are split into real and imaginary rows.

#pragma once

#include "resynth/ResynthKernels.h"

namespace
{
#define CORVANE_RESTRICT __restrict__

void splitRows (const float* CORVANE_RESTRICT interleaved, float* CORVANE_RESTRICT re,
                float* CORVANE_RESTRICT im, int count) noexcept
{
    for (int b = 0; b < count; ++b)
    {
        re[b] = interleaved[2 * b];
        im[b] = interleaved[2 * b + 1];
    }
}

void joinRows (const float* CORVANE_RESTRICT re, const float* CORVANE_RESTRICT im,
               float* CORVANE_RESTRICT interleaved, int count) noexcept
{
    for (int b = 0; b < count; ++b)
    {
        interleaved[2 * b] = re[b];
        interleaved[2 * b + 1] = im[b];
    }
}

void rotateRows (float* CORVANE_RESTRICT re, float* CORVANE_RESTRICT im, const float* CORVANE_RESTRICT rotRe,
                 const float* CORVANE_RESTRICT rotIm, int count) noexcept
{
    for (int b = 0; b < count; ++b)
    {
        const float r = re[b], i = im[b];
        re[b] = r * rotRe[b] - i * rotIm[b];
        im[b] = r * rotIm[b] + i * rotRe[b];
    }
}

// The largest of a set does not depend on the order it is taken in, so eight running maxima (one
// vector) give exactly the serial result. `a < e ? e : a` passes over a not-a-number e.
float energyRows (const float* CORVANE_RESTRICT re, const float* CORVANE_RESTRICT im,
                  float* CORVANE_RESTRICT energy, int count, float start) noexcept
{
    constexpr int lanes = 8;
    float largest[lanes];
    for (int j = 0; j < lanes; ++j)
        largest[j] = start;
    int b = 0;
    for (; b + lanes <= count; b += lanes)
        for (int j = 0; j < lanes; ++j)
        {
            const float e = re[b + j] * re[b + j] + im[b + j] * im[b + j];
            energy[b + j] = e;
            largest[j] = largest[j] < e ? e : largest[j];
        }
    for (; b < count; ++b)
    {
        const float e = re[b] * re[b] + im[b] * im[b];
        energy[b] = e;
        largest[0] = largest[0] < e ? e : largest[0];
    }
    float result = largest[0];
    for (int j = 1; j < lanes; ++j)
        result = result < largest[j] ? largest[j] : result;
    return result;
}

// floor (x) without a rounding instruction (none in baseline x86-64), in plain arithmetic that
// vectorises: adding and subtracting 1.5 x 2^23 rounds any |x| < 2^22 to the nearest whole number,
// which is 1 too high where it lies above x. The index is clamped to [-2, bands] (not a number to
// -2): far outside the spectrum both neighbours read 0 anyway, whatever the fraction (a fraction
// that is not a number still makes the read not a number, as it does with the exact floor).
//
// (GCC honours restrict on parameters, not on local pointers: every loop below takes its rows as
// parameters.)
void locateLoop (const float* CORVANE_RESTRICT position, int* CORVANE_RESTRICT index,
                 float* CORVANE_RESTRICT frac, int count, int bands) noexcept
{
    constexpr float roundingShift = 12582912.0f; // 1.5 x 2^23
    const auto upper = static_cast<float> (bands);
    for (int b = 0; b < count; ++b)
    {
        const float x = position[b];
        const float nearest = (x + roundingShift) - roundingShift;
        const float low = nearest - (nearest > x ? 1.0f : 0.0f);
        frac[b] = x - low;
        float clamped = low >= -2.0f ? low : -2.0f;
        clamped = clamped > upper ? upper : clamped;
        index[b] = static_cast<int> (clamped);
    }
}

void locateRows (const float* position, ResynthKernels::Positions out, int count, int bands) noexcept
{
    locateLoop (position, out.index, out.frac, count, bands);
}

template <bool turned>
void predictLoop (const float* CORVANE_RESTRICT inRe, const float* CORVANE_RESTRICT inIm,
                  const float* CORVANE_RESTRICT prevRe, const float* CORVANE_RESTRICT prevIm,
                  const float* CORVANE_RESTRICT energy, float* CORVANE_RESTRICT outRe,
                  float* CORVANE_RESTRICT outIm, float* CORVANE_RESTRICT predictedEnergy,
                  float* CORVANE_RESTRICT predictedRe, float* CORVANE_RESTRICT predictedIm,
                  const int* CORVANE_RESTRICT index, const float* CORVANE_RESTRICT frac,
                  const float* CORVANE_RESTRICT gradient, const float* CORVANE_RESTRICT turnRe,
                  const float* CORVANE_RESTRICT turnIm, const ResynthKernels::PredictionSources& sources,
                  int count) noexcept
{
    const float backRe = sources.stepBackRe, backIm = sources.stepBackIm;
    const float valueScale = sources.valueScale, levelScale = sources.levelScale;
    const float energyFloor = sources.energyFloor;

    for (int b = 0; b < count; ++b)
    {
        const int i = index[b];
        const float f = frac[b];
        const float oldEnergy = predictedEnergy[b];
        const float newEnergy = gradient[b] * (energy[i] + (energy[i + 1] - energy[i]) * f);
        const float valueRe = inRe[i] + (inRe[i + 1] - inRe[i]) * f;
        const float valueIm = inIm[i] + (inIm[i + 1] - inIm[i]) * f;
        float previousRe, previousIm;
        if constexpr (turned)
        {
            // The upper neighbour turned back by one step, the two interpolated at the lower one's
            // rotation, the result turned on by the fraction of a step.
            const float lowRe = prevRe[i], lowIm = prevIm[i];
            const float backUpRe = prevRe[i + 1] * backRe - prevIm[i + 1] * backIm;
            const float backUpIm = prevRe[i + 1] * backIm + prevIm[i + 1] * backRe;
            const float mixRe = lowRe + (backUpRe - lowRe) * f;
            const float mixIm = lowIm + (backUpIm - lowIm) * f;
            previousRe = mixRe * turnRe[b] - mixIm * turnIm[b];
            previousIm = mixRe * turnIm[b] + mixIm * turnRe[b];
        }
        else
        {
            previousRe = prevRe[i] + (prevRe[i + 1] - prevRe[i]) * f;
            previousIm = prevIm[i] + (prevIm[i + 1] - prevIm[i]) * f;
        }
        predictedEnergy[b] = newEnergy;
        predictedRe[b] = valueRe * valueScale;
        predictedIm[b] = valueIm * valueScale;

        // output x (value x conj (previous)), over the larger of the two energies.
        const float changeRe = valueRe * previousRe + valueIm * previousIm;
        const float changeIm = valueIm * previousRe - valueRe * previousIm;
        const float advancedRe = outRe[b] * changeRe - outIm[b] * changeIm;
        const float advancedIm = outRe[b] * changeIm + outIm[b] * changeRe;
        const float divisor = (newEnergy < oldEnergy ? oldEnergy : newEnergy) + energyFloor;
        const float s = levelScale / divisor;
        outRe[b] = advancedRe * s;
        outIm[b] = advancedIm * s;
    }
}

void predictRows (const ResynthKernels::PredictionRows& rows,
                  const ResynthKernels::PredictionSources& sources, int count) noexcept
{
    const auto& r = rows;
    const auto& s = sources;
    if (sources.turnRe != nullptr)
        predictLoop<true> (r.inputRe, r.inputIm, r.previousRe, r.previousIm, r.inputEnergy, r.outputRe,
                           r.outputIm, r.predictedEnergy, r.predictedRe, r.predictedIm, s.index, s.frac,
                           s.gradient, s.turnRe, s.turnIm, sources, count);
    else
        predictLoop<false> (r.inputRe, r.inputIm, r.previousRe, r.previousIm, r.inputEnergy, r.outputRe,
                            r.outputIm, r.predictedEnergy, r.predictedRe, r.predictedIm, s.index, s.frac,
                            s.gradient, nullptr, nullptr, sources, count);
}

void sourceTermLoop (const float* CORVANE_RESTRICT valueRe, const float* CORVANE_RESTRICT valueIm,
                     const float* CORVANE_RESTRICT inRe, const float* CORVANE_RESTRICT inIm,
                     const int* CORVANE_RESTRICT index, const float* CORVANE_RESTRICT frac,
                     float* CORVANE_RESTRICT termRe, float* CORVANE_RESTRICT termIm, int count) noexcept
{
    for (int b = 0; b < count; ++b)
    {
        const int i = index[b];
        const float f = frac[b];
        const float re = inRe[i] + (inRe[i + 1] - inRe[i]) * f;
        const float im = inIm[i] + (inIm[i + 1] - inIm[i]) * f;
        termRe[b] = valueRe[b] * re + valueIm[b] * im;
        termIm[b] = valueIm[b] * re - valueRe[b] * im;
    }
}

void sourceTermRows (const float* valueRe, const float* valueIm, const float* inRe, const float* inIm,
                     ResynthKernels::Positions at, float* termRe, float* termIm, int count) noexcept
{
    sourceTermLoop (valueRe, valueIm, inRe, inIm, at.index, at.frac, termRe, termIm, count);
}

// The terms may be the results (updated in place).
void conjugateProductRows (const float* CORVANE_RESTRICT outRe, const float* CORVANE_RESTRICT outIm,
                           const float* termRe, const float* termIm, float* resultRe, float* resultIm,
                           int count) noexcept
{
    for (int b = 0; b < count; ++b)
    {
        const float tr = termRe[b], ti = termIm[b];
        resultRe[b] = outRe[b] * tr + outIm[b] * ti;
        resultIm[b] = outIm[b] * tr - outRe[b] * ti;
    }
}

int scaleAndCountRows (float* CORVANE_RESTRICT re, float* CORVANE_RESTRICT im, float scale,
                       int count) noexcept
{
    constexpr float largest = 3.40282347e+38f;
    int notFinite = 0;
    for (int b = 0; b < count; ++b)
    {
        const float r = re[b] * scale, i = im[b] * scale;
        re[b] = r;
        im[b] = i;
        const float ar = r < 0.0f ? -r : r, ai = i < 0.0f ? -i : i;
        notFinite += (ar <= largest && ai <= largest) ? 0 : 1;
    }
    return notFinite;
}

constexpr ResynthKernels kernelTable{ splitRows,        joinRows,    rotateRows,     energyRows,
                                      locateRows,       predictRows, sourceTermRows, conjugateProductRows,
                                      scaleAndCountRows };

#undef CORVANE_RESTRICT
} // namespace
